// A drop's paths become the held files: the back end expands the folders among them.
import { invoke } from "../bridge/client";
import { useAppStore } from "../state/appStore";

export async function holdDroppedPaths(paths: string[]): Promise<void> {
  const result = await invoke("expand_paths", { paths });
  const store = useAppStore.getState();
  store.setDroppedFiles([...result.files]);
  store.setHeicSkipped(result.heic_count);
}
