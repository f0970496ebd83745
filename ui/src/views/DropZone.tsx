// The drop area: the window's drag-and-drop events, the expansion of dropped folders and what
// the user holds.
import { useCallback, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { onDragDrop, type DragDropEvent } from "../bridge/client";
import { holdDroppedPaths } from "../conversion/droppedFiles";
import { failureText } from "../conversion/request";
import { useTranslator } from "../i18n/translator";
import { jobRuns, useAppStore } from "../state/appStore";
import { FailureAlert } from "./common";
import { useHostSubscription } from "./useHostSubscription";

type DropError = { key: "loadError" | "dropError"; reason: string };

function DownloadSign() {
  return (
    <svg
      aria-hidden="true"
      viewBox="0 0 24 24"
      className="size-10 text-blue-500"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
    >
      <path d="M12 3v11m0 0-4-4m4 4 4-4" strokeLinecap="round" strokeLinejoin="round" />
      <path d="M4 14v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4" strokeLinecap="round" />
    </svg>
  );
}

export function DropZone() {
  const { t } = useTranslator();
  const [dragging, setDragging] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<DropError | null>(null);
  const s = useAppStore(
    useShallow((state) => ({
      fileCount: state.droppedFiles.length,
      heicSkipped: state.heicSkipped,
      isRunning: jobRuns(state.processing.phase),
    })),
  );

  const subscribe = useCallback(() => {
    const expandDrop = async (paths: string[]) => {
      setLoading(true);
      setError(null);
      try {
        await holdDroppedPaths(paths);
      } catch (failure) {
        setError({ key: "loadError", reason: failureText(failure) });
      } finally {
        setLoading(false);
      }
    };
    const handle = (event: DragDropEvent) => {
      if (event.type === "enter" || event.type === "over") setDragging(true);
      else if (event.type === "leave") setDragging(false);
      else {
        setDragging(false);
        void expandDrop(event.paths);
      }
    };
    return onDragDrop(handle);
  }, []);
  const showDropError = useCallback((failure: unknown) => setError({ key: "dropError", reason: failureText(failure) }), []);
  useHostSubscription(subscribe, showDropError);

  const clear = () => {
    const store = useAppStore.getState();
    store.setDroppedFiles([]);
    store.setHeicSkipped(0);
  };
  const prompt = loading ? t("loading") : dragging ? t("releaseHere") : t("dropHere");

  return (
    <div className="flex flex-col gap-2">
      <section
        data-testid="drop-zone"
        className={`flex min-h-[210px] flex-col items-center justify-center gap-2 rounded-xl border-2 border-dashed border-blue-400 p-4 transition-colors ${
          dragging ? "bg-blue-50 shadow-[0_0_16px_rgba(59,130,246,0.45)] dark:bg-blue-950" : "bg-white dark:bg-neutral-900"
        }`}
      >
        {s.fileCount === 0 && !s.isRunning ? (
          <div className="pointer-events-none flex flex-col items-center gap-2 text-center text-gray-600 dark:text-gray-300">
            <DownloadSign />
            <p className="text-base font-medium">{prompt}</p>
            <p className="text-xs text-gray-500 dark:text-gray-400">JPEG / PNG / TIFF / WebP / AVIF / HEIC / HEIF</p>
          </div>
        ) : (
          <div className="flex items-center gap-3">
            <p className="text-base font-medium">{t("selectedFiles", { count: s.fileCount })}</p>
            <button
              type="button"
              onClick={clear}
              className="rounded-lg border border-gray-300 px-2 py-0.5 text-xs hover:border-blue-400 dark:border-neutral-700"
            >
              {t("clear")}
            </button>
          </div>
        )}
      </section>
      {error && <FailureAlert message={t(error.key)} details={error.reason} />}
      {s.heicSkipped > 0 && (
        <p className="text-sm text-amber-700 dark:text-amber-400">{t("heicSkipped", { count: s.heicSkipped })}</p>
      )}
    </div>
  );
}
