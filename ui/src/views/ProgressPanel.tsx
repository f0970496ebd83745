// The run's progress, its result, its errors and the stop button.
import { useEffect, useRef, useState, type Ref } from "react";
import { openOutputFolder, requestStop } from "../conversion/jobEvents";
import { failureText } from "../conversion/request";
import type { TextKey } from "../i18n/texts/en";
import { useTranslator, type Translate } from "../i18n/translator";
import { jobRuns, useAppStore, type Processing, type RunError } from "../state/appStore";
import { AlertBox, Card, FailureAlert, TechnicalDetails } from "./common";
import { elapsedSeconds, percentDone } from "./formatting";
import { usePacedText } from "./pacedText";

export const LISTED_ERRORS = 5;

function errorTextKey(error: RunError, withoutCode: TextKey): TextKey {
  return error.code ?? withoutCode;
}

function ErrorList({ errors, t }: { errors: RunError[]; t: Translate }) {
  const beyond = errors.length - LISTED_ERRORS;
  return (
    <AlertBox tone="error">
      <ul className="flex flex-col gap-2">
        {errors.slice(0, LISTED_ERRORS).map((error, index) => (
          <li key={index}>
            <p>
              {/* The page's own errors name no file: one without a code is a refused start,
                  not a picture of the run above that failed. A path may break anywhere, the
                  words of the message only between words. */}
              {error.file !== "" && <span className="break-all">{error.file}: </span>}
              {t(errorTextKey(error, error.file === "" ? "startError" : "conversionError"))}
            </p>
            <TechnicalDetails text={error.reason} />
          </li>
        ))}
      </ul>
      {beyond > 0 && <p className="mt-2">{t("moreErrors", { count: beyond })}</p>}
    </AlertBox>
  );
}

const FOLDER_SIGN = "📂";

// The label with its leading folder sign drawn, not taken from a font: not every system has an
// emoji font, and without one the sign would stand as an empty box.
export function FolderLabel({ text }: { text: string }) {
  if (!text.startsWith(FOLDER_SIGN)) return <>{text}</>;
  return (
    <>
      <svg aria-hidden="true" viewBox="0 0 24 24" className="size-4 text-amber-500" fill="currentColor">
        <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5h4.3l2 2h8.7A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5Z" />
      </svg>
      {text.slice(FOLDER_SIGN.length).trimStart()}
    </>
  );
}

type RunSummary = { counts: string; elapsed: string | null; errors: string | null };

// The first line of the card: the counts of the run or of its result, the time a finished run
// took and the number of errors.
function runSummary(p: Processing, isRunning: boolean, t: Translate): RunSummary {
  const counts = p.cancelled
    ? t("conversionCancelled", { done: p.done, total: p.total })
    : t("completed", { done: p.done, skipped: p.skipped });
  return {
    counts: isRunning ? counts + t("remaining", { count: p.total - p.done }) : counts,
    elapsed: !isRunning && p.elapsedMs > 0 ? t("elapsed", { seconds: elapsedSeconds(p.elapsedMs) }) : null,
    errors: p.errors.length > 0 ? t("errorCount", { count: p.errors.length }) : null,
  };
}

const summaryLine = ({ counts, elapsed, errors }: RunSummary) =>
  [counts, elapsed, errors].filter((part) => part !== null).join(" ");

// A run that starts below the fold (a short window, the advanced settings open) is brought into
// view with its stop button, also once the line of the current file has made the card taller.
function useInViewWhileRunning(isRunning: boolean, showsCurrentFile: boolean) {
  const card = useRef<HTMLElement>(null);
  useEffect(() => {
    if (isRunning) card.current?.scrollIntoView({ block: "nearest" });
  }, [isRunning, showsCurrentFile]);
  return card;
}

export function ProgressPanel({ stopButton }: { stopButton?: Ref<HTMLButtonElement> }) {
  const { t } = useTranslator();
  const p = useAppStore((s) => s.processing);
  const [folderError, setFolderError] = useState<string | null>(null);
  const [stopError, setStopError] = useState<string | null>(null);
  const isRunning = jobRuns(p.phase);
  const isCancelling = p.phase === "cancelling";
  const card = useInViewWhileRunning(isRunning, p.currentFile !== "");
  const summary = runSummary(p, isRunning, t);
  const reading = usePacedText(summaryLine(summary), isRunning ? "running" : "ended");
  // A stop error belongs to the run state it was shown in.
  const [runningBefore, setRunningBefore] = useState(isRunning);
  if (runningBefore !== isRunning) {
    setRunningBefore(isRunning);
    setStopError(null);
  }

  if (!isRunning && !p.cancelled && p.done === 0 && p.errors.length === 0) return null;

  const percent = percentDone(p.done, p.total);
  const firstError = p.errors[0];
  const stop = async () => {
    setStopError(null);
    setStopError(await requestStop());
  };
  const openFolder = async () => {
    setFolderError(null);
    try {
      await openOutputFolder(p.lastOutputDir);
    } catch (failure) {
      setFolderError(failureText(failure));
    }
  };

  return (
    <>
      <Card ref={card} className="flex flex-col gap-2">
        {/* The counts and the result are read out without breaking into what is being read, the
            counts of a run at a pace a listener can follow; the bar's value follows every file.
            The web view tells assistive technology of what is added to a live region, not of
            text that changes in it: each reading is a new element. */}
        <div role="status" className="sr-only">
          <p key={reading}>{reading}</p>
        </div>
        <div className="flex items-baseline gap-2 text-sm" data-testid="progress-summary">
          <p className="min-w-0 grow">
            {summary.counts}
            {summary.elapsed !== null && <span className="ml-1">{` ${summary.elapsed}`}</span>}
            {summary.errors !== null && <span className="ml-1 text-red-600 dark:text-red-400">{` ${summary.errors}`}</span>}
          </p>
          <span className="text-lg font-semibold tabular-nums" data-testid="progress-percent">
            {percent}%
          </span>
        </div>
        <div className="h-2.5 overflow-hidden rounded-full bg-gray-200 dark:bg-neutral-800">
          <div
            role="progressbar"
            aria-label={t("progress")}
            aria-valuenow={percent}
            aria-valuemin={0}
            aria-valuemax={100}
            className="h-full rounded-full bg-blue-600 shadow-[0_0_8px_rgba(37,99,235,0.6)] transition-[width]"
            style={{ width: `${percent}%` }}
          />
        </div>
        {isRunning && p.currentFile !== "" && (
          <p className="truncate text-xs text-gray-500 dark:text-gray-400">{t("currentFile", { file: p.currentFile })}</p>
        )}
        {isRunning && (
          <div className="flex items-center gap-2 text-xs">
            <div role="status" className="grow text-gray-500 dark:text-gray-400">
              <p key={p.phase}>{isCancelling ? t("cancelWait") : t("cancelHint")}</p>
            </div>
            <button
              ref={stopButton}
              type="button"
              disabled={isCancelling}
              onClick={stop}
              className="rounded-lg border border-red-500 px-3 py-1 text-red-600 hover:bg-red-50 disabled:opacity-60 dark:text-red-400 dark:hover:bg-red-950"
            >
              {isCancelling ? t("cancellingConversion") : t("cancelConversion")}
            </button>
          </div>
        )}
        {stopError !== null && <FailureAlert message={t("cancelError")} details={stopError} />}
        {!isRunning && p.done > 0 && p.lastOutputDir !== "" && (
          <div className="flex items-center gap-2 text-xs">
            <p className="min-w-0 grow truncate" title={p.lastOutputDir}>
              {t("outputDir", { path: p.lastOutputDir })}
            </p>
            <button
              type="button"
              onClick={openFolder}
              aria-label={t("openFolder")}
              className="inline-flex shrink-0 items-center gap-1 rounded-lg border border-gray-300 px-2 py-1 hover:border-blue-400 dark:border-neutral-700"
            >
              <FolderLabel text={t("openFolder")} />
            </button>
          </div>
        )}
        {folderError !== null && <FailureAlert message={t("folderError")} details={folderError} />}
      </Card>
      {!isRunning && p.done === 0 && firstError && (
        <FailureAlert message={t(errorTextKey(firstError, "startError"))} details={firstError.reason} />
      )}
      {!isRunning && p.done > 0 && p.errors.length > 0 && <ErrorList errors={p.errors} t={t} />}
      {!isRunning && p.adobeRgbCount > 0 && (
        <AlertBox tone="warning" quiet>
          {t("adobeWarning")}
        </AlertBox>
      )}
    </>
  );
}
