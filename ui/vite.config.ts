/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { thirdPartyNotices } from "./build/notices.ts";

// The version and the development server's port, written once for the page and the back end.
const project = JSON.parse(readFileSync(new URL("../config/project.json", import.meta.url), "utf8"));

// The Debian packages of every library the program loads, as the C++ build lists them from the
// linked program (scripts/linked-packages); scripts/build-ui passes the list's path.
function linkedDebianPackages(): string[] {
  const list = process.env.TOSVIK_LINKED_PACKAGES;
  if (!list) {
    throw new Error(
      "TOSVIK_LINKED_PACKAGES must name the list of linked Debian packages: build the page through the C++ build",
    );
  }
  const packages = readFileSync(list, "utf8")
    .split("\n")
    .filter((line) => line !== "");
  if (packages.length === 0) throw new Error(`${list} names no linked Debian package`);
  return packages;
}

export default defineConfig({
  plugins: [
    react(),
    tailwindcss(),
    thirdPartyNotices({
      product: { name: "Tosvik", version: project.version, maker: "Velmar" },
      linkedPackages: linkedDebianPackages,
    }),
  ],
  define: { __APP_VERSION__: JSON.stringify(project.version) },
  // The desktop window serves ui/dist from memory; the development window loads this server.
  server: { port: project.devServerPort, strictPort: true, host: "127.0.0.1" },
  build: { outDir: "dist", emptyOutDir: true },
  test: {
    include: ["src/**/*.test.{ts,tsx}", "build/**/*.test.ts", "e2e/**/*.test.ts"],
    // Testing Library unmounts what a test rendered after each test only where the test
    // functions are globals; otherwise timers and subscriptions of one test outlive it.
    globals: true,
    setupFiles: ["src/testSetup.ts"],
    // Room for a loaded machine: the slowest test builds a page with Vite.
    testTimeout: 60_000,
  },
});
