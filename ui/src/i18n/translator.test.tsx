// @vitest-environment jsdom
import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { FakeHost } from "../bridge/fakeHost";
import { useAppStore } from "../state/appStore";
import { languageOptions } from "./languages";
import { currentTranslator, dictionaries, makeTranslator, useDocumentLanguage, useTranslator } from "./translator";

const placeholdersOf = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

function setBrowserLanguages(languages: string[]) {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
  window.dispatchEvent(new Event("languagechange"));
}

beforeEach(() => {
  useAppStore.setState(useAppStore.getInitialState(), true);
});

afterEach(() => {
  vi.restoreAllMocks();
  FakeHost.uninstall();
});

describe("the text tables", () => {
  test("there is one table per language of the selector", () => {
    expect(Object.keys(dictionaries)).toEqual(languageOptions.map((option) => option.code));
  });

  test("every table has the English keys in the English order and the same placeholders", () => {
    const english = dictionaries.en;
    expect(Object.keys(english)).toHaveLength(120);
    for (const [code, table] of Object.entries(dictionaries)) {
      expect(Object.keys(table), code).toEqual(Object.keys(english));
      for (const [key, text] of Object.entries(table)) {
        expect(placeholdersOf(text), `${code}.${key}`).toEqual(placeholdersOf(english[key as keyof typeof english]));
        expect(text.trim(), `${code}.${key}`).not.toBe("");
      }
    }
  });

  test("texts that begin with a space or break lines do so in every language", () => {
    for (const table of Object.values(dictionaries)) {
      expect(table.remaining.startsWith(" / ")).toBe(true);
      expect(table.examples.startsWith("\n\n")).toBe(true);
      expect(table.examples.endsWith("\n{files}")).toBe(true);
    }
  });
});

describe("makeTranslator", () => {
  test.each([
    { locale: "en", text: "Completed: 1,234 / Skipped: 0" },
    { locale: "ja", text: "完了 1,234 枚 / スキップ 0 枚" },
    { locale: "de", text: "Fertig: 1.234 / Übersprungen: 0" },
    { locale: "pt-BR", text: "Concluídas: 1.234 / Ignoradas: 0" },
  ])("numbers follow the $locale number format", ({ locale, text }) => {
    expect(makeTranslator(locale)("completed", { done: 1234, skipped: 0 })).toBe(text);
  });

  test.each([
    { locale: "en", seconds: "1.5" },
    { locale: "ja", seconds: "1.5" },
    { locale: "de", seconds: "1,5" },
    { locale: "fr", seconds: "1,5" },
  ])("the decimal mark of seconds in $locale", ({ locale, seconds }) => {
    expect(makeTranslator(locale)("elapsed", { seconds: 1.5 })).toContain(seconds);
  });

  test("at most three fraction digits", () => {
    expect(makeTranslator("en")("elapsed", { seconds: 1.23456 })).toBe("Elapsed: 1.235 s");
  });

  test("a placeholder without a value stays as it is", () => {
    const t = makeTranslator("en");
    expect(t("conflicts", { count: 3 })).toBe("Existing output files: 3. Overwrite them?{examples}");
    expect(t("conflicts")).toBe("Existing output files: {count}. Overwrite them?{examples}");
    expect(t("conflicts", { count: 3, examples: undefined })).toContain("{examples}");
  });

  test("texts are put in unchanged, also when they look like placeholders", () => {
    const t = makeTranslator("en");
    expect(t("conflicts", { count: 2, examples: t("examples", { files: "a/{count}.jpg\nb.jpg" }) })).toBe(
      "Existing output files: 2. Overwrite them?\n\nExamples:\na/{count}.jpg\nb.jpg",
    );
    expect(t("currentFile", { file: "$&.jpg" })).toBe("Processing: $&.jpg");
  });

  test("values with no placeholder of their name are ignored", () => {
    expect(makeTranslator("en")("idle", { count: 1 })).toBe("Ready");
  });

  test("a locale without a table falls back to English", () => {
    expect(makeTranslator("it")("cancel")).toBe("Cancel");
  });

  test("the translator of a locale is built once", () => {
    expect(makeTranslator("de")).toBe(makeTranslator("de"));
  });
});

describe("following the language setting", () => {
  test("currentTranslator reads the setting and the browser's languages at the call", () => {
    setBrowserLanguages(["fr-FR"]);
    expect(currentTranslator()("cancel")).toBe("Annuler");
    useAppStore.getState().setLanguage("ja");
    expect(currentTranslator()("cancel")).toBe("キャンセル");
  });

  test("useTranslator follows the setting and, on auto, the browser's language changes", () => {
    setBrowserLanguages(["de-DE"]);
    const { result } = renderHook(() => useTranslator());
    expect(result.current.locale).toBe("de");
    act(() => setBrowserLanguages(["es-419"]));
    expect(result.current.locale).toBe("es");
    expect(result.current.t("cancel")).toBe("Cancelar");
    act(() => useAppStore.getState().setLanguage("zh-CN"));
    expect(result.current.t("cancel")).toBe("取消");
    act(() => setBrowserLanguages(["en-US"]));
    expect(result.current.locale).toBe("zh-CN");
  });

  test("the document's language follows the locale, and the back end hears of it once settings are loaded", async () => {
    const host = new FakeHost().handle("set_menu_language", () => null).install();
    setBrowserLanguages(["pt-PT"]);
    document.documentElement.lang = "ja";
    const { rerender } = renderHook(({ loaded }) => useDocumentLanguage(loaded), { initialProps: { loaded: false } });
    expect(document.documentElement.lang).toBe("pt-BR");
    act(() => useAppStore.getState().setLanguage("fr"));
    expect(document.documentElement.lang).toBe("fr");
    expect(host.callsOf("set_menu_language")).toEqual([]);
    rerender({ loaded: true });
    act(() => useAppStore.getState().setLanguage("de"));
    await waitFor(() => expect(host.callsOf("set_menu_language")).toEqual([{ locale: "fr" }, { locale: "de" }]));
  });

  test("a refused language notice is logged and otherwise ignored", async () => {
    new FakeHost().fail("set_menu_language", "invalid args").install();
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    renderHook(() => useDocumentLanguage(true));
    await waitFor(() => expect(logged).toHaveBeenCalledWith("set_menu_language failed:", "invalid args"));
  });
});
