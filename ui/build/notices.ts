// Build plugin that writes the licence notices of everything the program ships: the npm
// packages whose code ends up in the page (read from the bundle's module graph) and the
// native libraries the executable loads (their Debian packages, which the C++ build lists from
// the linked program, with each package's copyright file).
// The page imports the asset's final name from "virtual:third-party-notices".
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join, sep } from "node:path";
import type { Plugin } from "vite";

export const NOTICES_MODULE = "virtual:third-party-notices";
const RESOLVED_NOTICES_MODULE = "\0" + NOTICES_MODULE;
// Stands in the page script until the notices are known, then replaced by the asset's path.
const PATH_PLACEHOLDER = "__TOSVIK_THIRD_PARTY_NOTICES_PATH__";
const SECTION_RULE = "=".repeat(72);
const NOT_STATED = "(not stated)";

export type Component = {
  name: string;
  version: string;
  license: string;
  upstream: string;
  authors: string;
  licenseFiles: { name: string; text: string }[];
};

export type Product = { name: string; version: string; maker: string };

// The folder of the package that a bundled module belongs to, or null for our own sources and
// the bundler's virtual modules. The innermost node_modules counts, so nested copies of a
// package are told apart.
export function packageRootOf(moduleId: string): string | null {
  if (moduleId.startsWith("\0")) return null;
  const marker = `${sep}node_modules${sep}`;
  const at = moduleId.lastIndexOf(marker);
  if (at < 0) return null;
  const rest = moduleId.slice(at + marker.length).split(sep);
  const depth = rest[0]?.startsWith("@") ? 2 : 1;
  if (rest.length <= depth) return null;
  return moduleId.slice(0, at + marker.length) + rest.slice(0, depth).join(sep);
}

const LICENSE_FILE = /^(licen[cs]e|copying|notice)([-._].*)?$/i;

function personName(person: unknown): string | null {
  if (typeof person === "string") return person;
  if (person && typeof person === "object" && "name" in person && typeof person.name === "string") {
    return person.name;
  }
  return null;
}

function repositoryUrl(repository: unknown): string | null {
  if (typeof repository === "string") return repository;
  if (repository && typeof repository === "object" && "url" in repository && typeof repository.url === "string") {
    return repository.url.replace(/^git\+/, "");
  }
  return null;
}

export function npmComponent(packageRoot: string): Component {
  const manifest = JSON.parse(readFileSync(join(packageRoot, "package.json"), "utf8"));
  const people = [manifest.author, ...(Array.isArray(manifest.contributors) ? manifest.contributors : [])]
    .map(personName)
    .filter((name): name is string => name !== null);
  const licenseFiles = readdirSync(packageRoot)
    .filter((file) => LICENSE_FILE.test(file))
    .sort()
    .map((file) => ({ name: file, text: readFileSync(join(packageRoot, file), "utf8") }));
  if (licenseFiles.length === 0) {
    throw new Error(`the bundled package ${manifest.name} ships no licence file in ${packageRoot}`);
  }
  return {
    name: manifest.name,
    version: manifest.version,
    license: typeof manifest.license === "string" ? manifest.license : NOT_STATED,
    upstream: manifest.homepage ?? repositoryUrl(manifest.repository) ?? NOT_STATED,
    authors: people.length > 0 ? people.join(", ") : NOT_STATED,
    licenseFiles,
  };
}

// A machine-readable Debian copyright file: the header paragraph's fields and the licence
// names of its Files paragraphs, in order of first appearance.
export function parseDebianCopyright(text: string): { fields: Map<string, string>; licenses: string[] } {
  const fields = new Map<string, string>();
  const licenses: string[] = [];
  const paragraphs = text.split(/\n[ \t]*\n/);
  paragraphs.forEach((paragraph, index) => {
    const own = new Map<string, string>();
    for (const line of paragraph.split("\n")) {
      const field = /^([A-Za-z-]+):[ \t]*(.*)$/.exec(line);
      if (field) own.set(field[1]!.toLowerCase(), field[2]!.trim());
    }
    if (index === 0) own.forEach((value, key) => fields.set(key, value));
    const license = own.get("license");
    if (own.has("files") && license && !licenses.includes(license)) licenses.push(license);
  });
  return { fields, licenses };
}

type InstalledPackage = { version: string; homepage: string };

// One dpkg-query call for all packages: version and home page of each installed one.
function installedDebianPackages(pkgs: string[]): Map<string, InstalledPackage> {
  const out = execFileSync("dpkg-query", ["-W", "-f=${Package}\t${Version}\t${Homepage}\n", ...pkgs], {
    encoding: "utf8",
  });
  const installed = new Map<string, InstalledPackage>();
  for (const line of out.split("\n")) {
    const [name, version, homepage = ""] = line.split("\t");
    if (name && version) installed.set(name, { version, homepage });
  }
  return installed;
}

export function debianComponents(pkgs: string[], docRoot = "/usr/share/doc"): Component[] {
  const installed = installedDebianPackages(pkgs);
  return pkgs.map((pkg) => {
    const copyrightPath = join(docRoot, pkg, "copyright");
    const found = installed.get(pkg);
    if (!found || !existsSync(copyrightPath)) {
      throw new Error(`the Debian package ${pkg} or its copyright file ${copyrightPath} is missing`);
    }
    const text = readFileSync(copyrightPath, "utf8");
    const { fields, licenses } = parseDebianCopyright(text);
    return {
      name: pkg,
      version: found.version,
      license: licenses.length > 0 ? licenses.join(" / ") : "see the copyright file below",
      upstream: found.homepage || fields.get("source") || NOT_STATED,
      authors: fields.get("upstream-contact") || fields.get("upstream-name") || NOT_STATED,
      licenseFiles: [{ name: "copyright", text }],
    };
  });
}

function header(product: Product): string {
  return [
    `${product.name} ${product.version} サードパーティーライセンス表示`,
    "",
    `${product.name} は ${product.maker} の著作物であり、その利用条件は ${product.maker} の定めるところによります。`,
    "本ソフトウェアは以下のオープンソースコンポーネントを使用しています。各コンポーネントはそれぞれのライセンスの下で提供され、その著作権表示とライセンス全文を以下に掲げます。",
    "MPL などソースコードの提供を求めるライセンスの対象となるネイティブライブラリのソースアーカイブは、各セクションに記載された版の Debian ソースパッケージとして入手できます。",
    "",
    `${product.name} is proprietary software of ${product.maker}; its own terms are set by ${product.maker}.`,
    "It uses the open-source components listed below, each under its own licence, whose copyright",
    "notices and full licence texts follow. Source archives of the native libraries under MPL or",
    "other licences that require source availability are the Debian source packages of the",
    "versions given in each section.",
    "",
  ].join("\n");
}

function section(component: Component): string {
  const lines = [
    SECTION_RULE,
    `${component.name} ${component.version}`,
    `ライセンス宣言: ${component.license}`,
    `Upstream: ${component.upstream}`,
    `Authors (upstream package metadata): ${component.authors}`,
    "",
  ];
  for (const file of component.licenseFiles) {
    lines.push(`--- ${file.name} ---`, file.text.trimEnd(), "");
  }
  return lines.join("\n");
}

export function renderNotices(product: Product, components: Component[]): string {
  return [header(product), ...components.map(section)].join("\n");
}

export function noticesFileName(text: string): string {
  const hash = createHash("sha256").update(text).digest("base64url").slice(0, 8);
  return `assets/THIRD-PARTY-NOTICES-${hash}.txt`;
}

// Packages a style sheet pulls in by a bare @import or @plugin (the utility-class framework
// generates its CSS inside the style sheet's transform, out of sight of the module graph).
export function cssPackageImports(css: string): string[] {
  const names: string[] = [];
  for (const match of css.matchAll(/@(?:import|plugin)\s+["']([^"'./][^"']*)["']/g)) {
    const spec = match[1]!;
    const parts = spec.split("/");
    const name = spec.startsWith("@") ? parts.slice(0, 2).join("/") : parts[0]!;
    if (!names.includes(name)) names.push(name);
  }
  return names;
}

function packageRootFrom(importerDir: string, name: string): string | null {
  for (let dir = importerDir; ; dir = dirname(dir)) {
    const candidate = join(dir, "node_modules", name);
    if (existsSync(join(candidate, "package.json"))) return candidate;
    if (dirname(dir) === dir) return null;
  }
}

// `linkedPackages` is asked for only when the page is built.
export type NoticesOptions = { product: Product; linkedPackages: () => string[] };

export function thirdPartyNotices(options: NoticesOptions): Plugin {
  let building = false;
  const stylePackageRoots = new Set<string>();
  return {
    name: "tosvik-third-party-notices",
    // Before the style sheet plugins, so the transform sees the style sheets as written.
    enforce: "pre",
    configResolved(config) {
      building = config.command === "build";
    },
    resolveId(id) {
      return id === NOTICES_MODULE ? RESOLVED_NOTICES_MODULE : null;
    },
    load(id) {
      if (id !== RESOLVED_NOTICES_MODULE) return null;
      // The development server has no bundle to take the notices from; its about view reports
      // the notices as unavailable.
      const path = building ? PATH_PLACEHOLDER : "/assets/THIRD-PARTY-NOTICES.txt";
      return `export default ${JSON.stringify(path)};`;
    },
    transform: {
      order: "pre",
      handler(code, id) {
        if (!building || !/\.css($|\?)/.test(id) || id.includes(`${sep}node_modules${sep}`)) return null;
        for (const name of cssPackageImports(code)) {
          const root = packageRootFrom(dirname(id.split("?")[0]!), name);
          if (root) stylePackageRoots.add(root);
        }
        return null;
      },
    },
    renderChunk(code, chunk) {
      if (!building) return null;
      const roots = new Set<string>();
      for (const [id, module] of Object.entries(chunk.modules)) {
        const root = packageRootOf(id);
        if (root && module.renderedLength > 0) roots.add(root);
      }
      stylePackageRoots.forEach((root) => roots.add(root));
      const npm = [...roots].map(npmComponent).sort((a, b) => a.name.localeCompare(b.name, "en"));
      const native = debianComponents(options.linkedPackages());
      const text = renderNotices(options.product, [...npm, ...native]);
      const fileName = noticesFileName(text);
      this.emitFile({ type: "asset", fileName, source: text });
      return { code: code.replaceAll(PATH_PLACEHOLDER, `/${fileName}`), map: null };
    },
    generateBundle(_options, bundle) {
      if (!building) return;
      // The notices are taken from the page's one chunk; a second script would ship code
      // they do not cover.
      const scripts = Object.values(bundle).filter((item) => item.type === "chunk");
      if (scripts.length !== 1) {
        this.error(`the page must stay one script for its notices to be complete; it has ${scripts.length}`);
      }
    },
  };
}
