// @vitest-environment jsdom
import { fireEvent } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { FakeHost } from "../bridge/fakeHost";
import { HostEvent } from "../bridge/protocol";
import { followHeldKeys, followKeysDownAtFocus, HAND_OVER_GRACE_MS, handFocusTo } from "./handOver";

// Whether each key event reached the control (true) or was held back (false).
type Step = [type: "down" | "up" | "repeat", key: string];
const keyEvent = ([type, key]: Step, target: Element) => {
  const init = { key: key === "Space" ? " " : key, code: key };
  return type === "up" ? fireEvent.keyUp(target, init) : fireEvent.keyDown(target, { ...init, repeat: type === "repeat" });
};

describe("the keys around a move of the focus", () => {
  let now = 0;
  let stop: () => void;
  let first: HTMLButtonElement;
  let second: HTMLButtonElement;

  beforeEach(() => {
    vi.spyOn(performance, "now").mockImplementation(() => now);
    document.body.innerHTML = "<button>first</button><button>second</button>";
    [first, second] = [...document.querySelectorAll("button")] as [HTMLButtonElement, HTMLButtonElement];
    stop = followHeldKeys(window);
    first.focus();
    now = 10_000;
  });
  afterEach(() => {
    stop();
    FakeHost.uninstall();
    vi.restoreAllMocks();
  });

  test.each(["Enter", "Space"])(
    "%s down when a question of the system takes the window's focus does nothing once the focus is back, until pressed anew",
    (key) => {
      keyEvent(["down", key], first);
      window.dispatchEvent(new FocusEvent("blur"));
      now += 5_000;
      window.dispatchEvent(new FocusEvent("focus"));
      const steps: Step[] = [
        ["repeat", key],
        ["repeat", key],
        ["up", key],
        ["down", key],
        ["up", key],
      ];
      expect(steps.map((step) => keyEvent(step, first))).toEqual([false, false, false, true, true]);
    },
  );

  test("a key released while the window had not the focus acts at its next press", () => {
    keyEvent(["down", "Enter"], first);
    window.dispatchEvent(new FocusEvent("blur"));
    window.dispatchEvent(new FocusEvent("focus"));
    expect([keyEvent(["down", "Enter"], first), keyEvent(["up", "Enter"], first)]).toEqual([true, true]);
  });

  // Enter and Space are down as a question of the system takes the window's keyboard; the host
  // says which are still down when the window has it back. A key released meanwhile sent its
  // release to the question, and the web view, which saw neither, flags the next press a repeat.
  test.each([
    { down: [], reaches: [true, true, true, true] },
    { down: ["Space"], reaches: [true, true, false, false] },
    { down: ["Enter", "Space"], reaches: [false, false, false, false] },
    { down: ["ShiftLeft"], reaches: [true, true, true, true] },
  ])(
    "keys down as the window has the keyboard back: $down; the next presses, after a hand-over",
    async ({ down, reaches }) => {
      const host = new FakeHost().install();
      const end = await followKeysDownAtFocus();
      keyEvent(["down", "Enter"], first);
      keyEvent(["down", "Space"], first);
      window.dispatchEvent(new FocusEvent("blur"));
      host.emit(HostEvent.focusIn, { keys_down: down });
      window.dispatchEvent(new FocusEvent("focus"));
      handFocusTo(second);
      now += 5_000;
      const steps: Step[] = [
        ["repeat", "Enter"],
        ["up", "Enter"],
        ["repeat", "Space"],
        ["up", "Space"],
      ];
      expect(steps.map((step) => keyEvent(step, second))).toEqual(reaches);
      end();
    },
  );

  test.each([
    { key: "Space", within: true, reaches: [false, false] },
    { key: "Enter", within: true, reaches: [false, false] },
    { key: "a", within: true, reaches: [false, false] },
    { key: "Space", within: false, reaches: [true, true] },
    { key: "Enter", within: false, reaches: [true, true] },
    // Moving on and backing out act on no control.
    { key: "Tab", within: true, reaches: [true, true] },
    { key: "Escape", within: true, reaches: [true, true] },
  ])("$key pressed just after the page moved the focus (within the grace: $within)", ({ key, within, reaches }) => {
    handFocusTo(second);
    now += within ? HAND_OVER_GRACE_MS - 1 : HAND_OVER_GRACE_MS;
    expect([keyEvent(["down", key], second), keyEvent(["up", key], second)]).toEqual(reaches);
  });

  test("the grace is the taking control's: a control the user went on to acts at once", () => {
    handFocusTo(second);
    first.focus();
    expect([keyEvent(["down", "Enter"], first), keyEvent(["up", "Enter"], first)]).toEqual([true, true]);
  });
});
