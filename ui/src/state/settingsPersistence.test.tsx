// @vitest-environment jsdom
import { act, renderHook, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { FakeHost } from "../bridge/fakeHost";
import { FrameworkCommand } from "../bridge/protocol";
import { useAppStore } from "./appStore";
import { useSettingsPersistence } from "./settingsPersistence";

const SETTINGS = "/opt/tosvik/settings.json";

const defaults = {
  autoConvert: true,
  autoOpenFolder: true,
  language: "auto",
  theme: "auto",
  customSizes: [],
  selectedSizes: [1920],
  colorProfileMode: "preserve",
  untaggedProfilePolicy: "leave_untagged",
  suppressCmykWarning: false,
  suppressUntaggedWarning: false,
};

let host: FakeHost;

beforeEach(() => {
  useAppStore.setState(useAppStore.getInitialState(), true);
  host = new FakeHost().handle("get_settings_path", () => SETTINGS).install();
});

afterEach(() => {
  FakeHost.uninstall();
});

function persisted() {
  return Object.fromEntries(Object.keys(defaults).map((key) => [key, useAppStore.getState()[key as keyof typeof defaults]]));
}

async function startPage() {
  const hook = renderHook(() => useSettingsPersistence());
  await waitFor(() => expect(hook.result.current.settingsLoaded).toBe(true));
  return hook;
}

// Waits until every call the page has made is answered and the file has settled.
async function settle() {
  await act(() => host.idle());
}

describe("loading", () => {
  test("without a file the page keeps its defaults and writes all ten keys", async () => {
    await startPage();
    await settle();
    expect(persisted()).toEqual(defaults);
    expect(host.fileJson(SETTINGS)).toEqual(defaults);
    expect(host.files.get(SETTINGS)).toContain('\n  "language": "auto"');
  });

  test("loads the store with automatic saving off and no defaults", async () => {
    await startPage();
    expect(host.callsOf(FrameworkCommand.storeLoad)).toEqual([{ path: SETTINGS, autoSave: false, defaults: {} }]);
  });

  test("reads the ten keys in their order, one after another", async () => {
    const order: string[] = [];
    host.intercept(FrameworkCommand.storeGet, (args, next) => {
      order.push(String(args.key));
      return next(args);
    });
    await startPage();
    expect(order).toEqual([
      "autoConvert",
      "autoOpenFolder",
      "language",
      "theme",
      "customSizes",
      "selectedSizes",
      "colorProfileMode",
      "untaggedProfilePolicy",
      "suppressCmykWarning",
      "suppressUntaggedWarning",
    ]);
  });

  test("a file with good values restores them all", async () => {
    const stored = {
      autoConvert: false,
      autoOpenFolder: false,
      language: "pt-BR",
      theme: "dark",
      customSizes: [2500, 5000],
      selectedSizes: [800, 2500],
      colorProfileMode: "convert_srgb",
      untaggedProfilePolicy: "assign_srgb",
      suppressCmykWarning: true,
      suppressUntaggedWarning: true,
    };
    host.files.set(SETTINGS, JSON.stringify(stored));
    await startPage();
    await settle();
    expect(persisted()).toEqual(stored);
    expect(host.fileJson(SETTINGS)).toEqual(stored);
  });

  // Each value that fails its test leaves the key's default; the others are taken.
  test.each([
    { name: "an empty size selection", key: "selectedSizes", value: [], expected: [1920] },
    { name: "a language without a table", key: "language", value: "it", expected: "auto" },
    { name: "an unknown theme", key: "theme", value: "blue", expected: "blue" },
    { name: "an empty theme", key: "theme", value: "", expected: "auto" },
    { name: "an unknown colour mode", key: "colorProfileMode", value: "vivid", expected: "vivid" },
    { name: "an empty untagged policy", key: "untaggedProfilePolicy", value: "", expected: "leave_untagged" },
    { name: "an empty custom list", key: "customSizes", value: [], expected: [] },
    { name: "a null flag", key: "autoConvert", value: null, expected: true },
    { name: "a flag as text", key: "autoOpenFolder", value: "false", expected: true },
    { name: "a flag as number", key: "suppressCmykWarning", value: 1, expected: false },
    { name: "sizes as text", key: "selectedSizes", value: "1920", expected: [1920] },
    { name: "sizes holding texts", key: "customSizes", value: ["2500", { size: 1 }], expected: [] },
    { name: "sizes as object", key: "selectedSizes", value: { 0: 800 }, expected: [1920] },
    { name: "a theme as number", key: "theme", value: 7, expected: "auto" },
    { name: "a language as list", key: "language", value: ["ja"], expected: "auto" },
    { name: "a colour mode as object", key: "colorProfileMode", value: { mode: "preserve" }, expected: "preserve" },
  ])("$name", async ({ key, value, expected }) => {
    host.files.set(SETTINGS, JSON.stringify({ theme: "light", [key]: value, unknownKey: [1, 2], processing: {} }));
    await startPage();
    await settle();
    const state = useAppStore.getState() as unknown as Record<string, unknown>;
    expect(state[key]).toEqual(expected);
    if (key !== "theme") expect(state.theme).toBe("light");
    expect((host.fileJson(SETTINGS) as Record<string, unknown>)[key]).toEqual(expected);
  });

  test("unknown keys neither reach the store nor stop loading", async () => {
    host.files.set(SETTINGS, JSON.stringify({ outputFormat: "png", quality: 3, helpMode: true, language: "fr" }));
    await startPage();
    expect(useAppStore.getState()).toMatchObject({ outputFormat: "jpeg", quality: 85, helpMode: false, language: "fr" });
  });

  test("a failure while reading keeps what was read, then the writers store the defaults of the rest", async () => {
    host.files.set(
      SETTINGS,
      JSON.stringify({ ...defaults, autoConvert: false, language: "de", theme: "dark", suppressCmykWarning: true }),
    );
    host.intercept(FrameworkCommand.storeGet, (args, next) => {
      if (args.key === "theme") throw "read error";
      return next(args);
    });
    await startPage();
    await settle();
    const expected = { ...defaults, autoConvert: false, language: "de" };
    expect(persisted()).toEqual(expected);
    expect(host.fileJson(SETTINGS)).toEqual(expected);
  });

  test.each([
    {
      name: "the settings path is refused",
      broken: () => host.fail("get_settings_path", "実行ファイルの保存先を取得できません"),
    },
    { name: "the store cannot be loaded", broken: () => host.fail(FrameworkCommand.storeLoad, "permission denied") },
    { name: "the file is not JSON", broken: () => host.files.set(SETTINGS, "{ not json") },
    { name: "the file holds a list", broken: () => host.files.set(SETTINGS, "[true, 1]") },
    { name: "the path is not a text", broken: () => host.handle("get_settings_path", () => 42) },
  ])("when $name the page runs on defaults and never saves, so the file is kept", async ({ broken }) => {
    broken();
    const before = host.files.get(SETTINGS);
    await startPage();
    act(() => {
      useAppStore.getState().setLanguage("ja");
      useAppStore.getState().setAutoConvert(false);
    });
    await settle();
    expect(host.callsOf(FrameworkCommand.storeSet)).toEqual([]);
    expect(host.callsOf(FrameworkCommand.storeSave)).toEqual([]);
    expect(host.files.get(SETTINGS)).toBe(before);
    expect(useAppStore.getState().theme).toBe("auto");
  });

  test("the page's development double mount still loads once", async () => {
    const { result } = renderHook(() => useSettingsPersistence(), { wrapper: StrictMode });
    await waitFor(() => expect(result.current.settingsLoaded).toBe(true));
    await settle();
    expect(host.callsOf("get_settings_path")).toHaveLength(1);
    expect(host.callsOf(FrameworkCommand.storeLoad)).toHaveLength(1);
  });

  test("nothing is written before loading has ended", async () => {
    // The last key's answer is held back until a change has been made during the loading.
    let answerLastKey = () => {};
    host.intercept(FrameworkCommand.storeGet, (args, next) =>
      args.key === "suppressUntaggedWarning"
        ? new Promise((answer) => (answerLastKey = () => answer(next(args))))
        : next(args),
    );
    const { result } = renderHook(() => useSettingsPersistence());
    await waitFor(() => expect(host.callsOf(FrameworkCommand.storeGet)).toHaveLength(10));
    act(() => useAppStore.getState().setTheme("dark"));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(host.callsOf(FrameworkCommand.storeSet)).toEqual([]);
    expect(result.current.settingsLoaded).toBe(false);

    answerLastKey();
    await waitFor(() => expect(result.current.settingsLoaded).toBe(true));
    await settle();
    const commands = host.calls.map((call) => call.cmd);
    expect(commands.lastIndexOf(FrameworkCommand.storeGet)).toBeLessThan(commands.indexOf(FrameworkCommand.storeSet));
    expect(host.fileJson(SETTINGS)).toMatchObject({ theme: "dark" });
  });
});

describe("saving", () => {
  async function loadedPage() {
    const hook = await startPage();
    await settle();
    host.calls.length = 0;
    return hook;
  }

  const writes = () =>
    host.calls
      .filter((c) => c.cmd === FrameworkCommand.storeSet || c.cmd === FrameworkCommand.storeSave)
      .map((c) => c.args.key ?? "save");

  test.each([
    { name: "the language", change: () => useAppStore.getState().setLanguage("es"), keys: ["language"] },
    { name: "the timing", change: () => useAppStore.getState().setAutoConvert(false), keys: ["autoConvert"] },
    { name: "the folder flag", change: () => useAppStore.getState().setAutoOpenFolder(false), keys: ["autoOpenFolder"] },
    { name: "the theme", change: () => useAppStore.getState().setTheme("light"), keys: ["theme"] },
    { name: "the sizes", change: () => useAppStore.getState().toggleSize(400), keys: ["selectedSizes"] },
    {
      name: "a custom size",
      change: () => useAppStore.getState().addCustomSize(2500),
      keys: ["selectedSizes", "customSizes"],
    },
  ])("a change of $name writes that key and saves", async ({ change, keys }) => {
    await loadedPage();
    act(change);
    await settle();
    // Each key is set and saved on its own.
    expect(
      writes()
        .filter((key) => key !== "save")
        .sort(),
    ).toEqual([...keys].sort());
    expect(host.callsOf(FrameworkCommand.storeSave).length).toBe(keys.length);
  });

  test.each([
    { name: "colour mode", change: () => useAppStore.getState().setColorProfileMode("convert_srgb") },
    { name: "untagged policy", change: () => useAppStore.getState().setUntaggedProfilePolicy("assign_srgb") },
    { name: "CMYK flag", change: () => useAppStore.getState().setSuppressCmykWarning(true) },
    { name: "untagged flag", change: () => useAppStore.getState().setSuppressUntaggedWarning(true) },
  ])("a change of the $name writes the four colour keys together and saves once", async ({ change }) => {
    await loadedPage();
    act(change);
    await settle();
    expect(writes()).toEqual([
      "colorProfileMode",
      "untaggedProfilePolicy",
      "suppressCmykWarning",
      "suppressUntaggedWarning",
      "save",
    ]);
  });

  test("values that are not persisted write nothing", async () => {
    await loadedPage();
    act(() => {
      const s = useAppStore.getState();
      s.setOutputFormat("webp");
      s.setQuality(40);
      s.setHelpMode(true);
      s.setProcessing({ done: 2 });
    });
    await settle();
    expect(writes()).toEqual([]);
  });

  test("a failed save of the language is reported and stays reported", async () => {
    const { result } = await loadedPage();
    host.fail(FrameworkCommand.storeSave, "read-only file system (os error 30)");
    act(() => useAppStore.getState().setLanguage("fr"));
    await waitFor(() => expect(result.current.settingsSaveFailed).toBe(true));
    host.handle(FrameworkCommand.storeSave, () => null);
    act(() => useAppStore.getState().setLanguage("ja"));
    await settle();
    expect(result.current.settingsSaveFailed).toBe(true);
  });

  test("a failed set of the language is reported too", async () => {
    const { result } = await loadedPage();
    host.fail(FrameworkCommand.storeSet, "store closed");
    act(() => useAppStore.getState().setLanguage("de"));
    await waitFor(() => expect(result.current.settingsSaveFailed).toBe(true));
  });

  test("failed saves of the other values are not reported", async () => {
    const { result } = await loadedPage();
    host.fail(FrameworkCommand.storeSave, "disk full");
    act(() => {
      const s = useAppStore.getState();
      s.setTheme("dark");
      s.setAutoConvert(false);
      s.setSuppressCmykWarning(true);
    });
    await settle();
    expect(host.callsOf(FrameworkCommand.storeSave).length).toBe(3);
    expect(result.current.settingsSaveFailed).toBe(false);
  });

  test("a failed language save right after loading is reported", async () => {
    host.fail(FrameworkCommand.storeSave, "read-only file system (os error 30)");
    const { result } = await startPage();
    await waitFor(() => expect(result.current.settingsSaveFailed).toBe(true));
  });
});
