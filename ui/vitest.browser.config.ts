// The browser tests (and, on request, the screenshots): the built page in Chromium against the real back end (see e2e/harness.ts).
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    // The screenshots run only when asked for, in place of the tests.
    include: process.env.TOSVIK_SHOTS ? ["e2e/**/*.shots.ts"] : ["e2e/**/*.e2e.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
