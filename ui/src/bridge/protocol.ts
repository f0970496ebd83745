// The messages between the page and its host. The host is the desktop window (src/shell/,
// whose injected page script implements HostPort below), the headless driver tosvik-driver
// (one message per line on its standard input and output) or the browser tests' relay server.
// All three speak exactly these shapes, so the page runs unchanged against any of them.
//
// Page → host: a call. `id` is chosen by the page, unique among its pending calls.
//   {"id": 7, "cmd": "expand_paths", "args": {"paths": ["/home/a/photos"]}}
// Host → page: exactly one answer per call, and events at any time.
//   {"id": 7, "ok": {"files": [...], "heic_count": 0}}     success with the command's value
//   {"id": 7, "err": "invalid args `paths` for command `expand_paths`: ..."}   rejection text
//   {"event": "resize://progress", "payload": {"done": 1, "total": 4, "current_file": "a.jpg"}}
//
// The nine commands of the back end are called by their own names. The framework's commands
// are called as "<module>.<command>" with the modules app, event, image, menu, path, resources,
// tray, webview, window, dialog, shell and store, and pass the host's permission check first; a
// refused or unknown one is answered with an "err".

export type CallMessage = {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
};

export type AnswerMessage = { id: number; ok: unknown } | { id: number; err: string };

export type EventMessage = { event: string; payload: unknown };

export type HostMessage = AnswerMessage | EventMessage;

// The object the host puts at window[HOST_PORT_GLOBAL] before any page script runs. The page
// sends one JSON text per call and receives one JSON text per answer or event.
export interface HostPort {
  send(message: string): void;
  onmessage: ((message: string) => void) | null;
}

export const HOST_PORT_GLOBAL = "__tosvikHost";

// Framework commands the page uses, with their arguments and answers.
export const FrameworkCommand = {
  // {path: string, autoSave: boolean, defaults: object} → number (a store handle).
  // A missing file is an empty store.
  storeLoad: "store.load",
  // {rid: number, key: string} → {exists: boolean, value: unknown}
  storeGet: "store.get",
  // {rid: number, key: string, value: unknown} → null (in memory only)
  storeSet: "store.set",
  // {rid: number} → null (writes the whole store, JSON indented by two spaces)
  storeSave: "store.save",
  // {message: string, title: string, kind: "info" | "warning", okLabel: string,
  //  cancelLabel: string} → boolean (true for the first button; closing counts as false)
  dialogAsk: "dialog.ask",
  // {width: number, height: number} in logical pixels → null
  windowSetSize: "window.set_size",
  // {} → {width: number, height: number} in physical pixels
  windowInnerSize: "window.inner_size",
  // {} → number
  windowScaleFactor: "window.scale_factor",
  // {url: string} → null; only http, https, mailto and tel addresses are opened
  shellOpen: "shell.open",
} as const;

// Events the host sends of its own accord. The drag-and-drop events of the window carry the
// dropped paths on enter and drop, and the pointer position in logical pixels on over. Each time
// the window gets the keyboard, a host that can tell says which keys are down then, by the
// `code` of their key events.
export const HostEvent = {
  dragEnter: "window://drag-enter", // {paths: string[]}
  dragOver: "window://drag-over", // {x: number, y: number}
  dragDrop: "window://drag-drop", // {paths: string[]}
  dragLeave: "window://drag-leave", // null
  focusIn: "window://focus-in", // {keys_down: string[]}
} as const;

// Events of the back end's conversion job.
export const JobEvent = {
  progress: "resize://progress", // ProgressPayload
  complete: "resize://complete", // CompletePayload
} as const;
