// The header's switches: theme, help mode and language.
import { useLayoutEffect } from "react";
import { isSupportedLanguage, languageOptions } from "../i18n/languages";
import { useTranslator } from "../i18n/translator";
import { useAppStore, type Theme } from "../state/appStore";
import { Choice } from "./common";

const DARK_SCHEME = "(prefers-color-scheme: dark)";

const SWITCHING_CLASS = "theme-switching";

// Switches the html element's class `dark` with colour transitions held off, so that every
// surface takes its new colours in the same frame instead of controls fading in after the cards.
function showDark(on: boolean) {
  const root = document.documentElement;
  if (root.classList.contains("dark") === on) return;
  root.classList.add(SWITCHING_CLASS);
  root.classList.toggle("dark", on);
  void getComputedStyle(root).color; // the styles are computed now, while transitions are off
  requestAnimationFrame(() => root.classList.remove(SWITCHING_CLASS));
}

// Puts the class `dark` on the html element for the dark theme, and follows the system's
// colour scheme for any theme but the two fixed ones. Applied before the browser paints, so
// the switch's own buttons and the page change together.
export function useAppliedTheme(theme: Theme) {
  useLayoutEffect(() => {
    if (theme === "dark" || theme === "light") {
      showDark(theme === "dark");
      return;
    }
    const scheme = window.matchMedia?.(DARK_SCHEME);
    const follow = () => showDark(scheme?.matches ?? false);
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
        <Choice
          key={option.value}
          active={theme === option.value}
          onClick={() => setTheme(option.value)}
          className="px-2 py-1 text-xs"
        >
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

// Drawn rather than taken from a font: not every system has a font with the globe sign.
function GlobeSign() {
  return (
    <svg
      aria-hidden="true"
      viewBox="0 0 24 24"
      className="size-4 shrink-0 text-gray-500 dark:text-gray-400"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
    >
      <circle cx="12" cy="12" r="9" />
      <path
        d="M3 12h18M12 3c2.5 2.7 3.8 5.7 3.8 9s-1.3 6.3-3.8 9c-2.5-2.7-3.8-5.7-3.8-9s1.3-6.3 3.8-9Z"
        strokeLinejoin="round"
      />
    </svg>
  );
}

export function LanguageSelector({ disabled }: { disabled: boolean }) {
  const { t } = useTranslator();
  const language = useAppStore((s) => s.language);
  const setLanguage = useAppStore((s) => s.setLanguage);
  return (
    <label className="flex items-center gap-1 text-xs">
      <GlobeSign />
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
