// A text that changes many times a second, handed to a live region at a pace a listener can
// follow.
import { useEffect, useState } from "react";

// Reading the run's counts takes about two seconds, and a run may count dozens of files a
// second: between two readings lie at least this many milliseconds.
export const READING_INTERVAL_MS = 5_000;

// The text to read out of `text`. A new stage (a run begins or ends) is handed on at once; within
// a stage a change is handed on at once when the last one was handed on at least the interval
// ago, else the latest text is when the interval is up.
export function usePacedText(text: string, stage: string): string {
  const [handed, setHanded] = useState({ text, stage });
  const [resting, setResting] = useState(false);
  if (handed.stage !== stage || (handed.text !== text && !resting)) {
    setHanded({ text, stage });
    setResting(true);
  }
  useEffect(() => {
    if (!resting) return;
    const timer = setTimeout(() => setResting(false), READING_INTERVAL_MS);
    return () => clearTimeout(timer);
  }, [resting, handed]);
  return handed.text;
}
