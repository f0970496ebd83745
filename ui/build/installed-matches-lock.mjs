// Exits 0 when ui/node_modules holds exactly what package-lock.json pins, so the setup can skip
// `npm ci`. npm records what it installed in node_modules/.package-lock.json; packages that are
// optional and not for this platform appear in the lock only.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

function packagesOf(path) {
  try {
    return JSON.parse(readFileSync(path, "utf8")).packages ?? {};
  } catch {
    return null;
  }
}

const sameEntry = (a, b) => a.version === b.version && a.resolved === b.resolved && a.integrity === b.integrity;

export function installedMatchesLock(uiDir) {
  const locked = packagesOf(join(uiDir, "package-lock.json"));
  const installed = packagesOf(join(uiDir, "node_modules", ".package-lock.json"));
  if (!locked || !installed) return false;
  return (
    Object.entries(installed).every(([path, entry]) => locked[path] && sameEntry(locked[path], entry)) &&
    Object.entries(locked).every(([path, entry]) => path === "" || installed[path] || entry.optional)
  );
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  process.exit(installedMatchesLock(join(dirname(fileURLToPath(import.meta.url)), "..")) ? 0 : 1);
}
