// The page's one global store: every value that more than one component needs, with its actions.
import { create } from "zustand";
import type {
  AvifOptions,
  ColorProfileMode,
  ErrorEntry,
  JpegOptions,
  MetadataMode,
  OrOtherText,
  OutputFormat,
  PngOptions,
  QualityMode,
  ResampleMode,
  UntaggedProfilePolicy,
  WebpOptions,
} from "../bridge/records";
import type { LanguageSetting } from "../i18n/languages";

export const presetSizes: readonly number[] = [400, 600, 800, 1080, 1200, 1600, 1920, 3840];

// A theme the settings file holds other than these three is kept: the page then follows the
// system, as for "auto".
export type Theme = OrOtherText<"auto" | "light" | "dark">;

// Errors the page records itself carry a code; the back end's entries carry none.
export type PageErrorCode = "noRgb" | "profileCheckError";
export type RunError = ErrorEntry & { code?: PageErrorCode };

// Where the page stands in a conversion. "preparing": a start holds the page while no job runs
// (its checks and questions before the run, and from the completion event until resize_images
// has answered); "running": the job runs; "cancelling": it runs and a stop request is under way.
export type RunPhase = "idle" | "preparing" | "running" | "cancelling";

export const jobRuns = (phase: RunPhase) => phase === "running" || phase === "cancelling";

export type Processing = {
  done: number;
  total: number;
  currentFile: string;
  skipped: number;
  errors: RunError[];
  phase: RunPhase;
  cancelled: boolean;
  lastOutputDir: string;
  elapsedMs: number;
  adobeRgbCount: number;
};

export const initialProcessing: Processing = {
  done: 0,
  total: 0,
  currentFile: "",
  skipped: 0,
  errors: [],
  phase: "idle",
  cancelled: false,
  lastOutputDir: "",
  elapsedMs: 0,
  adobeRgbCount: 0,
};

export type AppValues = {
  droppedFiles: string[];
  heicSkipped: number;
  selectedSizes: number[];
  customInput: string;
  customSizes: number[];
  formatOnly: boolean;
  outputFormat: OutputFormat;
  qualityMode: QualityMode;
  quality: number;
  targetKb: number;
  resample: ResampleMode;
  keepMetadata: MetadataMode;
  colorProfileMode: OrOtherText<ColorProfileMode>;
  untaggedProfilePolicy: OrOtherText<UntaggedProfilePolicy>;
  jpegOpts: JpegOptions;
  pngOpts: PngOptions;
  webpOpts: WebpOptions;
  avifOpts: AvifOptions;
  language: LanguageSetting;
  helpMode: boolean;
  autoConvert: boolean;
  autoOpenFolder: boolean;
  theme: Theme;
  suppressCmykWarning: boolean;
  suppressUntaggedWarning: boolean;
  processing: Processing;
};

// The output settings that "reset" restores.
const formatDefaults = {
  outputFormat: "jpeg",
  qualityMode: "quality",
  quality: 85,
  targetKb: 500,
  resample: "lanczos3",
  keepMetadata: "all",
  colorProfileMode: "preserve",
  jpegOpts: { progressive: false, chroma_subsampling: "4:2:2" },
  pngOpts: { compression: 5 },
  webpOpts: { lossless: false },
  avifOpts: { speed: 10 },
} satisfies Partial<AppValues>;

const defaultValues: AppValues = {
  droppedFiles: [],
  heicSkipped: 0,
  selectedSizes: [1920],
  customInput: "",
  customSizes: [],
  formatOnly: false,
  ...formatDefaults,
  untaggedProfilePolicy: "leave_untagged",
  language: "auto",
  helpMode: false,
  autoConvert: true,
  autoOpenFolder: true,
  theme: "auto",
  suppressCmykWarning: false,
  suppressUntaggedWarning: false,
  processing: initialProcessing,
};

export type AppActions = {
  setDroppedFiles: (files: string[]) => void;
  setHeicSkipped: (count: number) => void;
  setSelectedSizes: (sizes: number[]) => void;
  setCustomInput: (text: string) => void;
  setCustomSizes: (sizes: number[]) => void;
  setFormatOnly: (on: boolean) => void;
  setOutputFormat: (format: OutputFormat) => void;
  setQualityMode: (mode: QualityMode) => void;
  setQuality: (quality: number) => void;
  setTargetKb: (kb: number) => void;
  setResample: (resample: ResampleMode) => void;
  setKeepMetadata: (mode: MetadataMode) => void;
  setColorProfileMode: (mode: OrOtherText<ColorProfileMode>) => void;
  setUntaggedProfilePolicy: (policy: OrOtherText<UntaggedProfilePolicy>) => void;
  setLanguage: (language: LanguageSetting) => void;
  setHelpMode: (on: boolean) => void;
  setAutoConvert: (on: boolean) => void;
  setAutoOpenFolder: (on: boolean) => void;
  setTheme: (theme: Theme) => void;
  setSuppressCmykWarning: (on: boolean) => void;
  setSuppressUntaggedWarning: (on: boolean) => void;
  setJpegOpts: (options: Partial<JpegOptions>) => void;
  setPngOpts: (options: Partial<PngOptions>) => void;
  setWebpOpts: (options: Partial<WebpOptions>) => void;
  setAvifOpts: (options: Partial<AvifOptions>) => void;
  toggleSize: (size: number) => void;
  addCustomSize: (size: number) => void;
  removeCustomSize: (size: number) => void;
  resetFormatSettings: () => void;
  setProcessing: (fields: Partial<Processing>) => void;
  resetProcessing: () => void;
};

export type AppState = AppValues & AppActions;

const ascending = (sizes: number[]) => [...sizes].sort((a, b) => a - b);

export const useAppStore = create<AppState>()((set) => ({
  ...defaultValues,
  setDroppedFiles: (droppedFiles) => set({ droppedFiles }),
  setHeicSkipped: (heicSkipped) => set({ heicSkipped }),
  setSelectedSizes: (selectedSizes) => set({ selectedSizes }),
  setCustomInput: (customInput) => set({ customInput }),
  setCustomSizes: (customSizes) => set({ customSizes }),
  setFormatOnly: (formatOnly) => set({ formatOnly }),
  setOutputFormat: (outputFormat) => set({ outputFormat }),
  setQualityMode: (qualityMode) => set({ qualityMode }),
  setQuality: (quality) => set({ quality }),
  setTargetKb: (targetKb) => set({ targetKb }),
  setResample: (resample) => set({ resample }),
  setKeepMetadata: (keepMetadata) => set({ keepMetadata }),
  setColorProfileMode: (colorProfileMode) => set({ colorProfileMode }),
  setUntaggedProfilePolicy: (untaggedProfilePolicy) => set({ untaggedProfilePolicy }),
  setLanguage: (language) => set({ language }),
  setHelpMode: (helpMode) => set({ helpMode }),
  setAutoConvert: (autoConvert) => set({ autoConvert }),
  setAutoOpenFolder: (autoOpenFolder) => set({ autoOpenFolder }),
  setTheme: (theme) => set({ theme }),
  setSuppressCmykWarning: (suppressCmykWarning) => set({ suppressCmykWarning }),
  setSuppressUntaggedWarning: (suppressUntaggedWarning) => set({ suppressUntaggedWarning }),
  setJpegOpts: (options) => set((s) => ({ jpegOpts: { ...s.jpegOpts, ...options } })),
  setPngOpts: (options) => set((s) => ({ pngOpts: { ...s.pngOpts, ...options } })),
  setWebpOpts: (options) => set((s) => ({ webpOpts: { ...s.webpOpts, ...options } })),
  setAvifOpts: (options) => set((s) => ({ avifOpts: { ...s.avifOpts, ...options } })),
  toggleSize: (size) =>
    set((s) => ({
      selectedSizes: s.selectedSizes.includes(size)
        ? s.selectedSizes.filter((selected) => selected !== size)
        : ascending([...s.selectedSizes, size]),
    })),
  addCustomSize: (size) =>
    set((s) => {
      if (presetSizes.includes(size) || s.customSizes.includes(size)) return {};
      // A size already selected (a settings file may list it) is not selected twice.
      const selected = s.selectedSizes.includes(size) ? s.selectedSizes : [...s.selectedSizes, size];
      return { customSizes: ascending([...s.customSizes, size]), selectedSizes: ascending(selected) };
    }),
  removeCustomSize: (size) =>
    set((s) => ({
      customSizes: s.customSizes.filter((custom) => custom !== size),
      selectedSizes: s.selectedSizes.filter((selected) => selected !== size),
    })),
  resetFormatSettings: () => set({ ...formatDefaults }),
  setProcessing: (fields) => set((s) => ({ processing: { ...s.processing, ...fields } })),
  resetProcessing: () => set({ processing: initialProcessing }),
}));
