import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, expect, test } from "vitest";
// @ts-expect-error the setup runs this file with plain node, before any type is installed
import { installedMatchesLock } from "./installed-matches-lock.mjs";

const entry = (version: string, extra: Record<string, unknown> = {}) => ({
  version,
  resolved: `https://registry.example/pkg-${version}.tgz`,
  integrity: `sha512-${version}`,
  ...extra,
});

const lock = {
  "": { name: "tosvik-ui", dependencies: { react: "^19" } },
  "node_modules/react": entry("19.3.1"),
  "node_modules/@rolldown/binding-darwin-arm64": entry("1.0.0", { optional: true }),
};

let dir: string;
afterEach(() => rmSync(dir, { recursive: true, force: true }));

function uiWith(installed: Record<string, unknown> | null) {
  dir = mkdtempSync(join(tmpdir(), "tosvik-lock-"));
  writeFileSync(join(dir, "package-lock.json"), JSON.stringify({ lockfileVersion: 3, packages: lock }));
  if (installed) {
    mkdirSync(join(dir, "node_modules"));
    writeFileSync(join(dir, "node_modules", ".package-lock.json"), JSON.stringify({ packages: installed }));
  }
  return dir;
}

test.each([
  { name: "nothing installed", installed: null, current: false },
  {
    name: "what the lock pins, less optional packages of other platforms",
    installed: { "node_modules/react": entry("19.3.1") },
    current: true,
  },
  { name: "another version", installed: { "node_modules/react": entry("19.2.0") }, current: false },
  {
    name: "a package the lock lacks",
    installed: { "node_modules/react": entry("19.3.1"), "node_modules/extra": entry("1.0.0") },
    current: false,
  },
  { name: "a required package missing", installed: {}, current: false },
])("$name", ({ installed, current }) => {
  expect(installedMatchesLock(uiWith(installed))).toBe(current);
});

test("an unreadable record of the installation counts as not current", () => {
  const ui = uiWith({});
  writeFileSync(join(ui, "node_modules", ".package-lock.json"), "{ truncated");
  expect(installedMatchesLock(ui)).toBe(false);
});
