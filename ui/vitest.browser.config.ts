// The browser tests (and, on request, the screenshots): the built page in Chromium against the real back end (see e2e/harness.ts).
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    // The screenshots run only when asked for, in place of the tests.
    include: process.env.TOSVIK_SHOTS ? ["e2e/**/*.shots.ts"] : ["e2e/**/*.e2e.ts"],
    environment: "node",
    // Room for a loaded two-core machine, where the longest test (24 large photos converted
    // under a held key) takes most of half a minute. Every wait ends at its condition, so only a
    // fault takes this long; a wait for the page or the back end gives up well inside the test's
    // time, so that its failure names what it waited for.
    testTimeout: 120_000,
    hookTimeout: 60_000,
    expect: { poll: { timeout: 60_000 } },
    fileParallelism: false,
  },
});
