// The page's one way out: commands, events, the settings store, the native question dialog,
// the window's size and its drag-and-drop events, all over the host port of protocol.ts.
import type { CommandArgs, CommandName, CommandResult } from "./commands";
import {
  FrameworkCommand,
  HOST_PORT_GLOBAL,
  HostEvent,
  type AnswerMessage,
  type CallMessage,
  type EventMessage,
  type HostPort,
} from "./protocol";

export type Unlisten = () => void;

export interface SettingsStore {
  // The stored value, or undefined when the key is absent.
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  save(): Promise<void>;
}

export type AskOptions = {
  title: string;
  kind: "info" | "warning";
  okLabel: string;
  cancelLabel: string;
};

export type DragDropEvent =
  | { type: "enter"; paths: string[] }
  | { type: "over"; position: { x: number; y: number } }
  | { type: "drop"; paths: string[] }
  | { type: "leave" };

export interface HostClient {
  // Resolves with the command's answer; rejects with the host's rejection text.
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  loadSettingsStore(path: string): Promise<SettingsStore>;
  // True for the first button; false for the second or when the dialog is closed.
  ask(message: string, options: AskOptions): Promise<boolean>;
  setWindowSize(width: number, height: number): Promise<void>;
  onDragDrop(handler: (event: DragDropEvent) => void): Promise<Unlisten>;
  // The keys down each time the window gets the keyboard, by the `code` of their key events.
  onWindowFocus(handler: (keysDown: string[]) => void): Promise<Unlisten>;
}

type Pending = { resolve: (value: unknown) => void; reject: (reason: string) => void };

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function parseHostMessage(text: string): AnswerMessage | EventMessage | null {
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(message)) return null;
  if (typeof message.event === "string") return { event: message.event, payload: message.payload };
  if (typeof message.id !== "number") return null;
  if ("ok" in message) return { id: message.id, ok: message.ok };
  if (typeof message.err === "string") return { id: message.id, err: message.err };
  return null;
}

const stringsOf = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];

function pathsOf(payload: unknown): string[] {
  return isRecord(payload) ? stringsOf(payload.paths) : [];
}

function positionOf(payload: unknown): { x: number; y: number } {
  const x = isRecord(payload) && typeof payload.x === "number" ? payload.x : 0;
  const y = isRecord(payload) && typeof payload.y === "number" ? payload.y : 0;
  return { x, y };
}

export function createHostClient(port: HostPort): HostClient {
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let nextId = 1;

  port.onmessage = (text) => {
    const message = parseHostMessage(text);
    if (!message) {
      console.warn("host message ignored: not an answer or an event", text);
    } else if ("event" in message) {
      listeners.get(message.event)?.forEach((handler) => handler(message.payload));
    } else {
      const call = pending.get(message.id);
      pending.delete(message.id);
      if (!call) return;
      if ("err" in message) call.reject(message.err);
      else call.resolve(message.ok);
    }
  };

  function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const id = nextId++;
    const call: CallMessage = { id, cmd, args };
    return new Promise<T>((resolve, reject) => {
      pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      try {
        port.send(JSON.stringify(call));
      } catch (error) {
        pending.delete(id);
        reject(error instanceof Error ? error.message : String(error));
      }
    });
  }

  function subscribe(event: string, handler: (payload: unknown) => void): Unlisten {
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Set()));
    // Each subscription is its own entry, so the same function may be subscribed twice.
    const entry = (payload: unknown) => handler(payload);
    handlers.add(entry);
    return () => {
      handlers.delete(entry);
    };
  }

  async function loadSettingsStore(path: string): Promise<SettingsStore> {
    const rid = await invoke(FrameworkCommand.storeLoad, { path, autoSave: false, defaults: {} });
    if (typeof rid !== "number") throw `settings store: unexpected handle ${JSON.stringify(rid)}`;
    return {
      async get(key) {
        const answer = await invoke(FrameworkCommand.storeGet, { rid, key });
        if (!isRecord(answer) || typeof answer.exists !== "boolean") {
          throw `settings store: unexpected answer for ${key}`;
        }
        return answer.exists ? answer.value : undefined;
      },
      async set(key, value) {
        await invoke(FrameworkCommand.storeSet, { rid, key, value });
      },
      async save() {
        await invoke(FrameworkCommand.storeSave, { rid });
      },
    };
  }

  return {
    invoke,
    listen: async (event, handler) => subscribe(event, handler as (payload: unknown) => void),
    loadSettingsStore,
    async ask(message, options) {
      return (await invoke(FrameworkCommand.dialogAsk, { message, ...options })) === true;
    },
    async setWindowSize(width, height) {
      await invoke(FrameworkCommand.windowSetSize, { width, height });
    },
    async onDragDrop(handler) {
      const ends = [
        subscribe(HostEvent.dragEnter, (p) => handler({ type: "enter", paths: pathsOf(p) })),
        subscribe(HostEvent.dragOver, (p) => handler({ type: "over", position: positionOf(p) })),
        subscribe(HostEvent.dragDrop, (p) => handler({ type: "drop", paths: pathsOf(p) })),
        subscribe(HostEvent.dragLeave, () => handler({ type: "leave" })),
      ];
      return () => ends.forEach((end) => end());
    },
    async onWindowFocus(handler) {
      return subscribe(HostEvent.focusIn, (p) => {
        if (isRecord(p) && Array.isArray(p.keys_down)) handler(stringsOf(p.keys_down));
      });
    },
  };
}

const clients = new WeakMap<HostPort, HostClient>();

// The client of the host port that the window (or a test) has put in place.
export function hostClient(): HostClient {
  const port = (globalThis as Record<string, unknown>)[HOST_PORT_GLOBAL] as HostPort | undefined;
  if (!port) throw "the page's host is not connected";
  let client = clients.get(port);
  if (!client) clients.set(port, (client = createHostClient(port)));
  return client;
}

// Runs one use of the host's client; a missing host becomes a rejection like any other.
const withHost = <T>(use: (client: HostClient) => Promise<T>): Promise<T> =>
  new Promise<T>((resolve) => resolve(use(hostClient())));

// One of the back end's commands, with its arguments and its answer's type.
export const invoke = <K extends CommandName>(cmd: K, ...[args]: CommandArgs<K>) =>
  withHost((client) => client.invoke<CommandResult<K>>(cmd, args));
export const listen = <T = unknown>(event: string, handler: (payload: T) => void) =>
  withHost((client) => client.listen<T>(event, handler));
export const loadSettingsStore = (path: string) => withHost((client) => client.loadSettingsStore(path));
export const ask = (message: string, options: AskOptions) => withHost((client) => client.ask(message, options));
export const setWindowSize = (width: number, height: number) => withHost((client) => client.setWindowSize(width, height));
export const onDragDrop = (handler: (event: DragDropEvent) => void) => withHost((client) => client.onDragDrop(handler));
export const onWindowFocus = (handler: (keysDown: string[]) => void) => withHost((client) => client.onWindowFocus(handler));
