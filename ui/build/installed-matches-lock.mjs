// Exits 0 when ui/node_modules holds exactly what package-lock.json pins, so the setup can skip
// `npm ci`. npm records what it installed in node_modules/.package-lock.json; packages that are
// optional and not for this platform appear in the lock only.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");

function packagesOf(file) {
  try {
    return JSON.parse(readFileSync(join(ui, file), "utf8")).packages ?? {};
  } catch {
    return null;
  }
}

function sameEntry(a, b) {
  return a.version === b.version && a.resolved === b.resolved && a.integrity === b.integrity;
}

const locked = packagesOf("package-lock.json");
const installed = packagesOf("node_modules/.package-lock.json");
if (!locked || !installed) process.exit(1);

const current =
  Object.entries(installed).every(([path, entry]) => locked[path] && sameEntry(locked[path], entry)) &&
  Object.entries(locked).every(([path, entry]) => path === "" || installed[path] || entry.optional);
process.exit(current ? 0 : 1);
