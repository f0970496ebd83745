import { afterEach, describe, expect, test, vi } from "vitest";
import {
  ask,
  createHostClient,
  invoke,
  listen,
  loadSettingsStore,
  onDragDrop,
  onWindowFocus,
  setWindowSize,
  type DragDropEvent,
} from "./client";
import { FakeHost } from "./fakeHost";
import { FrameworkCommand, HostEvent } from "./protocol";
import type { ResizeRequest } from "./records";

afterEach(() => {
  FakeHost.uninstall();
  vi.restoreAllMocks();
});

describe("commands", () => {
  test("an answer resolves the call with the command's value", async () => {
    const host = new FakeHost().handle("expand_paths", (args) => ({ files: args.paths, heic_count: 0 })).install();
    await expect(invoke("expand_paths", { paths: ["/a/b.jpg"] })).resolves.toEqual({ files: ["/a/b.jpg"], heic_count: 0 });
    expect(host.calls).toEqual([{ id: 1, cmd: "expand_paths", args: { paths: ["/a/b.jpg"] } }]);
  });

  test("a rejection rejects the call with the host's text", async () => {
    new FakeHost().fail("resize_images", "別の変換を実行中です").install();
    await expect(invoke("resize_images", { req: {} as ResizeRequest })).rejects.toBe("別の変換を実行中です");
  });

  test("a null answer resolves with null and calls without arguments send an empty object", async () => {
    const host = new FakeHost().handle("cancel_resize", () => null).install();
    await expect(invoke("cancel_resize")).resolves.toBeNull();
    expect(host.calls[0]?.args).toEqual({});
  });

  test("answers are matched by id, whatever their order", async () => {
    const port = { send: vi.fn(), onmessage: null as ((message: string) => void) | null };
    const client = createHostClient(port);
    const first = client.invoke("one");
    const second = client.invoke("two");
    const [a, b] = port.send.mock.calls.map(([text]) => JSON.parse(text as string).id as number);
    port.onmessage?.(JSON.stringify({ id: b, ok: "second" }));
    port.onmessage?.(JSON.stringify({ id: a, err: "first failed" }));
    await expect(second).resolves.toBe("second");
    await expect(first).rejects.toBe("first failed");
  });

  test("messages that are not answers or events are ignored", async () => {
    const port = { send: vi.fn(), onmessage: null as ((message: string) => void) | null };
    const client = createHostClient(port);
    const warned = vi.spyOn(console, "warn").mockImplementation(() => {});
    const call = client.invoke("get_system_info");
    const id = JSON.parse(port.send.mock.calls[0]![0] as string).id as number;
    for (const text of [
      "not json",
      "null",
      "[1]",
      `{"id":"${id}","ok":1}`,
      `{"id":${id}}`,
      `{"id":${id},"err":5}`,
      `{"event":3}`,
    ]) {
      port.onmessage?.(text);
    }
    port.onmessage?.(JSON.stringify({ id: id + 100, ok: 1 }));
    expect(warned).toHaveBeenCalledTimes(7);
    port.onmessage?.(JSON.stringify({ id, ok: { cpu_cores: 8 } }));
    await expect(call).resolves.toEqual({ cpu_cores: 8 });
  });

  test("a port that cannot send rejects the call", async () => {
    const client = createHostClient({
      send: () => {
        throw new Error("channel closed");
      },
      onmessage: null,
    });
    await expect(client.invoke("get_settings_path")).rejects.toBe("channel closed");
  });

  test("without a host every call is rejected", async () => {
    await expect(invoke("get_settings_path")).rejects.toBe("the page's host is not connected");
    await expect(listen("resize://progress", () => {})).rejects.toBe("the page's host is not connected");
  });
});

describe("events", () => {
  test("a subscription receives its event's payloads until it is ended", async () => {
    const host = new FakeHost().install();
    const progress: unknown[] = [];
    const completions: unknown[] = [];
    const end = await listen("resize://progress", (payload) => progress.push(payload));
    await listen("resize://complete", (payload) => completions.push(payload));
    host.emit("resize://progress", { done: 1, total: 2, current_file: "a.jpg" });
    end();
    end();
    host.emit("resize://progress", { done: 2, total: 2, current_file: "b.jpg" });
    host.emit("resize://complete", { done: 2 });
    expect(progress).toEqual([{ done: 1, total: 2, current_file: "a.jpg" }]);
    expect(completions).toEqual([{ done: 2 }]);
  });

  test("the same handler subscribed twice is called twice and ended one at a time", async () => {
    const host = new FakeHost().install();
    const handler = vi.fn();
    const endFirst = await listen("e", handler);
    await listen("e", handler);
    endFirst();
    host.emit("e", 1);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  test("drag and drop arrives as enter, over, drop and leave, with checked payloads", async () => {
    const host = new FakeHost().install();
    const seen: DragDropEvent[] = [];
    const end = await onDragDrop((event) => seen.push(event));
    host.emit(HostEvent.dragEnter, { paths: ["/p/a.jpg", 7, "/p/b.png"] });
    host.emit(HostEvent.dragOver, { x: 10.5, y: 20 });
    host.emit(HostEvent.dragOver, null);
    host.emit(HostEvent.dragDrop, { paths: "/p/a.jpg" });
    host.emit(HostEvent.dragDrop, { paths: ["/p/c.webp"] });
    host.emit(HostEvent.dragLeave, null);
    end();
    host.emit(HostEvent.dragDrop, { paths: ["/p/late.jpg"] });
    expect(seen).toEqual([
      { type: "enter", paths: ["/p/a.jpg", "/p/b.png"] },
      { type: "over", position: { x: 10.5, y: 20 } },
      { type: "over", position: { x: 0, y: 0 } },
      { type: "drop", paths: [] },
      { type: "drop", paths: ["/p/c.webp"] },
      { type: "leave" },
    ]);
  });

  test("the window's focus arrives with the keys down; a payload without their list is ignored", async () => {
    const host = new FakeHost().install();
    const seen: string[][] = [];
    const end = await onWindowFocus((keysDown) => seen.push(keysDown));
    host.emit(HostEvent.focusIn, { keys_down: ["Enter", 7, "ShiftLeft"] });
    host.emit(HostEvent.focusIn, { keys_down: [] });
    host.emit(HostEvent.focusIn, null);
    host.emit(HostEvent.focusIn, { keys_down: "Enter" });
    end();
    host.emit(HostEvent.focusIn, { keys_down: [] });
    expect(seen).toEqual([["Enter", "ShiftLeft"], []]);
  });
});

describe("framework services", () => {
  test("the settings store loads, reads, sets and saves", async () => {
    const host = new FakeHost().install();
    host.files.set("/s.json", JSON.stringify({ theme: "dark", nothing: null }));
    const store = await loadSettingsStore("/s.json");
    await expect(store.get("theme")).resolves.toBe("dark");
    await expect(store.get("nothing")).resolves.toBeNull();
    await expect(store.get("absent")).resolves.toBeUndefined();
    await store.set("language", "de");
    expect(host.fileJson("/s.json")).toEqual({ theme: "dark", nothing: null });
    await store.save();
    expect(host.files.get("/s.json")).toBe('{\n  "theme": "dark",\n  "nothing": null,\n  "language": "de"\n}');
  });

  test("a store answer of the wrong shape is an error", async () => {
    const host = new FakeHost().install();
    host.handle(FrameworkCommand.storeLoad, () => "handle");
    await expect(loadSettingsStore("/s.json")).rejects.toMatch(/unexpected handle/);
    host.handle(FrameworkCommand.storeLoad, () => 1).handle(FrameworkCommand.storeGet, () => 5);
    const store = await loadSettingsStore("/s.json");
    await expect(store.get("theme")).rejects.toMatch(/unexpected answer/);
  });

  test("ask sends the question and answers true only for the first button", async () => {
    const host = new FakeHost().install();
    host.askAnswers.push(true, false);
    const options = {
      title: "Existing output files",
      kind: "warning",
      okLabel: "Overwrite",
      cancelLabel: "Rename",
    } as const;
    await expect(ask("Overwrite?", options)).resolves.toBe(true);
    await expect(ask("Overwrite?", options)).resolves.toBe(false);
    await expect(ask("Closed?", options)).resolves.toBe(false);
    expect(host.callsOf(FrameworkCommand.dialogAsk)[0]).toEqual({ message: "Overwrite?", ...options });
  });

  test("setWindowSize sends the logical size", async () => {
    const host = new FakeHost().install();
    await setWindowSize(760, 900);
    expect(host.callsOf(FrameworkCommand.windowSetSize)).toEqual([{ width: 760, height: 900 }]);
  });
});
