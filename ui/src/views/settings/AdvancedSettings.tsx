// The advanced output settings: colour profile, resampling, metadata, the chosen format's
// options and the reset.
import { useState, type ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";
import type { JpegOptions, MetadataMode } from "../../bridge/records";
import type { TextKey } from "../../i18n/texts/en";
import { useTranslator } from "../../i18n/translator";
import { useAppStore } from "../../state/appStore";
import { Choice } from "../common";
import { HelpLabel } from "../HelpLabel";

const metadataLabels: Record<MetadataMode, TextKey> = { all: "preserve", strip_gps: "stripGps", none: "remove" };

function Group({ heading, children }: { heading: ReactNode; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <h3 className="text-xs font-semibold text-gray-600 dark:text-gray-300">{heading}</h3>
      <div className="flex flex-wrap items-center gap-2">{children}</div>
    </div>
  );
}

type Option<T> = { label: TextKey; value: T };

function Choices<T>({ options, current, onChoose }: { options: Option<T>[]; current: T; onChoose: (value: T) => void }) {
  const { t } = useTranslator();
  return options.map((option) => (
    <Choice key={String(option.value)} active={current === option.value} onClick={() => onChoose(option.value)}>
      {t(option.label)}
    </Choice>
  ));
}

const subsamplings: { value: JpegOptions["chroma_subsampling"]; label: TextKey | null }[] = [
  { value: "4:2:2", label: "recommended422" },
  { value: "4:2:0", label: null },
  { value: "4:4:4", label: null },
];

function FormatOptions() {
  const { t } = useTranslator();
  const s = useAppStore(
    useShallow((state) => ({
      outputFormat: state.outputFormat,
      jpegOpts: state.jpegOpts,
      pngOpts: state.pngOpts,
      webpOpts: state.webpOpts,
      avifOpts: state.avifOpts,
      setJpegOpts: state.setJpegOpts,
      setPngOpts: state.setPngOpts,
      setWebpOpts: state.setWebpOpts,
      setAvifOpts: state.setAvifOpts,
    })),
  );
  switch (s.outputFormat) {
    case "jpeg":
      return (
        <Group heading={t("jpegDetails")}>
          <label className="flex items-center gap-1.5 text-sm">
            <input
              type="checkbox"
              checked={s.jpegOpts.progressive}
              onChange={(e) => s.setJpegOpts({ progressive: e.target.checked })}
            />
            {t("progressive")}
          </label>
          {/* The label above its selection, in the small type of a caption: beside it, or in the
              type of the check box, the longest translations break in the narrow column. */}
          <label className="flex flex-col items-start gap-1 text-xs text-gray-600 dark:text-gray-300">
            {t("subsampling")}
            <select
              value={s.jpegOpts.chroma_subsampling}
              onChange={(e) => s.setJpegOpts({ chroma_subsampling: e.target.value as JpegOptions["chroma_subsampling"] })}
              className="rounded-lg border border-gray-300 bg-white px-2 py-1 text-sm text-gray-900 dark:border-neutral-700 dark:bg-neutral-800 dark:text-gray-100"
            >
              {subsamplings.map((option) => (
                <option key={option.value} value={option.value}>
                  {option.label ? t(option.label) : option.value}
                </option>
              ))}
            </select>
          </label>
        </Group>
      );
    case "png":
      return (
        <Group heading={t("pngCompression")}>
          <Choices
            options={[
              { label: "low", value: 0 },
              { label: "standard", value: 5 },
              { label: "high", value: 9 },
            ]}
            current={s.pngOpts.compression}
            onChoose={(compression) => s.setPngOpts({ compression })}
          />
        </Group>
      );
    case "webp":
      return (
        <Group heading={t("webpQuality")}>
          <Choices
            options={[
              { label: "lossy", value: false },
              { label: "lossless", value: true },
            ]}
            current={s.webpOpts.lossless}
            onChoose={(lossless) => s.setWebpOpts({ lossless })}
          />
        </Group>
      );
    case "avif":
      return (
        <Group heading={t("avifSpeed")}>
          <input
            type="range"
            min={1}
            max={10}
            step={1}
            value={s.avifOpts.speed}
            aria-label={t("avifSpeed")}
            onChange={(e) => s.setAvifOpts({ speed: Number(e.target.value) })}
            className="grow accent-blue-600"
          />
          <span className="w-6 text-right text-sm tabular-nums">{s.avifOpts.speed}</span>
        </Group>
      );
    default:
      return null;
  }
}

export function AdvancedSettings() {
  const { t } = useTranslator();
  const [open, setOpen] = useState(false);
  const s = useAppStore(
    useShallow((state) => ({
      colorProfileMode: state.colorProfileMode,
      resample: state.resample,
      keepMetadata: state.keepMetadata,
      setColorProfileMode: state.setColorProfileMode,
      setResample: state.setResample,
      setKeepMetadata: state.setKeepMetadata,
      resetFormatSettings: state.resetFormatSettings,
    })),
  );
  const summary = `${t(s.resample === "lanczos3" ? "highQuality" : "fast")} / EXIF ${t(metadataLabels[s.keepMetadata] ?? "remove")}`;
  return (
    <div className="rounded-lg border border-gray-200 dark:border-neutral-800">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex w-full flex-wrap items-baseline justify-between gap-x-2 gap-y-0.5 px-3 py-2 text-left text-sm font-semibold"
      >
        {/* The title keeps to one line; the summary moves below it where both do not fit. */}
        <span className="whitespace-nowrap">{t("advanced")}</span>
        <span className="text-xs font-normal text-gray-500 dark:text-gray-400">{open ? t("close") : summary}</span>
      </button>
      {open && (
        <div className="flex flex-col gap-3 border-t border-gray-200 px-3 py-3 dark:border-neutral-800">
          <Group heading={<HelpLabel label={t("colorProfile")} tip={t("colorHelp")} />}>
            <Choices
              options={[
                { label: "convertSrgb", value: "convert_srgb" },
                { label: "preserveProfile", value: "preserve" },
              ]}
              current={s.colorProfileMode}
              onChoose={s.setColorProfileMode}
            />
            <p className="w-full text-xs text-gray-500 dark:text-gray-400">{t("avifColor")}</p>
          </Group>
          <Group heading={<HelpLabel label={t("resampling")} tip={t("resamplingHelp")} />}>
            <Choices
              options={[
                { label: "highQuality", value: "lanczos3" },
                { label: "fast", value: "bilinear" },
              ]}
              current={s.resample}
              onChoose={s.setResample}
            />
          </Group>
          <Group heading={<HelpLabel label={t("metadata")} tip={t("metadataHelp")} />}>
            <Choices
              options={[
                { label: "preserve", value: "all" },
                { label: "stripGps", value: "strip_gps" },
                { label: "remove", value: "none" },
              ]}
              current={s.keepMetadata}
              onChoose={s.setKeepMetadata}
            />
          </Group>
          <FormatOptions />
          {/* The button in the small type of its explanation: the longest labels then fit the
              narrow column on one line. */}
          <div className="flex flex-col gap-1.5 border-t border-gray-200 pt-3 dark:border-neutral-800">
            <p id="reset-format-scope" className="text-xs text-gray-500 dark:text-gray-400">
              {t("resetScope")}
            </p>
            <button
              type="button"
              aria-describedby="reset-format-scope"
              onClick={s.resetFormatSettings}
              className="self-start rounded-lg border border-gray-300 px-3 py-1.5 text-xs hover:border-blue-400 dark:border-neutral-700"
            >
              {t("reset")}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
