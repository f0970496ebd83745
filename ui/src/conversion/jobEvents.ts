// What the back end's job events do to the run state, the stop request and the opening of the
// output folder.
import { invoke, listen, type Unlisten } from "../bridge/client";
import { JobEvent } from "../bridge/protocol";
import type { CompletePayload, ProgressPayload } from "../bridge/records";
import { useAppStore } from "../state/appStore";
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
    isRunning: false,
    isCancelling: false,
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
  if (processing.isCancelling) return null;
  setProcessing({ isCancelling: true });
  try {
    const registered = await invoke("cancel_resize");
    if (registered !== true) setProcessing({ isCancelling: false });
    return null;
  } catch (failure) {
    setProcessing({ isCancelling: false });
    return failureText(failure);
  }
}
