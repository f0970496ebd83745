// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { applyCompletion, applyProgress } from "../conversion/jobEvents";
import { presetSizes, useAppStore } from "../state/appStore";
import { ColorProfileDialog } from "./ColorProfileDialog";
import { HelpLabel } from "./HelpLabel";
import { FolderLabel, ProgressPanel } from "./ProgressPanel";
import { LanguageSelector } from "./HeaderControls";
import { dictionaries } from "../i18n/translator";
import { READING_INTERVAL_MS } from "./pacedText";
import { SizeSelector } from "./settings/SizeSelector";

beforeEach(() => useAppStore.setState(useAppStore.getInitialState(), true));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the help tip", () => {
  // The pointer and the keyboard reach the mark alike: it is there, named by its tip and a tab
  // stop, only in help mode.
  test.each([
    { way: "the pointer enters the mark", reach: fireEvent.pointerEnter, leave: fireEvent.pointerLeave },
    { way: "the mark takes the focus", reach: (mark: HTMLElement) => mark.focus(), leave: fireEvent.blur },
  ])("shows only in help mode, 300 ms after $way, until that ends", ({ reach, leave }) => {
    vi.useFakeTimers();
    const { rerender } = render(<HelpLabel label="Size" tip="The long edge" />);
    expect(screen.queryByText("?")).toBeNull();
    act(() => useAppStore.getState().setHelpMode(true));
    rerender(<HelpLabel label="Size" tip="The long edge" />);
    const mark = screen.getByText("?");
    expect(mark).toBe(screen.getByRole("img", { name: "The long edge" }));
    expect(mark.tabIndex).toBe(0);
    act(() => void reach(mark));
    act(() => vi.advanceTimersByTime(299));
    expect(screen.queryByRole("tooltip")).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole("tooltip").textContent).toBe("The long edge");
    leave(mark);
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  test("leaving before 300 ms shows nothing", () => {
    vi.useFakeTimers();
    useAppStore.getState().setHelpMode(true);
    render(<HelpLabel label="Size" tip="The long edge" />);
    fireEvent.pointerEnter(screen.getByText("?"));
    act(() => vi.advanceTimersByTime(200));
    fireEvent.pointerLeave(screen.getByText("?"));
    act(() => vi.advanceTimersByTime(500));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  test("Escape hides the tip and leaves the focus on the mark", () => {
    vi.useFakeTimers();
    useAppStore.getState().setHelpMode(true);
    render(<HelpLabel label="Size" tip="The long edge" />);
    const mark = screen.getByRole("img", { name: "The long edge" });
    act(() => mark.focus());
    act(() => vi.advanceTimersByTime(300));
    fireEvent.keyDown(mark, { key: "Escape" });
    expect(screen.queryByRole("tooltip")).toBeNull();
    expect(document.activeElement).toBe(mark);
  });
});

describe("the custom-size box", () => {
  const box = () => screen.getByRole<HTMLInputElement>("textbox");
  const add = () => fireEvent.click(screen.getByRole("button", { name: "Add custom size" }));

  test("keeps only digits", () => {
    render(<SizeSelector />);
    fireEvent.change(box(), { target: { value: "12a3" } });
    expect(box().value).toBe("123");
  });

  test.each([
    ["0", "0", []],
    ["10001", "10001", []],
    ["00800", "", []],
    ["2500", "", [2500]],
  ])("adding %j leaves %j in the box and the custom sizes %j", (typed, left, custom) => {
    render(<SizeSelector />);
    fireEvent.change(box(), { target: { value: typed } });
    add();
    expect(box().value).toBe(left);
    expect(useAppStore.getState().customSizes).toEqual(custom);
  });

  test("Enter adds the size and selects it; its chip removes it", () => {
    render(<SizeSelector />);
    fireEvent.change(box(), { target: { value: "2500" } });
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(useAppStore.getState().selectedSizes).toEqual([1920, 2500]);
    fireEvent.click(screen.getByRole("button", { name: "Remove 2,500 px" }));
    expect(useAppStore.getState().selectedSizes).toEqual([1920]);
  });
});

describe("format-only mode", () => {
  test("disables every size control, so the keyboard cannot change them either", () => {
    useAppStore.getState().setCustomSizes([2500]);
    render(<SizeSelector />);
    const controls = () => [...screen.getByTestId("size-controls").querySelectorAll("button, input")];
    expect(controls()).toHaveLength(presetSizes.length + 2 + 2);
    expect(controls().filter((control) => control.matches(":disabled"))).toEqual([]);
    fireEvent.click(screen.getByRole("checkbox", { name: "Convert format only" }));
    expect(controls().filter((control) => !control.matches(":disabled"))).toEqual([]);
  });
});

describe("the colour question", () => {
  test("takes the focus on its first button and gives it back when answered", () => {
    const { rerender } = render(<button type="button">Convert</button>);
    const before = screen.getByRole("button", { name: "Convert" });
    before.focus();
    const question = { kind: "untagged" as const, count: 1, examples: ["/p/a.jpg"], answer: () => {} };
    rerender(
      <>
        <button type="button">Convert</button>
        <ColorProfileDialog question={question} />
      </>,
    );
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
    rerender(<button type="button">Convert</button>);
    expect(document.activeElement).toBe(before);
  });
});

describe("a dialog's keyboard", () => {
  const question = (answer: () => void) => ({ kind: "cmyk" as const, count: 1, examples: [], answer });

  test("gives the focus to a neighbour in the same place when the control that had it has gone", () => {
    const page = (withClear: boolean, open: boolean) => (
      <>
        <section>
          {withClear && <button type="button">Clear</button>}
          <button type="button">Open</button>
        </section>
        {open && <ColorProfileDialog question={question(() => {})} />}
      </>
    );
    const { rerender } = render(page(true, false));
    screen.getByRole("button", { name: "Clear" }).focus();
    rerender(page(true, true));
    rerender(page(false, true));
    rerender(page(false, false));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Open" }));
  });

  test("Tab and Shift+Tab go round its controls and never leave it", () => {
    render(<ColorProfileDialog question={question(() => {})} />);
    const [box, cancel, skip] = [
      screen.getByRole("checkbox"),
      screen.getByRole("button", { name: "Cancel" }),
      screen.getByRole("button", { name: "Skip CMYK and continue" }),
    ];
    skip.focus();
    expect(fireEvent.keyDown(skip, { key: "Tab" })).toBe(false);
    expect(document.activeElement).toBe(box);
    expect(fireEvent.keyDown(box, { key: "Tab", shiftKey: true })).toBe(false);
    expect(document.activeElement).toBe(skip);
    // Between its first and last control the browser moves the focus itself.
    cancel.focus();
    expect(fireEvent.keyDown(cancel, { key: "Tab" })).toBe(true);
  });

  test("listens for Escape once however often it renders, and Escape answers with the latest answer", () => {
    const listens = vi.spyOn(document, "addEventListener");
    const answers: number[] = [];
    const { rerender } = render(<ColorProfileDialog question={question(() => answers.push(0))} />);
    for (const n of [1, 2, 3]) rerender(<ColorProfileDialog question={question(() => answers.push(n))} />);
    expect(listens.mock.calls.filter(([type]) => type === "keydown")).toHaveLength(1);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(answers).toEqual([3]);
    listens.mockRestore();
  });
});

describe("the progress panel", () => {
  const failures = (count: number) => Array.from({ length: count }, (_, i) => ({ file: `/p/${i}.jpg`, reason: `bad ${i}` }));

  test("is empty before any run", () => {
    const { container } = render(<ProgressPanel />);
    expect(container.textContent).toBe("");
  });

  test("lists five errors and counts the rest", () => {
    useAppStore
      .getState()
      .setProcessing({ done: 9, total: 9, errors: failures(7), elapsedMs: 12_345, lastOutputDir: "/p/JPEG_1920px" });
    render(<ProgressPanel />);
    expect(screen.getAllByText(/Could not convert this image\./)).toHaveLength(5);
    expect(screen.getByText("Additional errors: 2")).toBeTruthy();
    expect(screen.getByText("Errors: 7")).toBeTruthy();
    expect(screen.getByText("Elapsed: 12 s")).toBeTruthy();
    expect(screen.getByText("Output: /p/JPEG_1920px")).toBeTruthy();
  });

  test.each([
    [{ file: "", reason: "", code: "noRgb" as const }, /No convertible RGB images/],
    [{ file: "", reason: "scan failed", code: "profileCheckError" as const }, /Could not inspect color profiles/],
    [{ file: "", reason: "別の変換を実行中です" }, /Could not start conversion/],
  ])("shows a page error before any output: %j", (error, text) => {
    useAppStore.getState().setProcessing({ errors: [error] });
    render(<ProgressPanel />);
    expect(screen.getByRole("alert").textContent).toMatch(text);
  });

  test("after a run, names the file of each conversion error and none for the page's own", () => {
    const errors = [
      { file: "/p/a.jpg", reason: "bad" },
      { file: "", reason: "", code: "noRgb" as const },
      { file: "", reason: "target_kb: invalid value: integer `-5`" },
    ];
    useAppStore.getState().setProcessing({ done: 1, total: 1, errors });
    render(<ProgressPanel />);
    const lines = screen.getAllByRole("listitem").map((item) => item.querySelector("p")?.textContent);
    expect(lines).toEqual([
      "/p/a.jpg: Could not convert this image.",
      "No convertible RGB images. Images with CMYK or invalid ICC profiles were skipped.",
      "Could not start conversion.",
    ]);
  });

  test("a run's start and its first file bring the card with the stop button into view", () => {
    const shown = vi.spyOn(Element.prototype, "scrollIntoView");
    render(<ProgressPanel />);
    act(() => useAppStore.getState().setProcessing({ phase: "running", total: 3 }));
    expect(shown).toHaveBeenCalledTimes(1);
    expect(shown.mock.contexts[0]).toBe(screen.getByTestId("progress-summary").closest("section"));
    act(() => useAppStore.getState().setProcessing({ done: 1, currentFile: "a.jpg" }));
    expect(shown).toHaveBeenCalledTimes(2);
    act(() => useAppStore.getState().setProcessing({ done: 2, currentFile: "b.jpg" }));
    expect(shown).toHaveBeenCalledTimes(2);
    shown.mockRestore();
  });

  test("while running shows what is left, the current file and the stop button", () => {
    useAppStore.getState().setProcessing({ phase: "running", done: 1, total: 3, currentFile: "a.jpg" });
    render(<ProgressPanel />);
    expect(screen.getByTestId("progress-summary").textContent).toMatch(/Completed: 1 \/ Skipped: 0 \/ Remaining: 2/);
    expect(screen.getByTestId("progress-percent").textContent).toBe("33%");
    expect(screen.getByText("Processing: a.jpg")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Stop conversion" })).toBeTruthy();
  });

  // A screen reader names the bar in the page's language and hears the counts, the state of a
  // stop and the result as polite status messages, without being sent there. The percent figure
  // is the bar's value, not a message.
  test.each(Object.keys(dictionaries) as (keyof typeof dictionaries)[])(
    "in %s the bar is named and the run and its result are status messages",
    (language) => {
      useAppStore.getState().setLanguage(language);
      useAppStore.getState().setProcessing({ phase: "running", done: 1, total: 4 });
      render(<ProgressPanel />);
      const texts = dictionaries[language];
      expect(screen.getByRole("progressbar", { name: texts.progress }).getAttribute("aria-valuenow")).toBe("25");
      const statuses = () => screen.getAllByRole("status").map((region) => region.textContent);
      const counts = () => screen.getByTestId("progress-summary").querySelector("p")?.textContent;
      expect(statuses()).toEqual([counts(), texts.cancelHint]);
      expect(statuses().join()).not.toMatch(/\d\s*%/);
      // The web view reports what is added to a live region, not text that changes in it.
      const [summary, state] = screen.getAllByRole("status").map((region) => region.firstElementChild);
      act(() => useAppStore.getState().setProcessing({ phase: "cancelling" }));
      expect(statuses()[1]).toBe(texts.cancelWait);
      expect(screen.getAllByRole("status")[1]!.firstElementChild).not.toBe(state);
      act(() => useAppStore.getState().setProcessing({ phase: "idle", done: 4, elapsedMs: 1_234 }));
      expect(statuses()).toEqual([counts()]);
      expect(screen.getAllByRole("status")[0]!.firstElementChild).not.toBe(summary);
      expect(statuses().join()).not.toMatch(/\d\s*%/);
    },
  );

  // A run counts dozens of files a second, and each reading of its counts takes about two
  // seconds: a listener hears them at a pace it can follow, while the card and the bar follow
  // every file. The result is heard once, as soon as the run has ended.
  test.each([
    { ending: "ends", done: 300, cancelled: false, result: "Completed: 300 / Skipped: 0 Elapsed: 9 s" },
    { ending: "is stopped", done: 240, cancelled: true, result: "Stopped: 240 / 300 processed Elapsed: 9 s" },
  ])("a fast run that $ending is read out at a bearable pace, and its result once", ({ done, cancelled, result }) => {
    vi.useFakeTimers();
    const total = 300;
    const msPerFile = 30;
    const { container } = render(<ProgressPanel />);
    const readings = liveRegionReadings(container);
    act(() => useAppStore.getState().setProcessing({ phase: "running", total }));
    const heardDuringRun: string[] = [];
    for (let file = 1; file <= done; file++) {
      act(() => applyProgress({ done: file, total, current_file: `p${file}.jpg` }));
      act(() => vi.advanceTimersByTime(msPerFile));
      heardDuringRun.push(...readings());
      const percent = Math.round((file / total) * 100);
      expect(screen.getByTestId("progress-summary").textContent).toBe(
        `Completed: ${file} / Skipped: 0 / Remaining: ${total - file}${percent}%`,
      );
      expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe(`${percent}`);
      expect(
        screen
          .getAllByRole("status")
          .map((region) => region.textContent)
          .join(),
      ).not.toMatch(/%/);
    }
    expect(heardDuringRun.length).toBeGreaterThan(0);
    expect(heardDuringRun.length).toBeLessThanOrEqual(Math.ceil((done * msPerFile) / READING_INTERVAL_MS));
    expect(heardDuringRun.every((text) => /^Completed: \d+ \/ Skipped: 0 \/ Remaining: \d+$/.test(text))).toBe(true);

    act(() => applyCompletion({ cancelled, done, skipped: 0, errors: [], elapsed_ms: 9_000, adobe_rgb_count: 0 }));
    const heardOfResult = readings();
    act(() => useAppStore.getState().setProcessing({ phase: "idle" }));
    act(() => vi.advanceTimersByTime(10 * READING_INTERVAL_MS));
    heardOfResult.push(...readings());
    expect(heardOfResult).toEqual([result]);
    expect(screen.getByTestId("progress-summary").textContent).toBe(`${result}${Math.round((done / total) * 100)}%`);
  });
});

// What a screen reader is told from the live regions below `root` since it was last asked:
// each element or text added to one, and each text changed in one.
function liveRegionReadings(root: HTMLElement): () => string[] {
  const observer = new MutationObserver(() => {});
  observer.observe(root, { subtree: true, childList: true, characterData: true });
  const inLiveRegion = (node: Node) =>
    (node instanceof Element ? node : node.parentElement)?.closest('[role="status"]') != null;
  return () =>
    observer.takeRecords().flatMap((record) => {
      if (!inLiveRegion(record.target)) return [];
      if (record.type === "characterData") return [record.target.textContent ?? ""];
      return [...record.addedNodes].map((node) => node.textContent ?? "");
    });
}

describe("signs that fonts may lack", () => {
  // Without an emoji font these would stand as empty boxes: the page draws them.
  const emoji = /\p{Extended_Pictographic}/u;

  test.each(Object.entries(dictionaries))("the open-folder label of %s shows no emoji and keeps its words", (_, table) => {
    const { container } = render(<FolderLabel text={table.openFolder} />);
    const shown = container.textContent?.trim() ?? "";
    expect(shown).not.toMatch(emoji);
    expect(shown).not.toBe("");
    expect(table.openFolder).toContain(shown);
    expect(container.querySelector("svg")).not.toBeNull();
  });

  test("the header shows no emoji", () => {
    const { container } = render(<LanguageSelector disabled={false} />);
    expect(container.textContent).not.toMatch(emoji);
  });
});
