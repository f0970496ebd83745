// The conversion request the page sends, the sizes of one run and the folder it writes to.
import type { OutputFormat, OverwritePolicy, ResizeRequest } from "../bridge/records";
import type { AppValues } from "../state/appStore";

export const MIN_SIZE = 1;
export const MAX_SIZE = 10000;

// The custom-size box as a size, or null when it holds no size between 1 and 10000.
export function typedSize(box: string): number | null {
  if (!/^[0-9]+$/.test(box)) return null;
  const size = Number.parseInt(box, 10);
  return size >= MIN_SIZE && size <= MAX_SIZE ? size : null;
}

// The sizes of one run: [0] when only the format changes, else the selection with a typed
// size that was not selected yet.
export function runSizes(formatOnly: boolean, selected: readonly number[], typed: number | null): number[] {
  if (formatOnly) return [0];
  if (typed === null || selected.includes(typed)) return [...selected];
  return [...selected, typed].sort((a, b) => a - b);
}

export const formatLabels: Record<OutputFormat, string> = {
  jpeg: "JPEG",
  png: "PNG",
  webp: "WebP",
  avif: "AVIF",
};

// The folder the back end writes the largest size of the first file into; the same naming
// rule as the back end's output folders.
export function outputFolder(firstFile: string, format: OutputFormat, sizes: readonly number[], formatOnly: boolean) {
  const separator = firstFile.includes("\\") ? "\\" : "/";
  const folder = firstFile.slice(0, Math.max(firstFile.lastIndexOf(separator), 0));
  const label = formatLabels[format] ?? String(format);
  const name = formatOnly ? `${label}_fmt` : `${label}_${Math.max(0, ...sizes)}px`;
  return `${folder}${separator}${name}`;
}

export type RequestParts = {
  files: string[];
  sizes: number[];
  untaggedPolicy: AppValues["untaggedProfilePolicy"];
  colorSkipped: number;
  overwritePolicy: OverwritePolicy;
};

export function buildRequest(values: AppValues, parts: RequestParts): ResizeRequest {
  return {
    files: parts.files,
    sizes: parts.sizes,
    output_format: values.outputFormat,
    quality_mode: values.qualityMode,
    quality: values.quality,
    target_kb: values.targetKb,
    jpeg_opts: values.jpegOpts,
    png_opts: values.pngOpts,
    webp_opts: values.webpOpts,
    avif_opts: values.avifOpts,
    resample: values.resample,
    keep_metadata: values.keepMetadata,
    color_profile_mode: values.colorProfileMode,
    untagged_profile_policy: parts.untaggedPolicy,
    heic_skipped: values.heicSkipped,
    color_skipped: parts.colorSkipped,
    format_only: values.formatOnly,
    overwrite_policy: parts.overwritePolicy,
  };
}

// A rejection as the page shows it: a text as it is, else an error's message, else its text form.
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
