// The ten values the page keeps in settings.json: what is taken back at start, and the writers
// that store each change once loading has ended.
import { useCallback, useEffect, useRef, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { invoke, loadSettingsStore, type SettingsStore } from "../bridge/client";
import { isSupportedLanguage } from "../i18n/languages";
import { useAppStore, type AppState, type AppValues } from "./appStore";

const isBoolean = (value: unknown): value is boolean => typeof value === "boolean";
const isNonEmptyText = (value: unknown): value is string => typeof value === "string" && value !== "";
const isSizeList = (value: unknown): value is number[] =>
  Array.isArray(value) && value.every((item) => typeof item === "number" && Number.isFinite(item));

// One persisted value: its key, and how it is read back and applied when it passes its test.
const persisted = <K extends keyof AppValues>(
  key: K,
  accepts: (value: unknown) => value is AppValues[K],
  apply: (state: AppState, value: AppValues[K]) => void,
) => ({
  key,
  async read(store: SettingsStore) {
    const value = await store.get(key);
    if (accepts(value)) apply(useAppStore.getState(), value);
  },
});

// In the order they are read. A value of the wrong kind fails its test as well, so a file
// edited by hand cannot put a text where the page expects a list or a flag. Texts other than
// the known ones are taken for the theme and the two colour settings.
const persistedSettings = [
  persisted("autoConvert", isBoolean, (s, v) => s.setAutoConvert(v)),
  persisted("autoOpenFolder", isBoolean, (s, v) => s.setAutoOpenFolder(v)),
  persisted("language", isSupportedLanguage, (s, v) => s.setLanguage(v)),
  persisted("theme", isNonEmptyText, (s, v) => s.setTheme(v)),
  persisted("customSizes", isSizeList, (s, v) => s.setCustomSizes(v)),
  persisted(
    "selectedSizes",
    (v): v is number[] => isSizeList(v) && v.length > 0,
    (s, v) => s.setSelectedSizes(v),
  ),
  persisted("colorProfileMode", isNonEmptyText, (s, v) => s.setColorProfileMode(v)),
  persisted("untaggedProfilePolicy", isNonEmptyText, (s, v) => s.setUntaggedProfilePolicy(v)),
  persisted("suppressCmykWarning", isBoolean, (s, v) => s.setSuppressCmykWarning(v)),
  persisted("suppressUntaggedWarning", isBoolean, (s, v) => s.setSuppressUntaggedWarning(v)),
] as const;

type PersistedKey = (typeof persistedSettings)[number]["key"];

const pickValues = (state: AppState, keys: readonly PersistedKey[]): Partial<AppValues> =>
  Object.fromEntries(keys.map((key) => [key, state[key]]));

// Opens settings.json and applies every stored value that passes its test. Answers the open
// store, or null when the file's path or the store could not be had; a failure while reading
// keeps the values read before it and leaves the rest at their defaults.
async function loadPersistedSettings(): Promise<SettingsStore | null> {
  let store: SettingsStore;
  try {
    const path = await invoke("get_settings_path");
    if (typeof path !== "string") return null;
    store = await loadSettingsStore(path);
  } catch {
    return null;
  }
  try {
    for (const setting of persistedSettings) await setting.read(store);
  } catch {
    // The values not yet read keep their defaults; the writers store those.
  }
  return store;
}

async function saveSettings(store: SettingsStore, values: Partial<AppValues>): Promise<boolean> {
  try {
    for (const [key, value] of Object.entries(values)) await store.set(key, value);
    await store.save();
    return true;
  } catch {
    return false;
  }
}

// Writes the values of the keys, in their order, when the store appears and whenever one of
// them changes: the shallow selection keeps its identity while every value keeps its own.
function useWriter(store: SettingsStore | null, keys: readonly PersistedKey[], onFailure?: () => void) {
  const values = useAppStore(useShallow((state) => pickValues(state, keys)));
  useEffect(() => {
    if (!store) return;
    void saveSettings(store, values).then((saved) => {
      if (!saved) onFailure?.();
    });
  }, [store, values, onFailure]);
}

// `settingsLoaded` turns true once, after every stored value that passed its test is in the store.
export type SettingsPersistence = { settingsLoaded: boolean; settingsSaveFailed: boolean };

// Loads the settings once when the calling view mounts, then writes every change. The colour
// settings and the two question flags are written together, the others each on its own; only
// a failure to save the language is reported.
export function useSettingsPersistence(): SettingsPersistence {
  const [store, setStore] = useState<SettingsStore | null>(null);
  const [settingsLoaded, setSettingsLoaded] = useState(false);
  const [settingsSaveFailed, setSettingsSaveFailed] = useState(false);
  const loading = useRef(false);

  useEffect(() => {
    if (loading.current) return;
    loading.current = true;
    void loadPersistedSettings().then((opened) => {
      setStore(opened);
      setSettingsLoaded(true);
    });
  }, []);

  const writable = settingsLoaded ? store : null;
  const reportLanguageSaveFailed = useCallback(() => setSettingsSaveFailed(true), []);
  useWriter(writable, ["language"], reportLanguageSaveFailed);
  useWriter(writable, ["autoConvert"]);
  useWriter(writable, ["autoOpenFolder"]);
  useWriter(writable, ["theme"]);
  useWriter(writable, ["selectedSizes"]);
  useWriter(writable, ["customSizes"]);
  useWriter(writable, ["colorProfileMode", "untaggedProfilePolicy", "suppressCmykWarning", "suppressUntaggedWarning"]);

  return { settingsLoaded, settingsSaveFailed };
}
