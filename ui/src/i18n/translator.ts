// The translator of each locale, and the hooks that follow the language setting.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { invoke } from "../bridge/client";
import { useAppStore } from "../state/appStore";
import { resolveLocale, type LanguageCode, type LanguageSetting } from "./languages";
import { de } from "./texts/de";
import { en, type TextKey, type TextTable } from "./texts/en";
import { es } from "./texts/es";
import { fr } from "./texts/fr";
import { ja } from "./texts/ja";
import { ptBR } from "./texts/pt-BR";
import { zhCN } from "./texts/zh-CN";

export const dictionaries: Record<LanguageCode, TextTable> = {
  ja,
  en,
  "zh-CN": zhCN,
  es,
  "pt-BR": ptBR,
  de,
  fr,
};

export type TextValues = Record<string, unknown>;
export type Translate = (key: TextKey, values?: TextValues) => string;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const translators = new Map<string, Translate>();

function buildTranslator(locale: string): Translate {
  const table: Partial<TextTable> = dictionaries[locale as LanguageCode] ?? {};
  const numbers = new Intl.NumberFormat(locale, { maximumFractionDigits: 3 });
  return (key, values) => {
    const text = table[key] ?? en[key];
    if (!values) return text;
    return text.replace(PLACEHOLDER, (placeholder, name: string) => {
      if (!Object.hasOwn(values, name) || values[name] === undefined) return placeholder;
      const value = values[name];
      return typeof value === "number" ? numbers.format(value) : String(value);
    });
  };
}

// One translator per locale, built at its first use and kept.
export function makeTranslator(locale: string): Translate {
  let translate = translators.get(locale);
  if (!translate) translators.set(locale, (translate = buildTranslator(locale)));
  return translate;
}

function browserLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  if (navigator.languages?.length) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}

// For code outside rendering: the translator of the store's language at the moment of the call.
export function currentTranslator(): Translate {
  return makeTranslator(resolveLocale(useAppStore.getState().language, browserLanguages()));
}

function subscribeToLanguageChanges(onChange: () => void): () => void {
  window.addEventListener("languagechange", onChange);
  return () => window.removeEventListener("languagechange", onChange);
}

// A text snapshot, so that an unchanged list does not re-render.
const languagesSnapshot = () => browserLanguages().join("\n");

export function useLocale(): LanguageCode {
  const setting: LanguageSetting = useAppStore((s) => s.language);
  const languages = useSyncExternalStore(subscribeToLanguageChanges, languagesSnapshot, languagesSnapshot);
  return resolveLocale(setting, languages ? languages.split("\n") : []);
}

export function useTranslator(): { t: Translate; locale: LanguageCode } {
  const locale = useLocale();
  return useMemo(() => ({ t: makeTranslator(locale), locale }), [locale]);
}

// Keeps the document's language in step with the page's, and tells the back end once the
// settings are loaded and at every change after that.
export function useDocumentLanguage(settingsLoaded: boolean): void {
  const locale = useLocale();
  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);
  useEffect(() => {
    if (!settingsLoaded) return;
    invoke("set_menu_language", { locale }).catch((error: unknown) => {
      console.error("set_menu_language failed:", error);
    });
  }, [settingsLoaded, locale]);
}
