// Output format, and the fixed quality or the file-size limit.
import { useShallow } from "zustand/react/shallow";
import type { OutputFormat } from "../../bridge/records";
import { useTranslator } from "../../i18n/translator";
import { useAppStore } from "../../state/appStore";
import { formatLabels } from "../../conversion/request";
import { Choice } from "../common";
import { HelpLabel } from "../HelpLabel";

export const formatOptions = (["jpeg", "png", "webp", "avif"] as const).map((value: OutputFormat) => ({
  value,
  label: formatLabels[value],
}));

const RECOMMENDED_QUALITY = 85;

const noteClass =
  "rounded-lg border border-gray-200 bg-gray-50 p-2 text-xs text-gray-700 dark:border-neutral-700 dark:bg-neutral-800 dark:text-gray-300";

function QualityControls() {
  const { t } = useTranslator();
  const s = useAppStore(
    useShallow((state) => ({
      qualityMode: state.qualityMode,
      quality: state.quality,
      targetKb: state.targetKb,
      lossless: state.outputFormat === "webp" && state.webpOpts.lossless,
      setQualityMode: state.setQualityMode,
      setQuality: state.setQuality,
      setTargetKb: state.setTargetKb,
    })),
  );
  return (
    <div className="flex flex-col gap-2">
      <div
        className={`flex flex-col gap-2 ${s.lossless ? "pointer-events-none select-none opacity-50" : ""}`}
        aria-disabled={s.lossless}
      >
        <div className="flex items-center gap-2">
          <Choice active={s.qualityMode === "quality"} disabled={s.lossless} onClick={() => s.setQualityMode("quality")}>
            {t("quality")}
          </Choice>
          <Choice active={s.qualityMode === "filesize"} disabled={s.lossless} onClick={() => s.setQualityMode("filesize")}>
            {t("fileLimit")}
          </Choice>
          {s.qualityMode === "quality" && <span className="ml-auto text-sm font-semibold tabular-nums">{s.quality}</span>}
        </div>
        {s.qualityMode === "quality" ? (
          <div className="flex items-center gap-2">
            <input
              type="range"
              min={1}
              max={100}
              step={1}
              value={s.quality}
              disabled={s.lossless}
              aria-label={t("quality")}
              onChange={(e) => s.setQuality(Number(e.target.value))}
              className="w-full accent-blue-600"
            />
            {s.quality === RECOMMENDED_QUALITY && (
              <span className="shrink-0 text-xs text-blue-600 dark:text-blue-400">{t("recommended")}</span>
            )}
          </div>
        ) : (
          <div className="flex items-center gap-2 text-sm">
            <input
              type="number"
              value={s.targetKb}
              disabled={s.lossless}
              aria-label={t("fileLimit")}
              onChange={(e) => s.setTargetKb(e.target.value === "" ? 0 : Number(e.target.value))}
              className="w-28 rounded-lg border border-gray-300 bg-white px-2 py-1 dark:border-neutral-700 dark:bg-neutral-800"
            />
            <span>{t("kbLimit")}</span>
          </div>
        )}
      </div>
      {s.lossless && <p className={noteClass}>{t("losslessHelp")}</p>}
    </div>
  );
}

export function FormatSelector() {
  const { t } = useTranslator();
  const outputFormat = useAppStore((s) => s.outputFormat);
  const setOutputFormat = useAppStore((s) => s.setOutputFormat);
  return (
    <div className="flex flex-col gap-3">
      <h2 className="text-sm font-semibold">
        <HelpLabel label={t("format")} tip={t("formatHelp")} />
      </h2>
      <div className="grid grid-cols-4 gap-2">
        {formatOptions.map((option) => (
          <Choice key={option.value} active={outputFormat === option.value} onClick={() => setOutputFormat(option.value)}>
            {option.label}
          </Choice>
        ))}
      </div>
      {outputFormat === "png" ? <p className={noteClass}>{t("pngHelp")}</p> : <QualityControls />}
    </div>
  );
}
