// An in-memory host for the page's unit tests. It speaks the real protocol over a HostPort:
// the framework's settings store (over a map of file texts), the ask dialog and the window's
// size; the back end's commands are whatever a test registers. Answers arrive asynchronously,
// one macrotask after the call, as they do from a real host.
import { FrameworkCommand, HOST_PORT_GLOBAL, type CallMessage, type HostPort } from "./protocol";

export type CommandHandler = (args: Record<string, unknown>) => unknown;
// Wraps the current handler of a command; `next` runs the one it replaced.
export type Interceptor = (args: Record<string, unknown>, next: CommandHandler) => unknown;

type OpenStore = { path: string; data: Record<string, unknown> };

export class FakeHost implements HostPort {
  onmessage: ((message: string) => void) | null = null;
  // Settings files by path: their text as it lies on disk.
  readonly files = new Map<string, string>();
  readonly calls: CallMessage[] = [];
  // Answers of the coming ask dialogs, in order; an empty queue answers false (closed).
  readonly askAnswers: boolean[] = [];
  private readonly handlers = new Map<string, CommandHandler>();
  private readonly stores = new Map<number, OpenStore>();
  private nextStore = 1;
  private inFlight = 0;

  constructor() {
    this.handle(FrameworkCommand.storeLoad, (args) => this.loadStore(args));
    this.handle(FrameworkCommand.storeGet, (args) => {
      const data = this.openStore(args).data;
      const key = String(args.key);
      return Object.hasOwn(data, key) ? { exists: true, value: data[key] } : { exists: false, value: null };
    });
    this.handle(FrameworkCommand.storeSet, (args) => {
      this.openStore(args).data[String(args.key)] = args.value;
      return null;
    });
    this.handle(FrameworkCommand.storeSave, (args) => {
      const store = this.openStore(args);
      this.files.set(store.path, JSON.stringify(store.data, null, 2));
      return null;
    });
    this.handle(FrameworkCommand.dialogAsk, () => this.askAnswers.shift() ?? false);
    this.handle(FrameworkCommand.windowSetSize, () => null);
  }

  // Puts this host where the page looks for it.
  install(): this {
    (globalThis as Record<string, unknown>)[HOST_PORT_GLOBAL] = this;
    return this;
  }

  static uninstall(): void {
    delete (globalThis as Record<string, unknown>)[HOST_PORT_GLOBAL];
  }

  handle(cmd: string, handler: CommandHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  intercept(cmd: string, interceptor: Interceptor): this {
    const next = this.handlers.get(cmd) ?? (() => this.unknown(cmd));
    return this.handle(cmd, (args) => interceptor(args, next));
  }

  // Makes a command reject with the given text from now on.
  fail(cmd: string, text: string): this {
    return this.handle(cmd, () => {
      throw text;
    });
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  emit(event: string, payload: unknown): void {
    this.deliver(JSON.stringify({ event, payload }));
  }

  // Sends a raw text to the page, as a misbehaving host might.
  deliver(text: string): void {
    this.onmessage?.(text);
  }

  // The settings file at a path as a value, or undefined when there is none.
  fileJson(path: string): unknown {
    const text = this.files.get(path);
    return text === undefined ? undefined : JSON.parse(text);
  }

  send(message: string): void {
    const call = JSON.parse(message) as CallMessage;
    this.calls.push(call);
    this.inFlight++;
    const handler = this.handlers.get(call.cmd) ?? (() => this.unknown(call.cmd));
    setTimeout(() => {
      Promise.resolve()
        .then(() => handler(call.args))
        .then(
          (ok) => ({ id: call.id, ok: ok ?? null }),
          (error: unknown) => ({ id: call.id, err: error instanceof Error ? error.message : String(error) }),
        )
        .then((answer) => {
          this.inFlight--;
          this.deliver(JSON.stringify(answer));
        });
    }, 0);
  }

  // Resolves once the page has no call waiting and has sent no new one for two turns of the
  // event loop, so a chain of calls (set, then save) has run to its end.
  async idle(): Promise<void> {
    for (let quietTurns = 0; quietTurns < 2;) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      quietTurns = this.inFlight === 0 ? quietTurns + 1 : 0;
    }
  }

  private unknown(cmd: string): never {
    throw `unknown command ${cmd}`;
  }

  private loadStore(args: Record<string, unknown>): number {
    const path = String(args.path);
    const text = this.files.get(path);
    const data = text === undefined ? {} : JSON.parse(text);
    if (typeof data !== "object" || data === null || Array.isArray(data)) {
      throw `${path}: the settings file does not hold a JSON object`;
    }
    const rid = this.nextStore++;
    this.stores.set(rid, { path, data });
    return rid;
  }

  private openStore(args: Record<string, unknown>): OpenStore {
    const store = this.stores.get(Number(args.rid));
    if (!store) throw `unknown store ${String(args.rid)}`;
    return store;
  }
}
