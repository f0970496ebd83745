// One start of a conversion: the typed size, the colour check with its questions, the conflict
// check with the two native questions, and the run itself.
import { ask, invoke } from "../bridge/client";
import type { OverwritePolicy, ResizeRequest } from "../bridge/records";
import { currentTranslator } from "../i18n/translator";
import { jobRuns, useAppStore, type AppValues, type RunError } from "../state/appStore";
import { buildRequest, failureText, outputFolder, runSizes, typedSize } from "./request";

export type ColorQuestionKind = "cmyk" | "unsupported" | "untagged";
export type ColorAction = "skip" | "leave_untagged" | "assign_srgb";
// Null when the user cancelled.
export type ColorAnswer = { action: ColorAction; suppress: boolean } | null;
export type AskColorDecision = (kind: ColorQuestionKind, paths: string[]) => Promise<ColorAnswer>;

const store = () => useAppStore.getState();

function recordPageError(error: RunError) {
  store().setProcessing({ errors: [error] });
}

type ColorOutcome = { files: string[]; colorSkipped: number; untaggedPolicy: AppValues["untaggedProfilePolicy"] } | null;

// The files left after the colour questions, or null when the start ends here.
async function checkColorProfiles(files: string[], askColorDecision: AskColorDecision): Promise<ColorOutcome> {
  const report = await invoke("inspect_color_profiles", { files });
  const skip = new Set([...report.cmyk_files, ...report.invalid_profile_files]);

  if (report.cmyk_files.length > 0 && !store().suppressCmykWarning) {
    const answer = await askColorDecision("cmyk", report.cmyk_files);
    if (!answer) return null;
    if (answer.suppress) store().setSuppressCmykWarning(true);
  }
  if (report.invalid_profile_files.length > 0) {
    if (!(await askColorDecision("unsupported", report.invalid_profile_files))) return null;
  }

  const remaining = files.filter((file) => !skip.has(file));
  if (remaining.length === 0) {
    recordPageError({ file: "", reason: "", code: "noRgb" });
    return null;
  }

  let untaggedPolicy = store().untaggedProfilePolicy;
  const left = new Set(remaining);
  const untagged = report.untagged_rgb_files.filter((file) => left.has(file));
  if (untagged.length > 0 && !store().suppressUntaggedWarning) {
    const answer = await askColorDecision("untagged", untagged);
    if (!answer) return null;
    untaggedPolicy = answer.action;
    store().setUntaggedProfilePolicy(answer.action);
    if (answer.suppress) store().setSuppressUntaggedWarning(true);
  }
  return { files: remaining, colorSkipped: skip.size, untaggedPolicy };
}

// The policy for existing outputs, or null when the user declined both questions.
async function chooseOverwritePolicy(request: ResizeRequest): Promise<OverwritePolicy | null> {
  const conflicts = await invoke("check_output_conflicts", { req: request });
  if (conflicts.count <= 0) return "overwrite";
  const t = currentTranslator();
  const examples = conflicts.examples.length > 0 ? t("examples", { files: conflicts.examples.join("\n") }) : "";
  const overwrite = await ask(t("conflicts", { count: conflicts.count, examples }), {
    title: t("conflictsTitle"),
    kind: "warning",
    okLabel: t("overwrite"),
    cancelLabel: t("rename"),
  });
  if (overwrite) return "overwrite";
  const rename = await ask(t("renameQuestion"), {
    title: t("renameTitle"),
    kind: "info",
    okLabel: t("rename"),
    cancelLabel: t("cancel"),
  });
  return rename ? "rename" : null;
}

async function runConversion(request: ResizeRequest, outputDir: string) {
  const policy = await chooseOverwritePolicy(request);
  if (!policy) return;
  store().resetProcessing();
  store().setProcessing({
    phase: "running",
    total: request.files.length * request.sizes.length,
    lastOutputDir: outputDir,
  });
  await invoke("resize_images", { req: { ...request, overwrite_policy: policy } });
}

async function prepareAndRun(dropped: string[], askColorDecision: AskColorDecision) {
  const atStart = store();
  const typed = atStart.formatOnly ? null : typedSize(atStart.customInput);
  if (typed !== null) {
    atStart.addCustomSize(typed);
    atStart.setCustomInput("");
  }
  const sizes = runSizes(atStart.formatOnly, atStart.selectedSizes, typed);
  if (dropped.length === 0 || sizes.length === 0) return;

  let colors: ColorOutcome;
  try {
    colors = await checkColorProfiles(dropped, askColorDecision);
  } catch (failure) {
    recordPageError({ file: "", reason: failureText(failure), code: "profileCheckError" });
    return;
  }
  if (!colors) return;

  const values = store();
  const outputDir = outputFolder(colors.files[0] ?? "", values.outputFormat, sizes, values.formatOnly);
  const request = buildRequest(values, {
    files: colors.files,
    sizes,
    untaggedPolicy: colors.untaggedPolicy,
    colorSkipped: colors.colorSkipped,
    overwritePolicy: "overwrite",
  });
  try {
    await runConversion(request, outputDir);
  } catch (failure) {
    store().setProcessing({ phase: "preparing", errors: [{ file: "", reason: failureText(failure) }] });
  }
}

// The answer of resize_images and the completion event may come in either order: the start
// ends with the later of the two.
function endStart() {
  if (!jobRuns(store().processing.phase)) {
    store().setProcessing({ phase: "idle" });
    return;
  }
  const stop = useAppStore.subscribe(({ processing }) => {
    if (jobRuns(processing.phase)) return;
    stop();
    store().setProcessing({ phase: "idle" });
  });
}

// The phase is read and set synchronously, so two starts in the same instant cannot both pass.
export async function startConversion(dropped: string[], askColorDecision: AskColorDecision): Promise<void> {
  if (store().processing.phase !== "idle") return;
  store().setProcessing({ phase: "preparing" });
  try {
    await prepareAndRun(dropped, askColorDecision);
  } finally {
    endStart();
  }
}
