// Numbers the views derive from the run state and the page's size.

export function percentDone(done: number, total: number): number {
  return total === 0 ? 0 : Math.round((done / total) * 100);
}

// Two decimals below ten seconds, whole seconds from there on.
export function elapsedSeconds(elapsedMs: number): number {
  const seconds = elapsedMs / 1000;
  return elapsedMs < 10_000 ? Math.round(seconds * 100) / 100 : Math.round(seconds);
}

export const WINDOW_WIDTH = 760;
const MIN_WINDOW_HEIGHT = 680;
const MAX_WINDOW_HEIGHT = 900;

export function fittedWindowHeight(contentHeight: number): number {
  return Math.min(MAX_WINDOW_HEIGHT, Math.max(MIN_WINDOW_HEIGHT, contentHeight + 20));
}
