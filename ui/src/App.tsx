import { useDocumentLanguage, useTranslator } from "./i18n/translator";
import { useSettingsPersistence } from "./state/settingsPersistence";

export default function App() {
  const { settingsLoaded } = useSettingsPersistence();
  useDocumentLanguage(settingsLoaded);
  const { t } = useTranslator();
  return (
    <main className="min-h-screen bg-gray-100 p-4 text-gray-900 dark:bg-neutral-950 dark:text-gray-100">
      <div className="mx-auto flex max-w-[720px] flex-col gap-3">
        <header className="flex items-baseline gap-2 rounded-xl border border-gray-200 bg-white p-4 shadow-sm dark:border-neutral-800 dark:bg-neutral-900">
          <span className="font-bold">Tosvik</span>
          <span className="text-xs text-gray-500">v{__APP_VERSION__}</span>
        </header>
        <section className="flex min-h-[210px] items-center justify-center rounded-xl border-2 border-dashed border-blue-400 text-gray-600 dark:text-gray-300">
          {t("dropHere")}
        </section>
      </div>
    </main>
  );
}
