// The keyboard's place around a run. The Start button is disabled from the moment it is pressed,
// the Stop button once a stop is asked for, and Stop goes when the run ends; a focused button
// that is disabled or goes leaves the focus on the document. So when Start or Stop held the
// focus last, the focus moves on to the one that takes over: Stop once the run goes, Start once
// it can be pressed again. An open question holds the focus itself meanwhile.
import { useEffect, useRef, type RefObject } from "react";
import { jobRuns, type RunPhase } from "../state/appStore";
import { handFocusTo } from "./handOver";

function focusIsLost(): boolean {
  const focused = document.activeElement;
  return focused === null || focused === document.body || (focused instanceof HTMLButtonElement && focused.disabled);
}

export function useRunFocus(column: RefObject<HTMLElement | null>, phase: RunPhase, questionOpen: boolean) {
  const start = useRef<HTMLButtonElement>(null);
  const stop = useRef<HTMLButtonElement>(null);
  // Whether Start or Stop was the last control of the page's column to take the focus.
  const held = useRef(false);
  useEffect(() => {
    const area = column.current;
    if (!area) return;
    const track = (event: FocusEvent) => {
      held.current = event.target === start.current || event.target === stop.current;
    };
    area.addEventListener("focusin", track);
    return () => area.removeEventListener("focusin", track);
  }, [column]);
  useEffect(() => {
    if (questionOpen || !held.current || !focusIsLost()) return;
    const next = jobRuns(phase) ? stop.current : start.current;
    if (next && !next.disabled) handFocusTo(next);
  }, [phase, questionOpen]);
  return { start, stop };
}
