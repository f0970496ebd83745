/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { thirdPartyNotices } from "./build/notices.ts";

const manifest = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8"));

// The Debian runtime packages of the native libraries the executable links.
const linkedDebianPackages = [
  "libturbojpeg0", "libjpeg62-turbo", "libspng0", "zlib1g", "libtiff6", "libwebp7", "libwebpmux3",
  "libwebpdemux2", "libavif15", "libaom3", "libdav1d6", "libheif1", "liblcms2-2", "libexiv2-27",
  "libexpat1", "libfmt9", "libbrotli1", "libgtk-3-0", "libwebkit2gtk-4.1-0",
];

export default defineConfig({
  plugins: [
    react(),
    tailwindcss(),
    thirdPartyNotices({
      product: { name: "Tosvik", version: manifest.version, maker: "Velmar" },
      nativePackages: linkedDebianPackages,
    }),
  ],
  define: { __APP_VERSION__: JSON.stringify(manifest.version) },
  // The desktop window serves ui/dist from memory; the development window loads this server.
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: { outDir: "dist", emptyOutDir: true },
  test: {
    include: ["src/**/*.test.{ts,tsx}", "build/**/*.test.ts"],
    // Testing Library unmounts what a test rendered after each test only where the test
    // functions are globals; otherwise timers and subscriptions of one test outlive it.
    globals: true,
    setupFiles: ["src/testSetup.ts"],
    // Room for a loaded machine: the slowest test builds a page with Vite.
    testTimeout: 60_000,
  },
});
