// The page's seven languages, the language setting and how "auto" picks one of them.

export const languageOptions = [
  { code: "ja", label: "日本語" },
  { code: "en", label: "English" },
  { code: "zh-CN", label: "简体中文" },
  { code: "es", label: "Español" },
  { code: "pt-BR", label: "Português (Brasil)" },
  { code: "de", label: "Deutsch" },
  { code: "fr", label: "Français" },
] as const;

export type LanguageCode = (typeof languageOptions)[number]["code"];
export type LanguageSetting = "auto" | LanguageCode;

const languageCodes: readonly string[] = languageOptions.map((option) => option.code);

export function isSupportedLanguage(value: unknown): value is LanguageSetting {
  return typeof value === "string" && (value === "auto" || languageCodes.includes(value));
}

function hasSubtag(entry: string, subtags: string[]): boolean {
  return entry
    .split("-")
    .slice(1)
    .some((subtag) => subtags.includes(subtag));
}

// The locale one entry of the browser's list stands for, or null when the page does not speak it.
function localeOfPreferredLanguage(preferred: string): LanguageCode | null {
  const entry = preferred.toLowerCase().replaceAll("_", "-");
  const primary = entry.split("-")[0];
  switch (primary) {
    case "zh":
      if (entry.includes("hans")) return "zh-CN";
      // Traditional script: no table for it, so a later entry decides.
      if (entry.includes("hant") || hasSubtag(entry, ["tw", "hk", "mo"])) return null;
      return entry === "zh" || hasSubtag(entry, ["cn", "sg"]) ? "zh-CN" : null;
    case "pt":
      return "pt-BR";
    case "ja":
    case "en":
    case "es":
    case "de":
    case "fr":
      return primary;
    default:
      return null;
  }
}

export function resolveLocale(setting: LanguageSetting, preferredLanguages: readonly string[]): LanguageCode {
  if (setting !== "auto") return setting;
  for (const preferred of preferredLanguages) {
    const locale = localeOfPreferredLanguage(preferred);
    if (locale) return locale;
  }
  return "en";
}
