// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import project from "../../../config/project.json";
import { FakeHost } from "../bridge/fakeHost";
import { FrameworkCommand } from "../bridge/protocol";
import { useAppStore } from "../state/appStore";
import { HAND_OVER_GRACE_MS } from "./handOver";
import MainView, { WINDOW_FIT_DELAY_MS } from "./MainView";

test("the page mounts without a host, in the browser's language and with its defaults", async () => {
  render(<MainView />);
  expect(screen.getByText("Tosvik")).toBeTruthy();
  expect(screen.getByText(`v${project.version}`)).toBeTruthy();
  expect(await screen.findByText("Drop images or folders here")).toBeTruthy();
  expect(document.documentElement.lang).toBe("en");
});

describe("one test's page does not outlive it", () => {
  test("a page ends its test before its window fit is due", () => {
    render(<MainView />);
  });

  test("the next test starts on an empty document, with no timer of that page left to fire", async () => {
    expect(document.body.innerHTML).toBe("");
    await act(() => new Promise((resolve) => setTimeout(resolve, 150)));
    expect(document.body.innerHTML).toBe("");
  });
});

test("the about view holds the keyboard while it is open and gives the focus back", async () => {
  render(<MainView />);
  const opener = screen.getByRole("button", { name: "About & licenses" });
  opener.focus();
  fireEvent.click(opener);
  const close = await screen.findByRole("button", { name: "Close" });
  expect(document.activeElement).toBe(close);
  expect(opener.closest("[inert]")).not.toBeNull();

  fireEvent.click(close);
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(opener.closest("[inert]")).toBeNull();
  expect(document.activeElement).toBe(opener);
});

test("Escape closes the about view and gives the focus back to its opener", async () => {
  render(<MainView />);
  const opener = screen.getByRole("button", { name: "About & licenses" });
  opener.focus();
  fireEvent.click(opener);
  await screen.findByRole("dialog");
  fireEvent.keyDown(document.body, { key: "Escape" });
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(document.activeElement).toBe(opener);
});

describe("the keyboard's place around a run", () => {
  const SETTINGS = "/opt/tosvik/settings.json";
  const untagged = { cmyk_files: [], untagged_rgb_files: ["/p/a.jpg"], invalid_profile_files: [] };
  const complete = { cancelled: false, done: 1, skipped: 0, errors: [], elapsed_ms: 5, adobe_rgb_count: 0 };
  let host: FakeHost;
  // The page's clock: a press a person makes after seeing a control take the focus comes
  // later than the page's grace.
  let now = 0;
  const later = () => (now += 10 * HAND_OVER_GRACE_MS);

  beforeEach(() => {
    vi.spyOn(performance, "now").mockImplementation(() => now);
    useAppStore.setState(useAppStore.getInitialState(), true);
    host = new FakeHost()
      .handle("get_settings_path", () => SETTINGS)
      .handle("set_menu_language", () => null)
      .handle("inspect_color_profiles", () => untagged)
      .handle("check_output_conflicts", () => ({ count: 0, examples: [] }))
      .handle("resize_images", () => null)
      .handle("cancel_resize", () => true)
      .install();
    host.files.set(SETTINGS, JSON.stringify({ autoConvert: false }));
  });
  afterEach(() => {
    FakeHost.uninstall();
    vi.restoreAllMocks();
  });

  // The page in manual mode with one file held, its Start button focused and pressed.
  async function pressStart() {
    render(<MainView />);
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Language" }).matches(":enabled")).toBe(true));
    act(() => useAppStore.getState().setDroppedFiles(["/p/a.jpg"]));
    const start = screen.getByRole("button", { name: "▶ Convert" });
    start.focus();
    fireEvent.click(start);
  }
  const focusedName = () => document.activeElement?.textContent;

  // A run under way with Stop focused a while ago, and the keys that reach Start, which takes
  // over when the run ends.
  async function runWithStopFocused() {
    host.handle("inspect_color_profiles", () => ({ ...untagged, untagged_rgb_files: [] }));
    await pressStart();
    await waitFor(() => expect(focusedName()).toBe("Stop conversion"));
    later();
    const startsOnKeys: string[] = [];
    const start = screen.getByRole("button", { name: "Processing…" });
    start.addEventListener("keydown", (event) => startsOnKeys.push(`down ${event.code}`));
    start.addEventListener("keyup", (event) => startsOnKeys.push(`up ${event.code}`));
    return { start, startsOnKeys };
  }

  test.each([
    { answer: "Cancel", focused: "▶ Convert" },
    { answer: "Escape", focused: "▶ Convert" },
    { answer: "Keep untagged", focused: "Stop conversion" },
  ])("after the question is answered with $answer the focus is on $focused", async ({ answer, focused }) => {
    await pressStart();
    const dialog = await screen.findByRole("dialog");
    // The question takes the keyboard once its effects have run, which may be after it shows.
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    if (answer === "Escape") fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    else fireEvent.click(screen.getByRole("button", { name: answer }));
    await waitFor(() => expect(focusedName()).toBe(focused));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  test("Start hands the focus to Stop when the run starts, and Stop back to Start when it ends", async () => {
    host.handle("inspect_color_profiles", () => ({ ...untagged, untagged_rgb_files: [] }));
    await pressStart();
    await waitFor(() => expect(focusedName()).toBe("Stop conversion"));
    fireEvent.click(screen.getByRole("button", { name: "Stop conversion" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Stopping…" }).matches(":disabled")).toBe(true));
    act(() => host.emit("resize://complete", { ...complete, cancelled: true }));
    await waitFor(() => expect(focusedName()).toBe("▶ Convert"));
  });

  // A key held on Stop while the run ends: the focus goes on to Start, and the key's repeats
  // (Enter clicks on each keydown; Space's repeats make Start the pressed button) and its release
  // (Space clicks on keyup) reach Start. They must not act there; the next press does.
  test.each([
    { key: " ", code: "Space" },
    { key: "Enter", code: "Enter" },
  ])("$code held on Stop across the end of the run does nothing on Start", async ({ key, code }) => {
    const { start, startsOnKeys } = await runWithStopFocused();
    const press = { key, code };
    expect(fireEvent.keyDown(document.activeElement!, press)).toBe(true);
    act(() => host.emit("resize://complete", complete));
    await waitFor(() => expect(document.activeElement).toBe(start));
    const notPrevented = [
      fireEvent.keyDown(start, { ...press, repeat: true }),
      fireEvent.keyDown(start, { ...press, repeat: true }),
      fireEvent.keyUp(start, press),
    ];
    expect(notPrevented).toEqual([false, false, false]);
    expect(startsOnKeys).toEqual([]);
    later();
    expect([fireEvent.keyDown(start, press), fireEvent.keyUp(start, press)]).toEqual([true, true]);
    expect(startsOnKeys).toEqual([`down ${code}`, `up ${code}`]);
  });

  // The run ends just as the user presses a key meant for Stop: its keydown reaches Start, which
  // has just taken the focus. Space would start a second run on its keyup, Enter on its keydown.
  test.each([
    { key: " ", code: "Space" },
    { key: "Enter", code: "Enter" },
  ])("$code pressed just after the run's end hands the focus to Start does nothing there", async ({ key, code }) => {
    const { start, startsOnKeys } = await runWithStopFocused();
    act(() => host.emit("resize://complete", complete));
    await waitFor(() => expect(document.activeElement).toBe(start));
    const press = { key, code };
    now += 20;
    expect([fireEvent.keyDown(start, press), fireEvent.keyUp(start, press)]).toEqual([false, false]);
    expect(startsOnKeys).toEqual([]);
    later();
    expect([fireEvent.keyDown(start, press), fireEvent.keyUp(start, press)]).toEqual([true, true]);
    expect(startsOnKeys).toEqual([`down ${code}`, `up ${code}`]);
  });

  // Enter held on Convert where outputs exist: the native question takes the window's focus,
  // and with it the key's repeats and its release. Answered meanwhile, the run starts and Stop
  // takes the focus; the key, still held, must not press Stop when its repeats come back.
  test("Enter held on Convert across a native question does nothing on Stop when the window has the focus back", async () => {
    host
      .handle("inspect_color_profiles", () => ({ ...untagged, untagged_rgb_files: [] }))
      .handle("check_output_conflicts", () => ({ count: 1, examples: ["/p/JPEG_1920px/a.jpg"] }))
      .handle(FrameworkCommand.dialogAsk, () => {
        window.dispatchEvent(new FocusEvent("blur"));
        return true;
      });
    render(<MainView />);
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Language" }).matches(":enabled")).toBe(true));
    act(() => useAppStore.getState().setDroppedFiles(["/p/a.jpg"]));
    const convert = screen.getByRole("button", { name: "▶ Convert" });
    convert.focus();
    const enter = { key: "Enter", code: "Enter" };
    fireEvent.keyDown(convert, enter);
    fireEvent.click(convert);
    await waitFor(() => expect(focusedName()).toBe("Stop conversion"));
    later();
    window.dispatchEvent(new FocusEvent("focus"));
    const stop = document.activeElement!;
    const notPrevented = [fireEvent.keyDown(stop, { ...enter, repeat: true }), fireEvent.keyUp(stop, enter)];
    expect(notPrevented).toEqual([false, false]);
    expect(host.callsOf("cancel_resize")).toEqual([]);
  });

  test("a run does not take the focus from a control the user went on to", async () => {
    host.handle("inspect_color_profiles", () => ({ ...untagged, untagged_rgb_files: [] }));
    await pressStart();
    const manual = screen.getByRole("button", { name: "Manual" });
    manual.focus();
    await screen.findByRole("button", { name: "Stop conversion" });
    act(() => host.emit("resize://complete", complete));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Stop conversion" })).toBeNull());
    expect(document.activeElement).toBe(manual);
  });
});

describe("the focus after a question raised by a drop", () => {
  const SETTINGS = "/opt/tosvik/settings.json";
  let host: FakeHost;
  let engineFixup: MutationObserver;

  beforeEach(() => {
    useAppStore.setState(useAppStore.getInitialState(), true);
    host = new FakeHost()
      .handle("get_settings_path", () => SETTINGS)
      .handle("set_menu_language", () => null)
      .handle("inspect_color_profiles", () => ({
        cmyk_files: [],
        untagged_rgb_files: ["/p/a.jpg"],
        invalid_profile_files: [],
      }))
      .install();
    host.files.set(SETTINGS, JSON.stringify({ autoConvert: true }));
    // As an engine may do before the question's effects run: the focus leaves an element as soon
    // as it is inert.
    engineFixup = new MutationObserver(() => {
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && focused.closest("[inert]")) focused.blur();
    });
    engineFixup.observe(document.body, { subtree: true, attributeFilter: ["inert"] });
  });
  afterEach(() => {
    engineFixup.disconnect();
    FakeHost.uninstall();
  });

  test("goes back to the control that had it, not to the page's body", async () => {
    render(<MainView />);
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Language" }).matches(":enabled")).toBe(true));
    const png = screen.getByRole("button", { name: "PNG" });
    png.focus();
    act(() => useAppStore.getState().setDroppedFiles(["/p/a.jpg"]));
    const dialog = await screen.findByRole("dialog");
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(document.activeElement).toBe(png);
  });
});

describe("the window fit", () => {
  afterEach(() => {
    vi.useRealTimers();
    FakeHost.uninstall();
  });

  // The page with a saved language whose settings answer comes when the test releases it, as on
  // a machine too busy to answer within the fit's wait; what the page showed at each fit.
  function slowSettingsPage(language: string) {
    vi.useFakeTimers();
    useAppStore.setState(useAppStore.getInitialState(), true);
    let release = () => {};
    const answered = new Promise<void>((resolve) => (release = resolve));
    const host = new FakeHost()
      .handle("get_settings_path", () => answered.then(() => "/opt/tosvik/settings.json"))
      .handle("set_menu_language", () => null)
      .install();
    host.files.set("/opt/tosvik/settings.json", JSON.stringify({ language }));
    const fittedTo: string[] = [];
    const send = host.send.bind(host);
    host.send = (message) => {
      if (JSON.parse(message).cmd === FrameworkCommand.windowSetSize) fittedTo.push(document.documentElement.lang);
      send(message);
    };
    render(<MainView />);
    return { release, fittedTo };
  }

  // Lets a second pass of time in steps, each ending in act, so that what the page rendered in
  // one step (the loaded settings) has its effects (the fit's timer) in place for the next.
  async function wait() {
    for (let step = 0; step < 10; step++) await act(() => vi.advanceTimersByTimeAsync(WINDOW_FIT_DELAY_MS));
  }

  test.each(["de", "fr", "es", "pt-BR", "en"])(
    "with %s saved, the window is fitted once, to the page in that language, however late the settings come",
    async (language) => {
      const { release, fittedTo } = slowSettingsPage(language);
      await wait();
      expect(fittedTo).toEqual([]);
      release();
      await wait();
      expect(fittedTo).toEqual([language]);
    },
  );
});
