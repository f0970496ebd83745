// What the back end's job events do to the run state, the stop request and the opening of the
// output folder.
import { invoke, listen, type Unlisten } from "../bridge/client";
import { JobEvent } from "../bridge/protocol";
import type { CompletePayload, ProgressPayload } from "../bridge/records";
import { jobRuns, useAppStore } from "../state/appStore";
import { failureText } from "./request";

export const openOutputFolder = (path: string) => invoke("open_folder", { path });

export function applyProgress(payload: ProgressPayload) {
  useAppStore.getState().setProcessing({
    done: payload.done,
    total: payload.total,
    currentFile: payload.current_file,
  });
}

export function applyCompletion(payload: CompletePayload) {
  const before = useAppStore.getState();
  before.setProcessing({
    done: payload.done,
    skipped: payload.skipped,
    errors: payload.errors,
    elapsedMs: payload.elapsed_ms,
    adobeRgbCount: payload.adobe_rgb_count,
    cancelled: payload.cancelled,
    // The start that began the run holds the page until resize_images has answered.
    phase: jobRuns(before.processing.phase) ? "preparing" : before.processing.phase,
    currentFile: "",
  });
  const outputDir = before.processing.lastOutputDir;
  if (before.autoOpenFolder && !payload.cancelled && outputDir !== "") {
    openOutputFolder(outputDir).catch(() => {});
  }
}

// Listens to both events until the answered function is called.
export async function listenToJobEvents(): Promise<Unlisten> {
  const ends = await Promise.all([
    listen<ProgressPayload>(JobEvent.progress, applyProgress),
    listen<CompletePayload>(JobEvent.complete, applyCompletion),
  ]);
  return () => ends.forEach((end) => end());
}

// Asks the running job to stop. Answers the rejection's text when the request failed.
export async function requestStop(): Promise<string | null> {
  const { processing, setProcessing } = useAppStore.getState();
  if (processing.phase === "cancelling") return null;
  if (processing.phase === "running") setProcessing({ phase: "cancelling" });
  try {
    const registered = await invoke("cancel_resize");
    if (registered !== true) stopRequestEnded();
    return null;
  } catch (failure) {
    stopRequestEnded();
    return failureText(failure);
  }
}

// A stop request that reached no job: the run goes on as before, unless it has ended meanwhile.
function stopRequestEnded() {
  const { processing, setProcessing } = useAppStore.getState();
  if (processing.phase === "cancelling") setProcessing({ phase: "running" });
}
