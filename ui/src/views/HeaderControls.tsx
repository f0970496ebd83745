// The header's switches: theme, help mode and language.
import { useEffect } from "react";
import { isSupportedLanguage, languageOptions } from "../i18n/languages";
import { useTranslator } from "../i18n/translator";
import { useAppStore, type Theme } from "../state/appStore";
import { Choice } from "./common";

const DARK_SCHEME = "(prefers-color-scheme: dark)";

// Puts the class `dark` on the html element for the dark theme, and follows the system's
// colour scheme for any theme but the two fixed ones.
export function useAppliedTheme(theme: Theme) {
  useEffect(() => {
    const root = document.documentElement;
    if (theme === "dark" || theme === "light") {
      root.classList.toggle("dark", theme === "dark");
      return;
    }
    const scheme = window.matchMedia?.(DARK_SCHEME);
    const follow = () => root.classList.toggle("dark", scheme?.matches ?? false);
    follow();
    scheme?.addEventListener("change", follow);
    return () => scheme?.removeEventListener("change", follow);
  }, [theme]);
}

export function ThemeSwitch() {
  const { t } = useTranslator();
  const theme = useAppStore((s) => s.theme);
  const setTheme = useAppStore((s) => s.setTheme);
  const themes = [
    { value: "auto", label: t("automatic") },
    { value: "light", label: t("light") },
    { value: "dark", label: t("dark") },
  ];
  return (
    <div className="flex gap-1">
      {themes.map((option) => (
        <Choice key={option.value} active={theme === option.value} onClick={() => setTheme(option.value)} className="px-2 py-1 text-xs">
          {option.label}
        </Choice>
      ))}
    </div>
  );
}

export function HelpModeToggle() {
  const { t } = useTranslator();
  const helpMode = useAppStore((s) => s.helpMode);
  const setHelpMode = useAppStore((s) => s.setHelpMode);
  return (
    <button
      type="button"
      aria-pressed={helpMode}
      onClick={() => setHelpMode(!helpMode)}
      className={`flex items-center gap-1.5 rounded-full border px-3 py-1 text-xs ${
        helpMode
          ? "border-blue-600 bg-blue-600 text-white"
          : "border-gray-300 bg-white text-gray-800 dark:border-neutral-700 dark:bg-neutral-800 dark:text-gray-100"
      }`}
    >
      <span className="font-bold">?</span>
      <span>{t("help")}</span>
      <span aria-hidden="true" className={`size-2 rounded-full ${helpMode ? "bg-white" : "bg-gray-400"}`} />
    </button>
  );
}

export function LanguageSelector({ disabled }: { disabled: boolean }) {
  const { t } = useTranslator();
  const language = useAppStore((s) => s.language);
  const setLanguage = useAppStore((s) => s.setLanguage);
  return (
    <label className="flex items-center gap-1 text-xs">
      <span aria-hidden="true">🌐</span>
      <select
        aria-label={t("language")}
        title={t("language")}
        value={language}
        disabled={disabled}
        onChange={(e) => {
          if (isSupportedLanguage(e.target.value)) setLanguage(e.target.value);
        }}
        className="max-w-[150px] rounded-lg border border-gray-300 bg-white px-1 py-1 disabled:opacity-50 dark:border-neutral-700 dark:bg-neutral-800"
      >
        <option value="auto">{t("systemLanguage")}</option>
        {languageOptions.map((option) => (
          <option key={option.code} value={option.code} lang={option.code}>
            {option.label}
          </option>
        ))}
      </select>
    </label>
  );
}
