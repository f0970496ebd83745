// One key press is one action. When the page moves the focus on by itself while a key is down
// (Stop giving way to Start at a run's end, a question opening or closing under a held Enter),
// the control that takes over must not act on that key: its repeats and its release belong to
// the control it was pressed on. Keys are followed in the window's capture phase, ahead of
// every control and of the default actions (a button's click on Enter's keydown and on
// Space's keyup).
const keysDown = new Set<string>();
// Keys that were down when the focus was handed over, until they are released.
const keysOfTheLastOwner = new Set<string>();

const keyOf = (event: KeyboardEvent) => event.code || event.key;

function swallow(event: KeyboardEvent) {
  event.preventDefault();
  event.stopImmediatePropagation();
}

function onKeyDown(event: KeyboardEvent) {
  const key = keyOf(event);
  // A press that is not a repeat is a new one, also when the release before it was not seen.
  if (keysOfTheLastOwner.has(key) && event.repeat) return swallow(event);
  keysOfTheLastOwner.delete(key);
  keysDown.add(key);
}

function onKeyUp(event: KeyboardEvent) {
  const key = keyOf(event);
  keysDown.delete(key);
  if (keysOfTheLastOwner.delete(key)) swallow(event);
}

// Releases that happen while the window is not ours are never seen.
function forgetKeys() {
  keysDown.clear();
  keysOfTheLastOwner.clear();
}

export function followHeldKeys(target: Window): () => void {
  target.addEventListener("keydown", onKeyDown, true);
  target.addEventListener("keyup", onKeyUp, true);
  target.addEventListener("blur", forgetKeys);
  return () => {
    target.removeEventListener("keydown", onKeyDown, true);
    target.removeEventListener("keyup", onKeyUp, true);
    target.removeEventListener("blur", forgetKeys);
    forgetKeys();
  };
}

// Moves the focus to `element`, which does nothing with the keys that are down at this moment.
export function handFocusTo(element: HTMLElement) {
  for (const key of keysDown) keysOfTheLastOwner.add(key);
  element.focus();
}
