// What the browser tests stand on: the built page served on localhost, Debian's Chromium, and
// a relay that gives the page a host: the back end's commands go to a tosvik-driver child
// process, the framework's commands (settings store, questions, window size) are served here.
import { spawn, execFileSync, type ChildProcessWithoutNullStreams } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { createInterface } from "node:readline";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";

const uiRoot = resolve(import.meta.dirname, "..");
const dist = join(uiRoot, "dist");
const defaultDriver = resolve(uiRoot, "../build/release/tosvik-driver");
// The fonts Chromium may use, the same on every machine (see the file).
export const testFonts = resolve(uiRoot, "../tests/fonts/fonts.conf");

// Every folder the harness makes (photos, program copies, Chromium's profile, the folders the
// tests drop) lies in one folder per test file, removed once its last test has run
// (`browserSession` does so): a run makes photos and outputs of a few hundred megabytes.
const scratch = mkdtempSync(join(tmpdir(), "tosvik-e2e-"));
export function scratchFolder(prefix: string): string {
  return mkdtempSync(join(scratch, prefix));
}
export function removeScratchFolders() {
  rmSync(scratch, { recursive: true, force: true });
}

const mimeTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".txt": "text/plain; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

// Serves ui/dist on a free port of 127.0.0.1; paths outside it are not found.
export async function serveDist(): Promise<{ url: string; server: Server }> {
  const server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://localhost").pathname;
    const file = normalize(join(dist, path === "/" ? "index.html" : path));
    if (!file.startsWith(dist) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": mimeTypes[extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return { url: `http://127.0.0.1:${port}/`, server };
}

export async function launchBrowser(): Promise<BrowserContext> {
  return chromium.launchPersistentContext(scratchFolder("chromium-"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: { width: 760, height: 900 },
    locale: "en-US",
    env: { ...process.env, FONTCONFIG_FILE: testFonts },
  });
}

// A program folder of its own: a copy of the driver, so that settings.json lies beside it in a
// temporary folder, and a stand-in file manager that records the folders it is asked to open.
export function makeProgramFolder() {
  const folder = scratchFolder("program-");
  const driver = join(folder, "tosvik-driver");
  copyFileSync(process.env.TOSVIK_DRIVER ?? defaultDriver, driver);
  chmodSync(driver, 0o755);
  const bin = join(folder, "bin");
  mkdirSync(bin);
  const opened = join(folder, "opened.txt");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  return {
    driver,
    bin,
    settings: join(folder, "settings.json"),
    opened: () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []),
  };
}

export type Program = ReturnType<typeof makeProgramFolder>;

type Call = { id: number; cmd: string; args: Record<string, unknown> };
export type AskCall = { message: string; title: string; kind: string; okLabel: string; cancelLabel: string };

export class Relay {
  readonly calls: Call[] = [];
  readonly events: { event: string; payload: unknown }[] = [];
  readonly asks: AskCall[] = [];
  // Answers of the coming native questions; an empty queue answers false, as closing does. A
  // function answers when its promise does, as a question that stays open a while.
  readonly askAnswers: (boolean | (() => Promise<boolean>))[] = [];
  readonly windowSizes: { width: number; height: number }[] = [];
  // The page's calls that came after close(): kept here, never sent, so that a page still busy
  // when its test ends cannot write to a driver whose input has ended.
  readonly lateCalls: Call[] = [];
  private readonly driver: ChildProcessWithoutNullStreams;
  private readonly exited: Promise<[number | null, NodeJS.Signals | null]>;
  private stopped = false;
  private readonly stores = new Map<number, { path: string; data: Record<string, unknown> }>();
  private nextStore = 1;
  private delivery: Promise<unknown> = Promise.resolve();
  private page: Page | null = null;

  constructor(program: Program) {
    this.driver = spawn(program.driver, [], {
      env: { ...process.env, PATH: `${program.bin}:${process.env.PATH ?? ""}` },
    });
    this.exited = new Promise((done) => this.driver.once("exit", (code, signal) => done([code, signal])));
    // A write to a driver that died fails with EPIPE; close() reports the death from its exit.
    this.driver.stdin.on("error", () => {});
    this.driver.stderr.resume();
    createInterface({ input: this.driver.stdout }).on("line", (line) => {
      const message = JSON.parse(line);
      if (typeof message.event === "string") this.events.push(message);
      this.toPage(line);
    });
  }

  async attach(page: Page) {
    this.page = page;
    await page.exposeBinding("__tosvikRelay", (_source, text: string) => this.fromPage(text));
    await page.addInitScript(() => {
      const page = window as unknown as { __tosvikRelay: (text: string) => void };
      const host = {
        onmessage: null as ((text: string) => void) | null,
        send: (text: string) => void page.__tosvikRelay(text),
      };
      (window as unknown as { __tosvikHost: typeof host }).__tosvikHost = host;
    });
  }

  // The window's drag-and-drop events of one drop of these paths.
  drop(paths: string[]) {
    this.toPage(JSON.stringify({ event: "window://drag-enter", payload: { paths } }));
    this.toPage(JSON.stringify({ event: "window://drag-drop", payload: { paths } }));
  }

  callsOf(cmd: string) {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  // Stops the relay first, so that nothing more goes between the page and the driver, then ends
  // the driver's input and waits for it to exit, which it must do cleanly.
  async close() {
    this.stopped = true;
    this.driver.stdin.end();
    const [code, signal] = await this.exited;
    if (code !== 0) throw new Error(`tosvik-driver ended with ${signal ?? `exit code ${code}`}`);
  }

  private toPage(text: string) {
    const page = this.page;
    if (!page || this.stopped) return;
    // One after another, so the page sees answers and events in the order they were sent.
    this.delivery = this.delivery
      .then(() =>
        page.evaluate(
          (t) => (window as unknown as { __tosvikHost: { onmessage?: (t: string) => void } }).__tosvikHost.onmessage?.(t),
          text,
        ),
      )
      .catch(() => {});
  }

  private fromPage(text: string) {
    const call = JSON.parse(text) as Call;
    if (this.stopped) {
      this.lateCalls.push(call);
      return;
    }
    this.calls.push(call);
    if (!call.cmd.includes(".")) {
      this.driver.stdin.write(text + "\n");
      return;
    }
    if (call.cmd === "dialog.ask") {
      this.asks.push(call.args as AskCall);
      const answer = this.askAnswers.shift() ?? false;
      void (typeof answer === "function" ? answer() : Promise.resolve(answer)).then((ok) =>
        this.toPage(JSON.stringify({ id: call.id, ok })),
      );
      return;
    }
    let answer: { id: number; ok: unknown } | { id: number; err: string };
    try {
      answer = { id: call.id, ok: this.framework(call) ?? null };
    } catch (error) {
      answer = { id: call.id, err: String(error) };
    }
    this.toPage(JSON.stringify(answer));
  }

  private framework(call: Call): unknown {
    const args = call.args;
    switch (call.cmd) {
      case "store.load": {
        const path = String(args.path);
        const data = existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : {};
        const rid = this.nextStore++;
        this.stores.set(rid, { path, data });
        return rid;
      }
      case "store.get": {
        const data = this.store(args).data;
        const key = String(args.key);
        return Object.hasOwn(data, key) ? { exists: true, value: data[key] } : { exists: false, value: null };
      }
      case "store.set":
        this.store(args).data[String(args.key)] = args.value;
        return null;
      case "store.save": {
        const store = this.store(args);
        writeFileSync(store.path, JSON.stringify(store.data, null, 2));
        return null;
      }
      case "window.set_size":
        this.windowSizes.push({ width: Number(args.width), height: Number(args.height) });
        return null;
      default:
        throw `framework command ${call.cmd} is not allowed`;
    }
  }

  private store(args: Record<string, unknown>) {
    const store = this.stores.get(Number(args.rid));
    if (!store) throw `unknown store ${String(args.rid)}`;
    return store;
  }
}

// Photos made once per run and copied into each test's folders.
export function makePhotoKit() {
  const folder = scratchFolder("photos-");
  const make = (name: string, ...args: string[]) => {
    execFileSync("convert", [...args, join(folder, name)]);
    return join(folder, name);
  };
  const kit = {
    tagged: make("tagged.png", "-size", "320x240", "plasma:fractal", "-depth", "8"),
    untagged: make("untagged.jpg", "-size", "320x240", "plasma:fractal"),
    cmyk: make("cmyk.jpg", "-size", "160x120", "gradient:red-blue", "-colorspace", "CMYK"),
    large: make("large.png", "-size", "1800x1200", "plasma:fractal", "-depth", "8"),
    damaged: join(folder, "damaged.png"),
  };
  writeFileSync(kit.damaged, readFileSync(kit.tagged).subarray(0, 300));
  return kit;
}

export type PhotoKit = ReturnType<typeof makePhotoKit>;

// A new folder holding copies of the given photos under the given names.
export function photoFolder(files: Record<string, string>): string {
  const folder = scratchFolder("drop-");
  for (const [name, source] of Object.entries(files)) copyFileSync(source, join(folder, name));
  return folder;
}

export type BrowserSession = { context: BrowserContext; url: string; kit: PhotoKit };

// The photo kit, the built page served and Debian's Chromium, from the first test of the calling
// file to its end.
export function browserSession(): BrowserSession {
  const session = {} as BrowserSession;
  let server: Server | undefined;
  beforeAll(async () => {
    session.kit = makePhotoKit();
    const served = await serveDist();
    ({ url: session.url, server } = served);
    session.context = await launchBrowser();
  });
  afterAll(async () => {
    await session.context?.close();
    server?.close();
    removeScratchFolders();
  });
  return session;
}
