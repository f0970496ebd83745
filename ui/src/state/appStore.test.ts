import { beforeEach, describe, expect, test } from "vitest";
import { initialProcessing, useAppStore } from "./appStore";

const state = () => useAppStore.getState();

beforeEach(() => {
  useAppStore.setState(useAppStore.getInitialState(), true);
});

describe("sizes", () => {
  test("toggleSize removes a selected size and inserts others in ascending order", () => {
    state().toggleSize(400);
    state().toggleSize(3840);
    state().toggleSize(1080);
    expect(state().selectedSizes).toEqual([400, 1080, 1920, 3840]);
    state().toggleSize(1080);
    expect(state().selectedSizes).toEqual([400, 1920, 3840]);
  });

  test("toggleSize may deselect the last size", () => {
    state().toggleSize(1920);
    expect(state().selectedSizes).toEqual([]);
  });

  test.each([
    { name: "a preset", size: 1920, custom: [], selected: [1920] },
    { name: "an unselected preset", size: 800, custom: [], selected: [1920] },
    { name: "a new size", size: 2500, custom: [2500], selected: [1920, 2500] },
    { name: "a small new size", size: 50, custom: [50], selected: [50, 1920] },
  ])("addCustomSize of $name", ({ size, custom, selected }) => {
    state().addCustomSize(size);
    expect(state().customSizes).toEqual(custom);
    expect(state().selectedSizes).toEqual(selected);
  });

  test("addCustomSize keeps both lists ascending and ignores a size already added", () => {
    state().addCustomSize(3000);
    state().addCustomSize(700);
    state().toggleSize(3000);
    state().addCustomSize(3000);
    expect(state().customSizes).toEqual([700, 3000]);
    expect(state().selectedSizes).toEqual([700, 1920]);
  });

  test("addCustomSize does not select a size twice", () => {
    state().setSelectedSizes([1920, 2500]);
    state().addCustomSize(2500);
    expect(state().customSizes).toEqual([2500]);
    expect(state().selectedSizes).toEqual([1920, 2500]);
  });

  test("removeCustomSize removes the size from both lists", () => {
    state().addCustomSize(2500);
    state().addCustomSize(5000);
    state().removeCustomSize(2500);
    expect(state().customSizes).toEqual([5000]);
    expect(state().selectedSizes).toEqual([1920, 5000]);
  });
});

describe("output settings", () => {
  test("the option setters merge the given fields", () => {
    state().setJpegOpts({ progressive: true });
    state().setJpegOpts({ chroma_subsampling: "4:4:4" });
    state().setPngOpts({ compression: 9 });
    state().setWebpOpts({ lossless: true });
    state().setAvifOpts({ speed: 4 });
    expect(state().jpegOpts).toEqual({ progressive: true, chroma_subsampling: "4:4:4" });
    expect(state().pngOpts).toEqual({ compression: 9 });
    expect(state().webpOpts).toEqual({ lossless: true });
    expect(state().avifOpts).toEqual({ speed: 4 });
  });

  test("resetFormatSettings restores the output settings and keeps everything else", () => {
    const s = state();
    s.setOutputFormat("png");
    s.setQualityMode("filesize");
    s.setQuality(60);
    s.setTargetKb(120);
    s.setResample("bilinear");
    s.setKeepMetadata("none");
    s.setColorProfileMode("convert_srgb");
    s.setJpegOpts({ progressive: true });
    s.setPngOpts({ compression: 0 });
    s.setWebpOpts({ lossless: true });
    s.setAvifOpts({ speed: 2 });
    s.setUntaggedProfilePolicy("assign_srgb");
    s.toggleSize(400);
    s.addCustomSize(2500);
    s.setFormatOnly(true);
    s.setAutoConvert(false);
    s.setAutoOpenFolder(false);
    s.setLanguage("de");
    s.setTheme("dark");
    s.setHelpMode(true);
    s.setSuppressCmykWarning(true);
    s.setSuppressUntaggedWarning(true);

    state().resetFormatSettings();

    expect(state()).toMatchObject({
      outputFormat: "jpeg",
      qualityMode: "quality",
      quality: 85,
      targetKb: 500,
      resample: "lanczos3",
      keepMetadata: "all",
      colorProfileMode: "preserve",
      jpegOpts: { progressive: false, chroma_subsampling: "4:2:2" },
      pngOpts: { compression: 5 },
      webpOpts: { lossless: false },
      avifOpts: { speed: 10 },
      untaggedProfilePolicy: "assign_srgb",
      selectedSizes: [400, 1920, 2500],
      customSizes: [2500],
      formatOnly: true,
      autoConvert: false,
      autoOpenFolder: false,
      language: "de",
      theme: "dark",
      helpMode: true,
      suppressCmykWarning: true,
      suppressUntaggedWarning: true,
    });
  });

  test("a reset after a merge leaves the defaults untouched for the next reset", () => {
    state().resetFormatSettings();
    state().setJpegOpts({ progressive: true });
    state().resetFormatSettings();
    expect(state().jpegOpts).toEqual({ progressive: false, chroma_subsampling: "4:2:2" });
  });
});

describe("the run state", () => {
  const idle = {
    done: 0,
    total: 0,
    currentFile: "",
    skipped: 0,
    errors: [],
    phase: "idle",
    cancelled: false,
    lastOutputDir: "",
    elapsedMs: 0,
    adobeRgbCount: 0,
  };

  test("starts idle, with nothing counted", () => {
    expect(initialProcessing).toStrictEqual(idle);
    expect(state().processing).toStrictEqual(idle);
  });

  test("setProcessing merges fields and resetProcessing restores the initial record", () => {
    state().setProcessing({ phase: "running", total: 8 });
    state().setProcessing({ done: 3, currentFile: "a.jpg" });
    expect(state().processing).toStrictEqual({ ...idle, phase: "running", total: 8, done: 3, currentFile: "a.jpg" });
    state().resetProcessing();
    expect(state().processing).toStrictEqual(idle);
  });
});
