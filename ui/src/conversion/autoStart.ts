// When a drop starts a conversion of its own accord.
import type { RunPhase } from "../state/appStore";

export type AutoStartState = {
  dropped: string[];
  lastAutoConverted: string[] | null;
  autoConvert: boolean;
  phase: RunPhase;
};

// "forget": the list is empty, so no list counts as started; "start": start this list now.
export function autoStartDecision(state: AutoStartState): "forget" | "start" | "wait" {
  if (state.dropped.length === 0) return "forget";
  // Each drop makes a new list object, so comparing the object starts every drop once.
  if (state.autoConvert && state.phase === "idle" && state.dropped !== state.lastAutoConverted) {
    return "start";
  }
  return "wait";
}
