// The conversion timing, the open-when-done switch and the start button.
import type { Ref } from "react";
import { useShallow } from "zustand/react/shallow";
import { useTranslator } from "../i18n/translator";
import { jobRuns, useAppStore, type RunPhase } from "../state/appStore";
import { Card, Choice } from "./common";

export type StartConditions = {
  autoConvert: boolean;
  fileCount: number;
  formatOnly: boolean;
  sizeCount: number;
  phase: RunPhase;
};

export function canStartManually(c: StartConditions): boolean {
  return !c.autoConvert && c.fileCount > 0 && (c.formatOnly || c.sizeCount > 0) && c.phase === "idle";
}

export function ConversionBar({ onStart, startButton }: { onStart: () => void; startButton?: Ref<HTMLButtonElement> }) {
  const { t } = useTranslator();
  const s = useAppStore(
    useShallow((state) => ({
      autoConvert: state.autoConvert,
      autoOpenFolder: state.autoOpenFolder,
      fileCount: state.droppedFiles.length,
      formatOnly: state.formatOnly,
      sizeCount: state.selectedSizes.length,
      phase: state.processing.phase,
      setAutoConvert: state.setAutoConvert,
      setAutoOpenFolder: state.setAutoOpenFolder,
    })),
  );
  const enabled = canStartManually(s);
  const label = jobRuns(s.phase)
    ? t("processing")
    : s.autoConvert
      ? t("autoConvert")
      : s.fileCount > 0
        ? t("start")
        : t("idle");
  return (
    <Card className="flex flex-wrap items-center gap-3">
      <h2 className="text-sm font-semibold">{t("conversionTiming")}</h2>
      <div className="flex">
        <Choice active={s.autoConvert} onClick={() => s.setAutoConvert(true)} className="rounded-r-none">
          {t("immediate")}
        </Choice>
        <Choice active={!s.autoConvert} onClick={() => s.setAutoConvert(false)} className="-ml-px rounded-l-none">
          {t("manual")}
        </Choice>
      </div>
      <label className="flex items-center gap-1.5 text-sm">
        <input type="checkbox" checked={s.autoOpenFolder} onChange={(e) => s.setAutoOpenFolder(e.target.checked)} />
        {t("openWhenDone")}
      </label>
      <button
        ref={startButton}
        type="button"
        disabled={!enabled}
        onClick={onStart}
        className="ml-auto min-w-[150px] rounded-lg bg-blue-600 px-4 py-2 text-sm font-semibold text-white shadow-sm hover:bg-blue-700 disabled:cursor-not-allowed disabled:bg-gray-300 disabled:text-gray-600 dark:disabled:bg-neutral-700 dark:disabled:text-gray-400"
      >
        {label}
      </button>
    </Card>
  );
}
