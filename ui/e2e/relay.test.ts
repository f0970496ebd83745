// The browser tests' relay at the end of a test: a page that is still busy then must not reach the
// driver, and a driver that did not end cleanly fails the test.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, describe, expect, test } from "vitest";
import { Relay, removeScratchFolders, scratchFolder, type Program } from "./harness";

afterAll(removeScratchFolders);

// A program folder whose driver is the given shell script.
function standInProgram(script: string): Program {
  const folder = scratchFolder("relay-");
  const driver = join(folder, "driver");
  writeFileSync(driver, `#!/bin/sh\n${script}\n`, { mode: 0o755 });
  return { driver, bin: folder, settings: join(folder, "settings.json"), opened: () => [] };
}

// A page that only sends: `send` calls the relay as the page's host does.
async function sendingPage(relay: Relay) {
  let binding: (source: unknown, text: string) => unknown = () => {};
  const page = {
    exposeBinding: async (_name: string, callback: typeof binding) => void (binding = callback),
    addInitScript: async () => {},
    evaluate: async () => {},
  };
  await relay.attach(page as unknown as Page);
  return { send: (call: object) => binding({}, JSON.stringify(call)) };
}

describe("closing the relay", () => {
  test("a call after close is kept among the late calls and never reaches the driver", async () => {
    const program = standInProgram('exec cat > "$0.input"');
    const relay = new Relay(program);
    const page = await sendingPage(relay);
    const early = { id: 1, cmd: "expand_paths", args: { paths: ["/a"] } };
    const late = { id: 2, cmd: "check_output_conflicts", args: {} };
    page.send(early);
    await relay.close();
    page.send(late);
    // Long enough for a failed write's error, which comes on a later turn, to be thrown.
    await new Promise(setImmediate);
    expect(readFileSync(`${program.driver}.input`, "utf8")).toBe(`${JSON.stringify(early)}\n`);
    expect(relay.calls).toEqual([early]);
    expect(relay.lateCalls).toEqual([late]);
  });

  test("a driver that exits with an error fails the close", async () => {
    const relay = new Relay(standInProgram("exit 3"));
    await expect(relay.close()).rejects.toThrow("tosvik-driver ended with exit code 3");
  });
});
