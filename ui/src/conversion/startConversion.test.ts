import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { FakeHost } from "../bridge/fakeHost";
import { useAppStore } from "../state/appStore";
import type { ResizeRequest } from "../bridge/records";
import { applyCompletion } from "./jobEvents";
import { startConversion, type AskColorDecision, type ColorAnswer } from "./startConversion";

const files = ["/p/a.jpg", "/p/b.jpg"];
let host: FakeHost;
let answers: ColorAnswer[];

const askColorDecision: AskColorDecision = async () => answers.shift() ?? null;
const requests = () => host.callsOf("resize_images").map((args) => args.req as ResizeRequest);
const report = (fields: Partial<Record<"cmyk_files" | "untagged_rgb_files" | "invalid_profile_files", string[]>>) => ({
  cmyk_files: [],
  untagged_rgb_files: [],
  invalid_profile_files: [],
  ...fields,
});

beforeEach(() => {
  useAppStore.setState(useAppStore.getInitialState(), true);
  answers = [];
  host = new FakeHost()
    .handle("inspect_color_profiles", () => report({}))
    .handle("check_output_conflicts", () => ({ count: 0, examples: [] }))
    .handle("resize_images", () => null)
    .install();
});
afterEach(() => FakeHost.uninstall());

describe("startConversion", () => {
  test("a typed preset that is not selected runs once without being selected", async () => {
    useAppStore.setState({ selectedSizes: [800], customInput: "1920" });
    await startConversion(files, askColorDecision);
    expect(requests()[0]?.sizes).toEqual([800, 1920]);
    expect(useAppStore.getState().selectedSizes).toEqual([800]);
    expect(useAppStore.getState().customInput).toBe("");
    expect(useAppStore.getState().processing).toMatchObject({ phase: "running", total: 4, lastOutputDir: "/p/JPEG_1920px" });
  });

  test("format-only mode keeps the typed size in its box and sends [0]", async () => {
    useAppStore.setState({ formatOnly: true, customInput: "2500" });
    await startConversion(files, askColorDecision);
    expect(requests()[0]).toMatchObject({ sizes: [0], format_only: true });
    expect(useAppStore.getState().customInput).toBe("2500");
    expect(useAppStore.getState().processing.lastOutputDir).toBe("/p/JPEG_fmt");
  });

  test("no size selected starts nothing", async () => {
    useAppStore.setState({ selectedSizes: [] });
    await startConversion(files, askColorDecision);
    expect(host.callsOf("inspect_color_profiles")).toHaveLength(0);
  });

  test("skipped CMYK and invalid files leave the request and are counted", async () => {
    host.handle("inspect_color_profiles", () =>
      report({ cmyk_files: ["/p/a.jpg"], invalid_profile_files: ["/p/a.jpg", "/p/c.jpg"] }),
    );
    answers = [
      { action: "skip", suppress: true },
      { action: "skip", suppress: false },
    ];
    await startConversion([...files, "/p/c.jpg"], askColorDecision);
    expect(requests()[0]).toMatchObject({ files: ["/p/b.jpg"], color_skipped: 2 });
    expect(useAppStore.getState().suppressCmykWarning).toBe(true);
  });

  test("a rejected colour check is recorded as profileCheckError", async () => {
    host.fail("inspect_color_profiles", "scan failed");
    await startConversion(files, askColorDecision);
    expect(useAppStore.getState().processing.errors).toEqual([
      { file: "", reason: "scan failed", code: "profileCheckError" },
    ]);
  });

  test("a refused run clears the flags and keeps the refusal's text", async () => {
    host.fail("resize_images", "別の変換を実行中です");
    await startConversion(files, askColorDecision);
    expect(useAppStore.getState().processing).toMatchObject({
      phase: "idle",
      errors: [{ file: "", reason: "別の変換を実行中です" }],
    });
  });

  test("declining both conflict questions runs nothing", async () => {
    host.handle("check_output_conflicts", () => ({ count: 2, examples: ["/p/JPEG_1920px/a.jpg"] }));
    host.askAnswers.push(false, false);
    await startConversion(files, askColorDecision);
    expect(requests()).toHaveLength(0);
    const [conflicts] = host.callsOf("dialog.ask");
    expect(conflicts?.message).toBe("Existing output files: 2. Overwrite them?\n\nExamples:\n/p/JPEG_1920px/a.jpg");
  });

  test("a second start while one is prepared returns at once", async () => {
    await Promise.all([startConversion(files, askColorDecision), startConversion(files, askColorDecision)]);
    expect(host.callsOf("inspect_color_profiles")).toHaveLength(1);
  });

  test("the completion event and the answer of resize_images may come in either order", async () => {
    const completion = { cancelled: false, done: 2, skipped: 0, errors: [], elapsed_ms: 5, adobe_rgb_count: 0 };
    const phase = () => useAppStore.getState().processing.phase;
    host.handle("resize_images", () => {
      applyCompletion(completion);
      expect(phase()).toBe("preparing");
      return null;
    });
    await startConversion(files, askColorDecision);
    expect(phase()).toBe("idle");

    host.handle("resize_images", () => null);
    await startConversion(files, askColorDecision);
    expect(phase()).toBe("running");
    applyCompletion(completion);
    expect(phase()).toBe("idle");
  });
});
