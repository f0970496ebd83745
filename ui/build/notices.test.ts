import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { build } from "vite";
import { afterAll, describe, expect, test } from "vitest";
import {
  cssPackageImports,
  debianComponents,
  noticesFileName,
  npmComponent,
  packageRootOf,
  parseDebianCopyright,
  renderNotices,
  thirdPartyNotices,
} from "./notices";

const scratch = mkdtempSync(join(tmpdir(), "tosvik-notices-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

function writeTree(root: string, files: Record<string, string>) {
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
}

describe("packageRootOf", () => {
  test.each([
    { id: "/w/ui/node_modules/react/cjs/react.production.js", root: "/w/ui/node_modules/react" },
    { id: "/w/ui/node_modules/@scope/pkg/dist/index.js", root: "/w/ui/node_modules/@scope/pkg" },
    { id: "/w/ui/node_modules/a/node_modules/b/index.js", root: "/w/ui/node_modules/a/node_modules/b" },
    { id: "/w/ui/src/App.tsx", root: null },
    { id: "\0vite/modulepreload-polyfill.js", root: null },
    { id: "/w/ui/node_modules/@scope", root: null },
  ])("$id", ({ id, root }) => {
    expect(packageRootOf(id)).toBe(root);
  });
});

test("cssPackageImports names the packages a style sheet pulls in, not its relative imports", () => {
  const css = `@import "tailwindcss";\n@import './local.css';\n@plugin "@acme/forms/plugin";\n@import "tailwindcss/utilities";\n@import "../x.css";`;
  expect(cssPackageImports(css)).toEqual(["tailwindcss", "@acme/forms"]);
});

describe("npm packages", () => {
  test("name, version, licence, address, authors and every licence file", () => {
    const root = join(scratch, "npm-full");
    writeTree(root, {
      "package.json": JSON.stringify({
        name: "full",
        version: "2.0.1",
        license: "MIT OR Apache-2.0",
        repository: { type: "git", url: "git+https://example.org/full.git" },
        author: { name: "Ada", email: "ada@example.org" },
        contributors: ["Grace (https://example.org)", { url: "no name" }],
      }),
      "LICENSE-MIT": "mit text\n",
      "LICENSE-APACHE": "apache text\n",
      "licenses.js": "not a licence file: it has no separator after the word",
      "README.md": "readme",
    });
    expect(npmComponent(root)).toEqual({
      name: "full",
      version: "2.0.1",
      license: "MIT OR Apache-2.0",
      upstream: "https://example.org/full.git",
      authors: "Ada, Grace (https://example.org)",
      licenseFiles: [
        { name: "LICENSE-APACHE", text: "apache text\n" },
        { name: "LICENSE-MIT", text: "mit text\n" },
      ],
    });
  });

  test("a bundled package without a licence file stops the build", () => {
    const root = join(scratch, "npm-bare");
    writeTree(root, { "package.json": JSON.stringify({ name: "bare", version: "1.0.0" }) });
    expect(() => npmComponent(root)).toThrow(/bare ships no licence file/);
  });
});

describe("Debian packages", () => {
  test("parseDebianCopyright reads the header and the licences of the Files paragraphs", () => {
    const text = [
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
      "Upstream-Name: zlib",
      "Upstream-Contact: zlib@example.org",
      "",
      "Files: *",
      "Copyright: 1995 Someone",
      "License: Zlib",
      "",
      "Files: contrib/*",
      "License: BSD-3-clause",
      "",
      "Files: debian/*",
      "License: Zlib",
      "",
      "License: Zlib",
      " full text",
    ].join("\n");
    const { fields, licenses } = parseDebianCopyright(text);
    expect(fields.get("upstream-contact")).toBe("zlib@example.org");
    expect(licenses).toEqual(["Zlib", "BSD-3-clause"]);
  });

  test("a linked library's package gives its version, address and copyright file", () => {
    const [zlib] = debianComponents(["zlib1g"]);
    expect(zlib?.name).toBe("zlib1g");
    expect(zlib?.version).toMatch(/^\S+$/);
    expect(zlib?.license).toContain("Zlib");
    expect(zlib?.licenseFiles[0]?.text).toBe(readFileSync("/usr/share/doc/zlib1g/copyright", "utf8"));
  });

  test("a missing package stops the build", () => {
    expect(() => debianComponents(["zlib1g", "tosvik-no-such-package"])).toThrow(/tosvik-no-such-package/);
  });
});

test("renderNotices opens every component with a rule and its four lines, then its licence files", () => {
  const text = renderNotices({ name: "Tosvik", version: "1.2.4", maker: "Velmar" }, [
    {
      name: "a",
      version: "1",
      license: "MIT",
      upstream: "https://a.example",
      authors: "A",
      licenseFiles: [{ name: "LICENSE", text: "A licence\n\n" }],
    },
  ]);
  expect(text).toContain("Tosvik 1.2.4");
  expect(text).toContain(
    [
      "=".repeat(72),
      "a 1",
      "ライセンス宣言: MIT",
      "Upstream: https://a.example",
      "Authors (upstream package metadata): A",
      "",
      "--- LICENSE ---",
      "A licence",
      "",
    ].join("\n"),
  );
  expect(noticesFileName(text)).toMatch(/^assets\/THIRD-PARTY-NOTICES-[A-Za-z0-9_-]{8}\.txt$/);
});

describe("the production build", () => {
  test("emits the notices of the bundled packages and gives the page their path", async () => {
    const root = join(scratch, "page");
    writeTree(root, {
      "index.html":
        '<!doctype html><html><body><div id="root"></div><script type="module" src="/main.js"></script></body></html>',
      "main.js": [
        'import noticesPath from "virtual:third-party-notices";',
        'import { used } from "used-pkg";',
        'import { unused } from "shaken-pkg";',
        'import "./page.css";',
        "document.body.dataset.notices = noticesPath + used();",
      ].join("\n"),
      "page.css": '@import "style-pkg/base.css";\nbody { margin: 0 }\n',
      "node_modules/used-pkg/package.json": JSON.stringify({
        name: "used-pkg",
        version: "1.0.0",
        license: "MIT",
        type: "module",
        main: "index.js",
      }),
      "node_modules/used-pkg/index.js": "export const used = () => 'used';",
      "node_modules/used-pkg/LICENSE": "used-pkg licence text",
      "node_modules/shaken-pkg/package.json": JSON.stringify({
        name: "shaken-pkg",
        version: "1.0.0",
        license: "ISC",
        type: "module",
        main: "index.js",
        sideEffects: false,
      }),
      "node_modules/shaken-pkg/index.js": "export const unused = () => 'unused';",
      "node_modules/shaken-pkg/LICENSE": "shaken-pkg licence text",
      "node_modules/style-pkg/package.json": JSON.stringify({ name: "style-pkg", version: "3.1.0", license: "MIT" }),
      "node_modules/style-pkg/base.css": "html { color: black }",
      "node_modules/style-pkg/LICENSE.md": "style-pkg licence text",
    });
    const outDir = join(scratch, "page-dist");
    await build({
      root,
      configFile: false,
      logLevel: "silent",
      plugins: [
        thirdPartyNotices({
          product: { name: "Tosvik", version: "1.2.4", maker: "Velmar" },
          linkedPackages: () => ["zlib1g"],
        }),
      ],
      build: { outDir, emptyOutDir: true },
    });

    const assets = readdirSync(join(outDir, "assets"));
    const noticesName = assets.find((name) => name.startsWith("THIRD-PARTY-NOTICES-"));
    expect(noticesName).toBeDefined();
    const notices = readFileSync(join(outDir, "assets", noticesName!), "utf8");
    expect(notices).toContain("used-pkg licence text");
    expect(notices).toContain("style-pkg licence text");
    expect(notices).toContain(readFileSync("/usr/share/doc/zlib1g/copyright", "utf8").trimEnd());
    expect(notices).not.toContain("shaken-pkg");
    expect(`assets/${noticesName}`).toBe(noticesFileName(notices));

    const script = readFileSync(
      join(
        outDir,
        "assets",
        assets.find((name) => name.endsWith(".js"))!,
      ),
      "utf8",
    );
    expect(script).toContain(`/assets/${noticesName}`);
    expect(script).not.toContain("__TOSVIK_THIRD_PARTY_NOTICES_PATH__");
  });
});
