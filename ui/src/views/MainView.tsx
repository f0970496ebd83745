// The page's root: the layout, the settings' loading and saving, the job events, the automatic
// start of dropped files, the colour question and the one-time fit of the window.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { setWindowSize } from "../bridge/client";
import { autoStartDecision } from "../conversion/autoStart";
import { listenToJobEvents } from "../conversion/jobEvents";
import { startConversion, type AskColorDecision } from "../conversion/startConversion";
import { useDocumentLanguage, useTranslator } from "../i18n/translator";
import { useAppStore } from "../state/appStore";
import { useSettingsPersistence } from "../state/settingsPersistence";
import { AboutDialog } from "./AboutDialog";
import { COLOR_EXAMPLES, ColorProfileDialog, type ColorQuestion } from "./ColorProfileDialog";
import { ConversionBar } from "./ConversionBar";
import { AlertBox, Card, cardClass } from "./common";
import { DropZone } from "./DropZone";
import { fittedWindowHeight, WINDOW_WIDTH } from "./formatting";
import { followHeldKeys, followKeysDownAtFocus } from "./handOver";
import { HelpModeToggle, LanguageSelector, ThemeSwitch, useAppliedTheme } from "./HeaderControls";
import { ProgressPanel } from "./ProgressPanel";
import { useRunFocus } from "./runFocus";
import { AdvancedSettings } from "./settings/AdvancedSettings";
import { FormatSelector } from "./settings/FormatSelector";
import { SizeSelector } from "./settings/SizeSelector";
import { useHostSubscription } from "./useHostSubscription";

export const WINDOW_FIT_DELAY_MS = 100;

const reportJobEventsUnavailable = (failure: unknown) => console.error("job events unavailable:", failure);
const reportFocusEventsUnavailable = (failure: unknown) => console.error("focus events unavailable:", failure);

// The height of what the page shows: its column and the margin around it. The document's own
// scroll height is never below the window's height, so it could only ever grow the window.
function contentHeight(page: HTMLElement, column: HTMLElement): number {
  const margin = getComputedStyle(page);
  return Math.ceil(column.getBoundingClientRect().height + parseFloat(margin.paddingTop) + parseFloat(margin.paddingBottom));
}

// Fits the window once the saved settings have been applied: before that the page may still
// speak another language and have another height.
function useWindowFit(page: RefObject<HTMLElement | null>, column: RefObject<HTMLElement | null>, settingsLoaded: boolean) {
  useEffect(() => {
    if (!settingsLoaded) return;
    const timer = setTimeout(() => {
      if (!page.current || !column.current) return;
      const height = fittedWindowHeight(contentHeight(page.current, column.current));
      setWindowSize(WINDOW_WIDTH, height).catch(() => {});
    }, WINDOW_FIT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [page, column, settingsLoaded]);
}

// The start of a conversion and the colour question it may open.
function useConversionStart() {
  const [question, setQuestion] = useState<ColorQuestion | null>(null);

  const askColorDecision = useCallback<AskColorDecision>(
    (kind, paths) =>
      new Promise((resolve) => {
        setQuestion({
          kind,
          count: paths.length,
          examples: paths.slice(0, COLOR_EXAMPLES),
          answer: (answer) => {
            setQuestion(null);
            resolve(answer);
          },
        });
      }),
    [],
  );
  const start = useCallback((files: string[]) => startConversion(files, askColorDecision), [askColorDecision]);
  return { question, start };
}

function useAutomaticStart(conversion: ReturnType<typeof useConversionStart>) {
  const dropped = useAppStore((s) => s.droppedFiles);
  const autoConvert = useAppStore((s) => s.autoConvert);
  const phase = useAppStore((s) => s.processing.phase);
  const lastAutoConverted = useRef<string[] | null>(null);
  const { start } = conversion;

  useEffect(() => {
    const decision = autoStartDecision({
      dropped,
      lastAutoConverted: lastAutoConverted.current,
      autoConvert,
      // The store's phase, not the rendered one: a start may have begun since this render.
      phase: useAppStore.getState().processing.phase,
    });
    if (decision === "forget") lastAutoConverted.current = null;
    if (decision !== "start") return;
    lastAutoConverted.current = dropped;
    void start(dropped);
  }, [dropped, autoConvert, phase, start]);
}

function Header({ settingsLoaded }: { settingsLoaded: boolean }) {
  return (
    <header className={`${cardClass} flex flex-wrap items-center gap-3`}>
      <div className="flex items-baseline gap-2" data-testid="product">
        <span className="font-bold">Tosvik</span>
        <span className="text-xs text-gray-500 dark:text-gray-400">v{__APP_VERSION__}</span>
      </div>
      <div className="ml-auto flex flex-wrap items-center gap-2">
        <ThemeSwitch />
        <HelpModeToggle />
        <LanguageSelector disabled={!settingsLoaded} />
      </div>
    </header>
  );
}

export default function MainView() {
  const { settingsLoaded, settingsSaveFailed } = useSettingsPersistence();
  useDocumentLanguage(settingsLoaded);
  const { t } = useTranslator();
  useAppliedTheme(useAppStore((s) => s.theme));
  useHostSubscription(listenToJobEvents, reportJobEventsUnavailable);
  useEffect(() => followHeldKeys(window), []);
  useHostSubscription(followKeysDownAtFocus, reportFocusEventsUnavailable);
  const page = useRef<HTMLElement>(null);
  const column = useRef<HTMLDivElement>(null);
  useWindowFit(page, column, settingsLoaded);
  const conversion = useConversionStart();
  useAutomaticStart(conversion);
  const [aboutOpen, setAboutOpen] = useState(false);
  // An open overlay holds the keyboard: what lies below it cannot be reached.
  const questionOpen = conversion.question !== null;
  const runFocus = useRunFocus(
    column,
    useAppStore((s) => s.processing.phase),
    questionOpen,
  );

  return (
    <main ref={page} className="min-h-screen bg-gray-100 p-4 text-gray-900 dark:bg-neutral-950 dark:text-gray-100">
      <div ref={column} inert={aboutOpen || questionOpen} className="mx-auto flex max-w-[720px] flex-col gap-3">
        <Header settingsLoaded={settingsLoaded} />
        {settingsSaveFailed && <AlertBox tone="warning">{t("settingsSaveError")}</AlertBox>}
        <Card className="grid grid-cols-1 gap-4 min-[680px]:grid-cols-2">
          <SizeSelector />
          <div className="flex flex-col gap-4">
            <FormatSelector />
            <AdvancedSettings />
          </div>
        </Card>
        <ConversionBar
          startButton={runFocus.start}
          onStart={() => void conversion.start(useAppStore.getState().droppedFiles)}
        />
        <DropZone />
        <ProgressPanel stopButton={runFocus.stop} />
        <button
          type="button"
          onClick={() => setAboutOpen(true)}
          className="self-start text-xs text-gray-600 underline hover:text-gray-800 dark:text-gray-400 dark:hover:text-gray-200"
        >
          {t("infoLicense")}
        </button>
      </div>
      {aboutOpen && (
        <div inert={questionOpen}>
          <AboutDialog onClose={() => setAboutOpen(false)} />
        </div>
      )}
      {conversion.question && <ColorProfileDialog question={conversion.question} />}
    </main>
  );
}
