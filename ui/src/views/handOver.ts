// One key press is one action. When the page moves the focus on by itself while a key is down
// (Stop giving way to Start at a run's end, a question opening or closing under a held Enter),
// the control that takes over must not act on that key: its repeats and its release belong to
// the control it was pressed on. Nor may a press that comes just after such a move: it was
// meant for what stood there before, as no one can react to the change that fast. Keys are
// followed in the window's capture phase, ahead of every control and of the default actions (a
// button's click on Enter's keydown and on Space's keyup).
import { onWindowFocus } from "../bridge/client";

const keysDown = new Set<string>();
// Keys that were down when the focus was handed over or the window lost it, until they are
// released.
const keysOfTheLastOwner = new Set<string>();
// The control the page last moved the focus to by itself, and when.
let handedTo: HTMLElement | null = null;
let handedOverAt = Number.NEGATIVE_INFINITY;

// Shorter than anyone reacts to a control that has just taken the focus.
export const HAND_OVER_GRACE_MS = 300;

// Moving on and backing out act on no control, so they are never held back.
const KEYS_THAT_LEAVE = new Set(["Tab", "Escape"]);

const keyOf = (event: KeyboardEvent) => event.code || event.key;

function swallow(event: KeyboardEvent) {
  event.preventDefault();
  event.stopImmediatePropagation();
}

const withinGrace = () =>
  handedTo !== null && document.activeElement === handedTo && performance.now() - handedOverAt < HAND_OVER_GRACE_MS;

function onKeyDown(event: KeyboardEvent) {
  const key = keyOf(event);
  // Only a key still held by its last owner repeats for it. Any other press is a new one, also
  // one that the web view calls a repeat because it did not see the release before it.
  if (keysOfTheLastOwner.has(key) && event.repeat) return swallow(event);
  keysOfTheLastOwner.delete(key);
  keysDown.add(key);
  if (withinGrace() && !KEYS_THAT_LEAVE.has(event.key)) {
    keysOfTheLastOwner.add(key);
    swallow(event);
  }
}

function onKeyUp(event: KeyboardEvent) {
  const key = keyOf(event);
  keysDown.delete(key);
  if (keysOfTheLastOwner.delete(key)) swallow(event);
}

// A question of the system's own takes the window's focus, and with it the repeats and the
// release of a key held then: when the window has the focus back, that key is still the one
// pressed before the question, until it is released or pressed anew, or the host says that it
// is no longer down.
function keysLeaveWithTheFocus() {
  for (const key of keysDown) keysOfTheLastOwner.add(key);
}

// The window has the keyboard back and the host says which keys are down: any other key was
// released while the keyboard was elsewhere, and is held no longer.
function keysDownAtFocus(down: readonly string[]) {
  const stillDown = new Set(down);
  for (const keys of [keysDown, keysOfTheLastOwner]) {
    for (const key of keys) if (!stillDown.has(key)) keys.delete(key);
  }
}

// Follows the host's word on the keys down each time the window gets the keyboard back; a host
// that does not tell leaves a key held until its release or its next press is seen.
export const followKeysDownAtFocus = () => onWindowFocus(keysDownAtFocus);

function forgetKeys() {
  keysDown.clear();
  keysOfTheLastOwner.clear();
  handedTo = null;
}

export function followHeldKeys(target: Window): () => void {
  target.addEventListener("keydown", onKeyDown, true);
  target.addEventListener("keyup", onKeyUp, true);
  target.addEventListener("blur", keysLeaveWithTheFocus);
  return () => {
    target.removeEventListener("keydown", onKeyDown, true);
    target.removeEventListener("keyup", onKeyUp, true);
    target.removeEventListener("blur", keysLeaveWithTheFocus);
    forgetKeys();
  };
}

// Moves the focus to `element`, which does nothing with the keys that are down at this moment
// nor with a press that follows within the grace.
export function handFocusTo(element: HTMLElement) {
  keysLeaveWithTheFocus();
  handedTo = element;
  handedOverAt = performance.now();
  element.focus();
}
