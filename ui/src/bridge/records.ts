// The records the page exchanges with the back end, in their wire form: the back end's names
// (snake_case keys, enum variants as their names), as src/pipeline/job_records.hpp declares them.

export type OutputFormat = "jpeg" | "png" | "webp" | "avif";
export type ResampleMode = "lanczos3" | "bilinear";
export type MetadataMode = "all" | "strip_gps" | "none";
export type ColorProfileMode = "convert_srgb" | "preserve";
export type UntaggedProfilePolicy = "assign_srgb" | "leave_untagged";
export type OverwritePolicy = "overwrite" | "rename";
// A text field; "filesize" selects the size-limit search, the page sends "quality" otherwise.
export type QualityMode = "quality" | "filesize";

// The settings file may hold another text in place of a variant; the page sends it on as it
// is and the back end refuses it.
export type OrOtherText<Variant extends string> = Variant | (string & {});

export type JpegOptions = {
  progressive: boolean;
  chroma_subsampling: "4:2:0" | "4:2:2" | "4:4:4";
};

export type PngOptions = { compression: number };

export type WebpOptions = { lossless: boolean };

export type AvifOptions = { speed: number };

// The conversion request, its fields in the order the back end reads them as a list.
export type ResizeRequest = {
  files: string[];
  sizes: number[];
  output_format: OutputFormat;
  quality_mode: QualityMode;
  quality: number;
  target_kb: number;
  jpeg_opts: JpegOptions;
  png_opts: PngOptions;
  webp_opts: WebpOptions;
  avif_opts: AvifOptions;
  resample: ResampleMode;
  keep_metadata: MetadataMode;
  color_profile_mode: OrOtherText<ColorProfileMode>;
  untagged_profile_policy: OrOtherText<UntaggedProfilePolicy>;
  heic_skipped: number;
  color_skipped: number;
  format_only: boolean;
  overwrite_policy: OverwritePolicy;
};

export type ProgressPayload = { done: number; total: number; current_file: string };

// One failed output as the back end reports it: the input path and the failure text.
export type ErrorEntry = { file: string; reason: string };

export type CompletePayload = {
  cancelled: boolean;
  done: number;
  skipped: number;
  errors: ErrorEntry[];
  elapsed_ms: number;
  adobe_rgb_count: number;
};

export type ExpandResult = { files: string[]; heic_count: number };

export type ConflictReport = { count: number; examples: string[] };

export type SystemInfo = { cpu_cores: number };

export type ColorProfileReport = {
  cmyk_files: string[];
  untagged_rgb_files: string[];
  invalid_profile_files: string[];
};
