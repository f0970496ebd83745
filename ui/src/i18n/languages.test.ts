import { describe, expect, test } from "vitest";
import { isSupportedLanguage, resolveLocale } from "./languages";

describe("resolveLocale", () => {
  test.each([
    { preferred: ["zh-TW", "ja-JP"], locale: "ja" },
    { preferred: ["zh-Hant-HK"], locale: "en" },
    { preferred: ["zh_SG"], locale: "zh-CN" },
    { preferred: ["zh-Hans-TW"], locale: "zh-CN" },
    { preferred: ["zh"], locale: "zh-CN" },
    { preferred: ["zh-CN"], locale: "zh-CN" },
    { preferred: ["ZH-MO", "fr-CA"], locale: "fr" },
    { preferred: ["zh-yue", "es-MX"], locale: "es" },
    { preferred: ["zh-twn", "de"], locale: "de" },
    { preferred: ["pt-PT"], locale: "pt-BR" },
    { preferred: ["pt"], locale: "pt-BR" },
    { preferred: ["ko-KR", "de-AT"], locale: "de" },
    { preferred: ["en-GB", "ja"], locale: "en" },
    { preferred: ["JA_jp"], locale: "ja" },
    { preferred: ["it", "nl"], locale: "en" },
    { preferred: [], locale: "en" },
  ])("auto with $preferred gives $locale", ({ preferred, locale }) => {
    expect(resolveLocale("auto", preferred)).toBe(locale);
  });

  test("a chosen language wins over the browser's list", () => {
    expect(resolveLocale("fr", ["ja-JP"])).toBe("fr");
    expect(resolveLocale("zh-CN", [])).toBe("zh-CN");
  });
});

test.each([
  { value: "auto", supported: true },
  { value: "pt-BR", supported: true },
  { value: "zh-CN", supported: true },
  { value: "it", supported: false },
  { value: "pt", supported: false },
  { value: "JA", supported: false },
  { value: "", supported: false },
  { value: null, supported: false },
  { value: ["ja"], supported: false },
])("isSupportedLanguage($value) is $supported", ({ value, supported }) => {
  expect(isSupportedLanguage(value)).toBe(supported);
});
