import { describe, expect, test } from "vitest";
import { canStartManually, type StartConditions } from "./ConversionBar";
import { elapsedSeconds, fittedWindowHeight, percentDone } from "./formatting";

describe("derived numbers", () => {
  test.each([
    [0, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
    [3, 3, 100],
  ])("%i of %i is %i %%", (done, total, percent) => expect(percentDone(done, total)).toBe(percent));

  test.each([
    [1234, 1.23],
    [9999, 10],
    [10_000, 10],
    [12_345, 12],
    [12_500, 13],
  ])("%i ms read as %d seconds", (ms, seconds) => expect(elapsedSeconds(ms)).toBe(seconds));

  test.each([
    [500, 680],
    [700, 720],
    [880, 900],
    [1000, 900],
  ])("content %i px high fits a window %i px high", (content, height) => expect(fittedWindowHeight(content)).toBe(height));
});

describe("the start button", () => {
  const ready: StartConditions = { autoConvert: false, fileCount: 2, formatOnly: false, sizeCount: 1, phase: "idle" };
  test("is enabled in manual mode with files and a size", () => expect(canStartManually(ready)).toBe(true));
  test("is enabled without sizes in format-only mode", () =>
    expect(canStartManually({ ...ready, sizeCount: 0, formatOnly: true })).toBe(true));
  test.each<[string, Partial<StartConditions>]>([
    ["automatic conversion", { autoConvert: true }],
    ["no files", { fileCount: 0 }],
    ["no size", { sizeCount: 0 }],
    ["a run", { phase: "running" }],
    ["a start being prepared", { phase: "preparing" }],
  ])("is disabled with %s", (_, change) => expect(canStartManually({ ...ready, ...change })).toBe(false));
});
