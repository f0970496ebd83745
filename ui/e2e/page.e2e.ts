// The whole page in Chromium against the real back end: drops, questions, progress, results,
// settings that survive a reload, languages, themes and the about view.
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, expect, test } from "vitest";
import { languageOptions } from "../src/i18n/languages";
import { elapsedSeconds } from "../src/views/formatting";
import { browserSession, makeProgramFolder, photoFolder, Relay, type Program } from "./harness";

const session = browserSession();
const relays: Relay[] = [];

// The pages first, then their drivers: a page may still be calling when its test ends.
afterEach(async () => {
  await Promise.all(session.context.pages().map((page) => page.close()));
  await Promise.all(relays.splice(0).map((relay) => relay.close()));
});

type Session = { page: Page; relay: Relay; program: Program };

async function openPage(settings?: Record<string, unknown>, program = makeProgramFolder()): Promise<Session> {
  if (settings) writeFileSync(program.settings, JSON.stringify(settings));
  const relay = new Relay(program);
  relays.push(relay);
  const page = await session.context.newPage();
  await relay.attach(page);
  await page.goto(session.url);
  // The language selector is enabled once the settings have been loaded.
  await page.getByRole("combobox", { name: "Language" }).and(page.locator(":enabled")).waitFor();
  return { page, relay, program };
}

// Clicks the button labelled `label`, then lists the controls (unselected buttons, fields, the
// drop zone) whose fill is light or whose text is dark in the next frame, as "text: colour on
// fill" of each.
function lightControlsAfterClicking(page: Page, label: string): Promise<string[]> {
  return page.evaluate(async (label) => {
    [...document.querySelectorAll("button")].find((button) => button.textContent === label)!.click();
    await new Promise(requestAnimationFrame);
    const canvas = document.createElement("canvas").getContext("2d", { willReadFrequently: true })!;
    // Relative luminance and opacity of any CSS colour, as the browser paints it.
    const measure = (color: string) => {
      canvas.clearRect(0, 0, 1, 1);
      canvas.fillStyle = color;
      canvas.fillRect(0, 0, 1, 1);
      const [r = 0, g = 0, b = 0, a = 0] = canvas.getImageData(0, 0, 1, 1).data;
      const linear = (c: number) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
      return { luminance: 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b), alpha: a / 255 };
    };
    const controls = [
      ...document.querySelectorAll<HTMLElement>(
        'main button[aria-pressed="false"], main input:not([type]), main input[type="text"], main select',
      ),
      document.querySelector<HTMLElement>('[data-testid="drop-zone"]')!,
    ];
    return controls.flatMap((control) => {
      const style = getComputedStyle(control);
      const fill = measure(style.backgroundColor);
      const text = measure(style.color);
      const lightFill = fill.alpha > 0.5 && fill.luminance > 0.1;
      return lightFill || text.luminance < 0.4 ? [`${control.textContent}: ${style.color} on ${style.backgroundColor}`] : [];
    });
  }, label);
}

// Every text in the page whose contrast with what lies behind it is below 4.5:1, in light and in
// dark, as "theme: text ratio:1". Text of a control shown as unavailable (disabled, or dimmed and
// closed to the pointer) is left out, as such text may be fainter.
function lowContrastTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const canvas = document.createElement("canvas").getContext("2d", { willReadFrequently: true })!;
    // Any CSS colour as the browser paints it: red, green and blue from 0 to 1, and opacity.
    const rgba = (color: string) => {
      canvas.clearRect(0, 0, 1, 1);
      canvas.fillStyle = color;
      canvas.fillRect(0, 0, 1, 1);
      const [r = 0, g = 0, b = 0, a = 0] = canvas.getImageData(0, 0, 1, 1).data;
      return { rgb: [r / 255, g / 255, b / 255], alpha: a / 255 };
    };
    const over = (top: { rgb: number[]; alpha: number }, below: number[]) =>
      top.rgb.map((c, i) => c * top.alpha + below[i]! * (1 - top.alpha));
    const luminance = (rgb: number[]) => {
      const [r = 0, g = 0, b = 0] = rgb.map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const unavailable = (element: Element) => {
      for (let e: Element | null = element; e; e = e.parentElement) {
        const style = getComputedStyle(e);
        if (e.matches(":disabled") || (style.pointerEvents === "none" && Number(style.opacity) < 1)) return true;
      }
      return false;
    };
    const ancestors = (element: Element) => {
      const chain: Element[] = [];
      for (let e: Element | null = element; e; e = e.parentElement) chain.unshift(e);
      return chain;
    };
    const measure = (theme: string) => {
      const low: string[] = [];
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const element = node.parentElement!;
        if (node.textContent!.trim() === "" || element.closest("select, option") || unavailable(element)) continue;
        if (element.getClientRects().length === 0 || getComputedStyle(element).visibility !== "visible") continue;
        const chain = ancestors(element);
        const behind = chain.reduce((below, e) => over(rgba(getComputedStyle(e).backgroundColor), below), [1, 1, 1]);
        const text = rgba(getComputedStyle(element).color);
        text.alpha *= chain.reduce((opacity, e) => opacity * Number(getComputedStyle(e).opacity), 1);
        const [lighter, darker] = [luminance(over(text, behind)), luminance(behind)].sort((a, b) => b - a);
        const ratio = (lighter! + 0.05) / (darker! + 0.05);
        if (ratio < 4.5) low.push(`${theme}: ${node.textContent!.trim().slice(0, 40)} ${ratio.toFixed(2)}:1`);
      }
      return low;
    };
    const root = document.documentElement;
    const wasDark = root.classList.contains("dark");
    // Without transitions, so that every colour is the theme's own, not one on its way there.
    root.classList.add("theme-switching");
    const low = (["light", "dark"] as const).flatMap((theme) => {
      root.classList.toggle("dark", theme === "dark");
      return measure(theme);
    });
    root.classList.toggle("dark", wasDark);
    root.classList.remove("theme-switching");
    return low;
  });
}

const outputs = (folder: string) => (existsSync(folder) ? readdirSync(folder).sort() : []);
const settingsOf = (program: Program) => JSON.parse(readFileSync(program.settings, "utf8"));
const summary = (page: Page) => page.getByTestId("progress-summary");
// The "?" marks of help mode, each named by its tip.
const helpMarks = (page: Page) => page.getByRole("img").filter({ hasText: /^\?$/ });
const focusedText = (page: Page) => page.evaluate(() => document.activeElement?.textContent);

test("a dropped folder converts at once, shows the result and opens the output folder", async () => {
  const { page, relay, program } = await openPage();
  const folder = photoFolder({ "a.png": session.kit.tagged, "b.png": session.kit.tagged, "c.png": session.kit.tagged });
  relay.drop([folder]);
  await expect.poll(() => summary(page).textContent()).toMatch(/^Completed: 3 \/ Skipped: 0/);
  expect(await page.getByTestId("progress-percent").textContent()).toBe("100%");
  const outputFolder = join(folder, "JPEG_1920px");
  expect(outputs(outputFolder)).toEqual(["a.jpg", "b.jpg", "c.jpg"]);
  expect(await page.getByText(`Output: ${outputFolder}`).isVisible()).toBe(true);
  await expect.poll(() => program.opened()).toEqual([outputFolder]);

  const progress = relay.events.filter((e) => e.event === "resize://progress").map((e) => e.payload as { total: number });
  expect(progress).toHaveLength(3);
  expect(progress.every((p) => p.total === 3)).toBe(true);
  const [request] = relay.callsOf("resize_images");
  expect(Object.keys((request as { req: object }).req)).toEqual([
    "files",
    "sizes",
    "output_format",
    "quality_mode",
    "quality",
    "target_kb",
    "jpeg_opts",
    "png_opts",
    "webp_opts",
    "avif_opts",
    "resample",
    "keep_metadata",
    "color_profile_mode",
    "untagged_profile_policy",
    "heic_skipped",
    "color_skipped",
    "format_only",
    "overwrite_policy",
  ]);
  expect(relay.windowSizes).toHaveLength(1);
  expect(relay.windowSizes[0]?.width).toBe(760);
  expect(relay.windowSizes[0]?.height).toBeGreaterThanOrEqual(680);
  expect(relay.windowSizes[0]?.height).toBeLessThanOrEqual(900);
});

test("in manual mode the start button converts the held files with a typed size", async () => {
  const { page, relay } = await openPage();
  await page.getByRole("button", { name: "Manual" }).click();
  const start = page.getByRole("button", { name: "Ready" });
  expect(await start.isDisabled()).toBe(true);
  const folder = photoFolder({ "a.png": session.kit.tagged, "b.jpg": session.kit.untagged });
  relay.drop([folder]);
  await page.getByText("Selected files: 2").waitFor();
  await page.getByRole("textbox", { name: "Long edge (px)" }).fill("16x0");
  expect(await page.getByRole("textbox", { name: "Long edge (px)" }).inputValue()).toBe("160");
  await page.getByRole("button", { name: "▶ Convert" }).click();
  // The untagged JPEG asks first.
  await page.getByRole("dialog", { name: "Untagged RGB images detected" }).waitFor();
  await page.getByRole("button", { name: "Keep untagged" }).click();
  await expect.poll(() => summary(page).textContent()).toMatch(/^Completed: 4 \/ Skipped: 0/);
  // The keyboard is back on the button that started the run.
  await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("▶ Convert");
  expect(outputs(join(folder, "JPEG_160px"))).toEqual(["a.jpg", "b.jpg"]);
  expect(outputs(join(folder, "JPEG_1920px"))).toEqual(["a.jpg", "b.jpg"]);
  expect(await page.getByRole("button", { name: "160", exact: true }).getAttribute("aria-pressed")).toBe("true");
  expect(relay.callsOf("resize_images")).toHaveLength(1);
});

test("CMYK images are skipped after the question, and a folder of only CMYK ends in noRgb", async () => {
  const { page, relay } = await openPage();
  const mixed = photoFolder({ "a.png": session.kit.tagged, "c.jpg": session.kit.cmyk });
  relay.drop([mixed]);
  const dialog = page.getByRole("dialog", { name: "CMYK images detected" });
  await dialog.waitFor();
  expect(await dialog.textContent()).toContain(join(mixed, "c.jpg"));
  await page.getByRole("button", { name: "Skip CMYK and continue" }).click();
  await expect.poll(() => summary(page).textContent()).toMatch(/^Completed: 1 \/ Skipped: 1/);
  expect(outputs(join(mixed, "JPEG_1920px"))).toEqual(["a.jpg"]);

  const onlyCmyk = photoFolder({ "c.jpg": session.kit.cmyk, "d.jpg": session.kit.cmyk });
  relay.drop([onlyCmyk]);
  await dialog.waitFor();
  await page.getByRole("button", { name: "Skip CMYK and continue" }).click();
  await page.getByText("No convertible RGB images.", { exact: false }).waitFor();
  expect(existsSync(join(onlyCmyk, "JPEG_1920px"))).toBe(false);
  expect(relay.callsOf("resize_images")).toHaveLength(1);
});

test("the untagged answer with Don't ask again holds after a reload", async () => {
  const program = makeProgramFolder();
  const first = await openPage(undefined, program);
  first.relay.drop([photoFolder({ "u.jpg": session.kit.untagged })]);
  await first.page.getByRole("dialog", { name: "Untagged RGB images detected" }).waitFor();
  await first.page.getByRole("checkbox", { name: "Don’t ask again" }).check();
  await first.page.getByRole("button", { name: "Assign sRGB" }).click();
  await expect.poll(() => summary(first.page).textContent()).toMatch(/^Completed: 1/);
  await expect.poll(() => settingsOf(program).suppressUntaggedWarning).toBe(true);
  expect(settingsOf(program).untaggedProfilePolicy).toBe("assign_srgb");
  await first.page.close();

  const second = await openPage(undefined, program);
  const folder = photoFolder({ "v.jpg": session.kit.untagged });
  second.relay.drop([folder]);
  await expect.poll(() => summary(second.page).textContent()).toMatch(/^Completed: 1/);
  expect(await second.page.getByRole("dialog").count()).toBe(0);
  const [call] = second.relay.callsOf("resize_images") as { req: { untagged_profile_policy: string } }[];
  expect(call?.req.untagged_profile_policy).toBe("assign_srgb");
});

test("existing outputs are overwritten or kept beside numbered new files, as answered", async () => {
  const { page, relay } = await openPage();
  const folder = photoFolder({ "a.png": session.kit.tagged });
  const done = async (count: number) => expect.poll(() => relay.callsOf("resize_images").length).toBe(count);
  relay.drop([folder]);
  await done(1);
  await expect.poll(() => summary(page).textContent()).toMatch(/^Completed: 1/);

  relay.askAnswers.push(true);
  relay.drop([folder]);
  await done(2);
  expect(relay.asks[0]).toMatchObject({
    title: "Existing output files",
    kind: "warning",
    okLabel: "Overwrite",
    cancelLabel: "Rename",
  });
  expect(relay.asks[0]?.message).toBe(
    `Existing output files: 1. Overwrite them?\n\nExamples:\n${join(folder, "JPEG_1920px", "a.jpg")}`,
  );
  await expect.poll(() => summary(page).textContent()).toMatch(/^Completed: 1/);
  expect(outputs(join(folder, "JPEG_1920px"))).toEqual(["a.jpg"]);

  relay.askAnswers.push(false, true);
  relay.drop([folder]);
  await done(3);
  expect(relay.asks[2]).toMatchObject({
    title: "Save with new names",
    kind: "info",
    okLabel: "Rename",
    cancelLabel: "Cancel",
  });
  await expect.poll(() => outputs(join(folder, "JPEG_1920px"))).toEqual(["a.jpg", "a_1.jpg"]);

  // Declining both questions runs nothing.
  relay.drop([folder]);
  await expect.poll(() => relay.asks.length).toBe(5);
  await page.waitForTimeout(200);
  expect(relay.callsOf("resize_images")).toHaveLength(3);
});

// Whether the element lies wholly inside the window's view, without scrolling.
const inView = (page: Page, name: string) =>
  page.getByRole("button", { name }).evaluate((element) => {
    const box = element.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= window.innerHeight;
  });

test("a stop during a longer run keeps what was done and reports the run as stopped", async () => {
  const { page, relay } = await openPage();
  // The smallest window, with the advanced settings open: the run starts below the fold.
  await page.setViewportSize({ width: 680, height: 620 });
  const files = Object.fromEntries(Array.from({ length: 48 }, (_, i) => [`p${i}.png`, session.kit.large]));
  const folder = photoFolder(files);
  await page.getByRole("button", { name: "PNG", exact: true }).click();
  await page.getByRole("button", { name: "Advanced settings" }).click();
  await page.getByRole("button", { name: "High", exact: true }).click();
  relay.drop([folder]);
  const stop = page.getByRole("button", { name: "Stop conversion" });
  await stop.waitFor();
  await expect.poll(() => inView(page, "Stop conversion")).toBe(true);
  await stop.click();
  await expect.poll(() => summary(page).textContent()).toMatch(/^Stopped: \d+ \/ 48 processed/);
  const written = outputs(join(folder, "PNG_1920px")).length;
  expect(written).toBeLessThan(48);
  expect(relay.callsOf("cancel_resize")).toHaveLength(1);
  expect(await page.getByRole("button", { name: "Stop conversion" }).count()).toBe(0);
});

// A real key held down repeats its keydown until it is released. Held on Stop while the run
// ends, it must act on nothing else: Space clicks a button on keyup after a keydown on it, Enter
// on every keydown. The next press is the user's own again.
test.each(["Space", "Enter"])("%s held on Stop across the end of a run starts no new run", async (key) => {
  const { page, relay } = await openPage({ autoConvert: false });
  await page.getByRole("button", { name: "PNG", exact: true }).click();
  await page.getByRole("button", { name: "Advanced settings" }).click();
  await page.getByRole("button", { name: "High", exact: true }).click();
  relay.drop([photoFolder(Object.fromEntries(Array.from({ length: 8 }, (_, i) => [`p${i}.png`, session.kit.large])))]);
  await page.getByRole("button", { name: "▶ Convert" }).click();
  await expect.poll(() => focusedText(page)).toBe("Stop conversion");
  const ended = () => relay.events.some((e) => e.event === "resize://complete");
  await page.keyboard.down(key);
  expect(ended()).toBe(false);
  while (!ended() || (await focusedText(page)) !== "▶ Convert") await page.keyboard.down(key);
  for (let repeat = 0; repeat < 5; repeat++) await page.keyboard.down(key);
  await page.keyboard.up(key);
  await page.waitForTimeout(300);
  expect(relay.callsOf("inspect_color_profiles")).toHaveLength(1);
  expect(relay.asks).toEqual([]);
  expect(relay.callsOf("resize_images")).toHaveLength(1);

  await page.keyboard.press(key);
  await expect.poll(() => relay.callsOf("inspect_color_profiles").length).toBe(2);
});

// The page's clock (performance.now) from now on: `stand` stops it where it is, `advance` moves
// it on by the given milliseconds.
async function holdPageClock(page: Page) {
  await page.evaluate(() => {
    const clock = window as unknown as { __standsAt?: number };
    const running = performance.now.bind(performance);
    performance.now = () => clock.__standsAt ?? running();
  });
  type Clock = { __standsAt?: number };
  return {
    stand: () => page.evaluate(() => ((window as unknown as Clock).__standsAt = performance.now())),
    advance: (ms: number) => page.evaluate((ms) => ((window as unknown as Clock).__standsAt! += ms), ms),
  };
}

// The run ends just as the user presses Space, meant for Stop: Start has taken the keyboard a
// moment before, and the press must not start a second run. The page's clock stands still from
// the run's start, so the press comes at once after the hand-over, however busy the machine.
test("Space pressed just as a run ends starts no second run; a later press does", async () => {
  const { page, relay } = await openPage({ autoConvert: false });
  const clock = await holdPageClock(page);
  relay.drop([photoFolder({ "a.png": session.kit.tagged })]);
  await page.getByRole("button", { name: "▶ Convert" }).click();
  await clock.stand();
  await expect.poll(() => relay.events.some((e) => e.event === "resize://complete")).toBe(true);
  await expect.poll(() => focusedText(page)).toBe("▶ Convert");
  await page.keyboard.press("Space");
  await page.waitForTimeout(300);
  expect(relay.callsOf("inspect_color_profiles")).toHaveLength(1);
  expect(relay.asks).toEqual([]);

  await clock.advance(1_000);
  await page.keyboard.press("Space");
  await expect.poll(() => relay.callsOf("inspect_color_profiles").length).toBe(2);
});

// Enter held on Convert where outputs exist: the native question takes the window's focus, and
// the key's repeats go to it; once it is answered, the run hands the keyboard to Stop and the
// repeats come back to the page. They must not press Stop.
test("Enter held on Convert across the native question of existing outputs does not press Stop", async () => {
  const { page, relay } = await openPage({ autoConvert: false });
  await page.getByRole("button", { name: "PNG", exact: true }).click();
  await page.getByRole("button", { name: "Advanced settings" }).click();
  await page.getByRole("button", { name: "High", exact: true }).click();
  relay.drop([photoFolder(Object.fromEntries(Array.from({ length: 24 }, (_, i) => [`p${i}.png`, session.kit.large])))]);
  const convert = page.getByRole("button", { name: "▶ Convert" });
  await convert.click();
  await expect.poll(() => relay.callsOf("resize_images").length).toBe(1);
  await convert.and(page.locator(":enabled")).waitFor();
  relay.askAnswers.push(async () => {
    await page.evaluate(() => window.dispatchEvent(new FocusEvent("blur")));
    return true;
  });
  await convert.focus();
  // The user comes back to Convert later than the page's grace after it took the keyboard.
  await page.waitForTimeout(400);
  await page.keyboard.down("Enter");
  await expect.poll(() => focusedText(page)).toBe("Stop conversion");
  expect(relay.asks).toHaveLength(1);
  await page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
  await page.waitForTimeout(400);
  const ended = () => relay.events.filter((e) => e.event === "resize://complete").length === 2;
  for (let repeat = 0; repeat < 5 || (!ended() && repeat < 200); repeat++) await page.keyboard.down("Enter");
  await page.keyboard.up("Enter");
  await expect.poll(ended).toBe(true);
  expect(relay.callsOf("cancel_resize")).toEqual([]);
  expect(relay.callsOf("inspect_color_profiles")).toHaveLength(2);
  await expect.poll(() => summary(page).textContent()).toMatch(/^Completed: 24/);
});

// What a screen reader is given of a run: the bar's name and value, and the counts and the
// result as polite status messages, without the percent figure.
test("a run is announced: the named progress bar and the status of the run and of its result", async () => {
  const { page, relay } = await openPage({ autoConvert: false });
  await page.getByRole("combobox", { name: "Language" }).selectOption("de");
  relay.drop([photoFolder(Object.fromEntries(Array.from({ length: 4 }, (_, i) => [`p${i}.png`, session.kit.large])))]);
  await page.getByRole("button", { name: "▶ Konvertieren" }).click();
  const bar = page.getByRole("progressbar", { name: "Fortschritt der Konvertierung" });
  await bar.waitFor();
  const statuses = page.getByRole("status");
  await expect
    .poll(() => statuses.allTextContents())
    .toEqual([expect.stringMatching(/^Fertig: 4 \/ Übersprungen: 0 Dauer: [\d,]+ s$/)]);
  expect(await bar.getAttribute("aria-valuenow")).toBe("100");
  expect(await page.getByTestId("progress-percent").textContent()).toBe("100%");
});

test("a start the back end refuses shows startError with its text, and the next drop still works", async () => {
  const { page, relay } = await openPage({ colorProfileMode: "bogus" });
  relay.drop([photoFolder({ "a.png": session.kit.tagged })]);
  const alert = page.getByRole("alert").filter({ hasText: "Could not start conversion." });
  await alert.waitFor();
  await alert.getByText("Technical details (original)").click();
  expect(await alert.locator("pre").textContent()).toContain("unknown variant `bogus`");

  await page.getByRole("button", { name: "Advanced settings" }).click();
  await page.getByRole("button", { name: "Convert to sRGB" }).click();
  relay.drop([photoFolder({ "b.png": session.kit.tagged })]);
  await expect.poll(() => summary(page).textContent()).toMatch(/^Completed: 1/);
});

test("bad input ends in the page's messages and leaves the page usable", async () => {
  const { page, relay } = await openPage();
  relay.drop([photoFolder({ "notes.txt": session.kit.tagged })]);
  await page.waitForTimeout(300);
  expect(await page.getByText("Drop images or folders here").isVisible()).toBe(true);
  expect(relay.callsOf("inspect_color_profiles")).toHaveLength(0);

  // A damaged photo among good ones fails alone.
  const folder = photoFolder({
    "a.png": session.kit.tagged,
    "b.png": session.kit.tagged,
    "broken.png": session.kit.damaged,
  });
  relay.drop([folder]);
  const unsupported = page.getByRole("dialog", { name: "Unsupported color profiles detected" });
  const finished = summary(page).filter({ hasText: /^Completed/ });
  await Promise.race([unsupported.waitFor(), finished.waitFor()]);
  if (await unsupported.count()) await page.getByRole("button", { name: "Skip these and continue" }).click();
  // The summary reads "Completed: n" while the run goes on, so wait for its end.
  await expect.poll(() => relay.events.filter((e) => e.event === "resize://complete").length).toBe(1);
  await expect.poll(() => summary(page).textContent()).toMatch(/^Completed: \d \/ Skipped: \d/);
  expect(outputs(join(folder, "JPEG_1920px"))).toEqual(["a.jpg", "b.jpg"]);

  // A size limit of 0 fails every JPEG output with the back end's message.
  await page.getByRole("button", { name: "File size limit" }).click();
  await page.getByRole("spinbutton", { name: "File size limit" }).fill("");
  const limited = photoFolder({ "c.png": session.kit.tagged, "d.png": session.kit.tagged });
  relay.drop([limited]);
  const errors = page.getByRole("alert").filter({ hasText: "Could not convert this image." });
  await errors.first().waitFor();
  expect(await errors.textContent()).toContain(join(limited, "c.png"));
  const [call] = relay.callsOf("resize_images").slice(-1) as { req: { target_kb: number } }[];
  expect(call?.req.target_kb).toBe(0);
  await errors.getByText("Technical details (original)").first().click();
  expect(await errors.locator("pre").first().textContent()).toBe("サイズ上限は1KB以上にしてください");
  await expect.poll(() => summary(page).getByText("Errors: 2").isVisible()).toBe(true);
});

test("languages format numbers their own way, and the theme follows the switch", async () => {
  const { page, relay, program } = await openPage();
  await page.getByRole("combobox", { name: "Language" }).selectOption("ja");
  await page.getByText("ここに画像・フォルダをドロップ").waitFor();
  expect(await page.evaluate(() => document.documentElement.lang)).toBe("ja");
  relay.drop([photoFolder({ "a.png": session.kit.tagged })]);
  await expect.poll(() => summary(page).textContent()).toMatch(/^完了 1 枚 \/ スキップ 0 枚/);
  const complete = relay.events.find((e) => e.event === "resize://complete")?.payload as { elapsed_ms: number };
  const seconds = elapsedSeconds(complete.elapsed_ms);
  const inLocale = (locale: string) => new Intl.NumberFormat(locale, { maximumFractionDigits: 3 }).format(seconds);
  expect(await summary(page).textContent()).toContain(`処理時間: ${inLocale("ja")}秒`);

  await page.getByRole("combobox", { name: "言語" }).selectOption("de");
  await expect.poll(() => summary(page).textContent()).toContain(inLocale("de"));
  await page.getByRole("combobox", { name: "Sprache" }).selectOption("en");
  await expect.poll(() => summary(page).textContent()).toContain(`Elapsed: ${inLocale("en")} s`);
  await expect.poll(() => settingsOf(program).language).toBe("en");

  // From the next frame on, not after a fade: every unselected control and the drop zone are
  // dark, their text light.
  expect(await lightControlsAfterClicking(page, "Dark")).toEqual([]);
  expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(true);
  await page.getByRole("button", { name: "Light", exact: true }).click();
  expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(false);
  await expect.poll(() => settingsOf(program).theme).toBe("light");
});

test("in help mode every tip stands whole inside the window, also in German at the smallest size", async () => {
  const { page } = await openPage();
  await page.setViewportSize({ width: 680, height: 620 });
  await page.getByRole("combobox", { name: "Language" }).selectOption("de");
  await page.getByRole("button", { name: /Hilfemodus/ }).click();
  await page.getByRole("button", { name: /^Erweiterte Einstellungen/ }).click();
  const marks = helpMarks(page);
  const { width, height } = page.viewportSize()!;
  const outside: string[] = [];
  for (let i = 0; i < (await marks.count()); i++) {
    await marks.nth(i).hover();
    const tip = page.getByRole("tooltip");
    await tip.waitFor();
    const box = (await tip.boundingBox())!;
    if (box.x < 0 || box.x + box.width > width || box.y < 0 || box.y + box.height > height)
      outside.push(`${await tip.textContent()} at x ${box.x}..${box.x + box.width}, y ${box.y}..${box.y + box.height}`);
    await page.mouse.move(0, 0);
    await tip.waitFor({ state: "detached" });
  }
  expect(outside).toEqual([]);
  expect(await marks.count()).toBeGreaterThan(3);
});

test("in help mode the keyboard reaches a mark, which shows its tip until Escape", async () => {
  const { page } = await openPage();
  await page.getByRole("button", { name: "Help mode" }).click();
  const tip = page.getByRole("tooltip");
  for (let press = 0; press < 20 && (await page.evaluate(() => document.activeElement?.textContent)) !== "?"; press++)
    await page.keyboard.press("Tab");
  const mark = helpMarks(page).first();
  expect(await mark.evaluate((element) => element === document.activeElement)).toBe(true);
  expect(await tip.textContent()).toBe(await mark.getAttribute("aria-label"));
  await page.keyboard.press("Escape");
  await tip.waitFor({ state: "detached" });
  expect(await mark.evaluate((element) => element === document.activeElement)).toBe(true);
  // Away and back: the tip comes again.
  await page.keyboard.press("Tab");
  await page.keyboard.press("Shift+Tab");
  expect(await tip.textContent()).toBe(await mark.getAttribute("aria-label"));
});

test("a tip whose label stands at the view's top edge starts inside the view", async () => {
  const { page } = await openPage();
  await page.setViewportSize({ width: 760, height: 620 });
  await page.getByRole("button", { name: "Help mode" }).click();
  await page.getByRole("button", { name: "Advanced settings" }).click();
  // The mark of the output format's heading, at the top of the right column.
  const mark = helpMarks(page).nth(1);
  // The label 2 px above the view's top, the mark still under the pointer.
  const at = await mark.evaluate((element) => {
    const label = element.parentElement!;
    window.scrollTo(0, label.getBoundingClientRect().top + window.scrollY + 2);
    const box = element.getBoundingClientRect();
    return { top: label.getBoundingClientRect().top, x: box.x + box.width / 2, y: box.y + box.height / 2 };
  });
  expect(at.top).toBe(-2);
  await page.mouse.move(at.x, at.y);
  const tip = page.getByRole("tooltip");
  await tip.waitFor();
  expect((await tip.boundingBox())!.y).toBeGreaterThanOrEqual(0);
});

test("the window is fitted to the height of what the page shows", async () => {
  const { page, relay } = await openPage();
  await page.setViewportSize({ width: 760, height: 820 });
  relay.windowSizes.length = 0;
  await page.reload();
  await page.getByRole("combobox", { name: "Language" }).and(page.locator(":enabled")).waitFor();
  await expect.poll(() => relay.windowSizes.length).toBeGreaterThan(0);
  // The content ends with the about button and the page's 16-pixel margin below it.
  const content = await page
    .getByRole("button", { name: "About & licenses" })
    .evaluate((button) => Math.ceil(button.getBoundingClientRect().bottom + 16));
  expect(content).toBeLessThan(800);
  expect(relay.windowSizes.at(-1)).toEqual({ width: 760, height: Math.max(680, content + 20) });
});

test("the about view lists the libraries and fetches the notices when asked", async () => {
  const { page } = await openPage();
  await page.getByRole("button", { name: "About & licenses" }).click();
  const dialog = page.getByRole("dialog", { name: "About Tosvik" });
  await dialog.waitFor();
  for (const name of ["libjpeg-turbo", "libspng", "libheif", "WebKitGTK", "zustand"]) {
    expect(await dialog.getByRole("cell", { name, exact: true }).count()).toBe(1);
  }
  await dialog.getByText("Open-source notices & full licenses").click();
  const notices = dialog.getByTestId("notices-text");
  await notices.waitFor();
  const text = (await notices.textContent()) ?? "";
  expect(text).toContain("=".repeat(72));
  expect(text).toContain("react");
  // Libraries the program loads, named by their Debian packages.
  for (const linked of [/^libdeflate\d+ /m, /^libicu\d+ /m, /^libwebkit2gtk-4\.1-0 /m, /^libc6 /m])
    expect(text).toMatch(linked);
  await dialog.getByRole("button", { name: "Close" }).click();
  expect(await page.getByRole("dialog").count()).toBe(0);
});

test("at the smallest size the about view keeps its close button in view and every library name whole", async () => {
  const { page } = await openPage();
  await page.setViewportSize({ width: 680, height: 620 });
  await page.getByRole("button", { name: "About & licenses" }).click();
  const dialog = page.getByRole("dialog", { name: "About Tosvik" });
  const brokenNames = await dialog.locator("tbody tr td:first-child").evaluateAll((cells) =>
    cells.filter((cell) => {
      const range = document.createRange();
      range.selectNodeContents(cell);
      return new Set([...range.getClientRects()].map((rect) => Math.round(rect.bottom))).size > 1;
    }),
  );
  expect(brokenNames.length).toBe(0);
  await page.mouse.move(340, 400);
  await page.mouse.wheel(0, 5000);
  await expect
    .poll(() =>
      page.getByTestId("about-body").evaluate((body) => body.scrollTop + body.clientHeight >= body.scrollHeight - 1),
    )
    .toBe(true);
  const close = (await dialog.getByRole("button", { name: "Close" }).boundingBox())!;
  const box = (await dialog.boundingBox())!;
  expect(close.y).toBeGreaterThanOrEqual(box.y);
  expect(close.y + close.height).toBeLessThanOrEqual(Math.min(box.y + box.height, 620));
  // Escape closes the view, and the keyboard is back on the button that opened it.
  await page.keyboard.press("Escape");
  expect(await page.getByRole("dialog").count()).toBe(0);
  expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("About & licenses");
});

// Each place where Tab and Shift+Tab put the focus in the about view, as the element and
// whether the focus shows there; the page beneath is inert, so every stop must be in the view.
async function aboutTabStops(page: Page, key: string, count: number): Promise<string[]> {
  const stops: string[] = [];
  for (let press = 0; press < count; press++) {
    await page.keyboard.press(key);
    stops.push(
      await page.evaluate(() => {
        const focused = document.activeElement!;
        const where = focused.closest("[role=dialog]") ? "" : "outside the view: ";
        const shown = focused.matches(":focus-visible") && getComputedStyle(focused).outlineStyle !== "none";
        return `${where}${focused.tagName.toLowerCase()}${shown ? "" : " without a visible focus"}`;
      }),
    );
  }
  return stops;
}

test("in the about view Tab goes round its controls, each showing the focus", async () => {
  const { page } = await openPage();
  await page.setViewportSize({ width: 680, height: 620 });
  await page.getByRole("button", { name: "About & licenses" }).click();
  await page.getByRole("dialog", { name: "About Tosvik" }).waitFor();
  expect(await aboutTabStops(page, "Tab", 4)).toEqual(["summary", "button", "summary", "button"]);
  expect(await aboutTabStops(page, "Shift+Tab", 2)).toEqual(["summary", "button"]);
  // The notices scroll in a box of their own, which the keyboard reaches to scroll it.
  await page.getByText("Open-source notices & full licenses").click();
  await page.getByTestId("notices-text").waitFor();
  expect(await aboutTabStops(page, "Tab", 3)).toEqual(["pre", "button", "summary"]);
  await page.keyboard.press("Tab");
  await page.keyboard.press("PageDown");
  await expect.poll(() => page.getByTestId("notices-text").evaluate((box) => box.scrollTop)).toBeGreaterThan(0);
});

test("in the error list only the path breaks anywhere: the message breaks between words", async () => {
  const { page, relay } = await openPage();
  await page.setViewportSize({ width: 680, height: 620 });
  await page.getByRole("combobox", { name: "Language" }).selectOption("de");
  // Every JPEG output fails under a size limit of 0; names of five lengths end their lines at
  // five different places.
  await page.getByRole("button", { name: "Maximale Dateigröße" }).click();
  await page.getByRole("spinbutton", { name: "Maximale Dateigröße" }).fill("0");
  const names = Array.from({ length: 5 }, (_, i) => [`${"bild-".repeat(12)}${"x".repeat(i * 3)}.png`, session.kit.tagged]);
  relay.drop([photoFolder(Object.fromEntries(names))]);
  const list = page.getByRole("alert").filter({ has: page.locator("li") });
  await expect.poll(() => list.locator("li").count()).toBe(5);
  const message = "Dieses Bild konnte nicht konvertiert werden.";
  // Each line break inside a word of the message, as the letters on either side of it, and
  // each line that overflows its box.
  const found = await list.locator("li > p").evaluateAll(
    (lines, message) =>
      lines.flatMap((line) => {
        const characters: { node: Text; at: number }[] = [];
        const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null)
          for (let at = 0; at < node.length; at++) characters.push({ node, at });
        const text = line.textContent!;
        const range = document.createRange();
        const bottomOf = (i: number) => {
          range.setStart(characters[i]!.node, characters[i]!.at);
          range.setEnd(characters[i]!.node, characters[i]!.at + 1);
          return Math.round(range.getBoundingClientRect().bottom);
        };
        const found = line.scrollWidth > line.clientWidth ? [`${text} overflows`] : [];
        for (let i = text.lastIndexOf(message) + 1; i > 0 && i < text.length; i++) {
          if (bottomOf(i) !== bottomOf(i - 1) && /\p{L}/u.test(text[i - 1]!) && /\p{L}/u.test(text[i]!))
            found.push(`${text.slice(Math.max(0, i - 6), i)}|${text.slice(i, i + 6)}`);
        }
        return found;
      }),
    message,
  );
  expect(found).toEqual([]);
});

// The text nodes of headings, buttons and labels that the browser broke over more than one line.
function brokenLabels(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const walker = document.createTreeWalker(document.querySelector("main")!, NodeFilter.SHOW_TEXT);
    const broken: string[] = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.parentElement?.closest("h2, h3, button, label") || node.textContent!.trim() === "") continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const lines = new Set([...range.getClientRects()].map((rect) => Math.round(rect.bottom)));
      if (lines.size > 1) broken.push(node.textContent!);
    }
    return broken;
  });
}

test("at the minimum width no heading, button or label breaks, in any language", async () => {
  const { page } = await openPage();
  await page.setViewportSize({ width: 680, height: 620 });
  await page.getByRole("button", { name: "Help mode" }).click();
  const broken: string[] = [];
  for (const { code } of languageOptions) {
    await page.getByRole("combobox").first().selectOption(code);
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(code);
    broken.push(...(await brokenLabels(page)).map((text) => `${code} closed: ${text}`));
    const advanced = page.locator("[aria-expanded]").first();
    await advanced.click();
    // Each format shows its own options in the advanced box.
    for (const format of ["PNG", "WebP", "AVIF", "JPEG"]) {
      await page.getByRole("button", { name: format, exact: true }).click();
      broken.push(...(await brokenLabels(page)).map((text) => `${code} open, ${format}: ${text}`));
    }
    await advanced.click();
  }
  expect(broken).toEqual([]);
});

test("every text stands at least 4.5:1 from what lies behind it, in light and in dark", async () => {
  const { page, relay } = await openPage();
  const low: string[] = [];
  const check = async (state: string) => low.push(...(await lowContrastTexts(page)).map((text) => `${state} ${text}`));
  await page.getByRole("button", { name: "Help mode" }).click();
  await page.getByRole("button", { name: "Advanced settings" }).click();
  await check("settings");
  await helpMarks(page).first().hover();
  await page.getByRole("tooltip").waitFor();
  await check("tip");
  await page.mouse.move(0, 0);
  await page.getByRole("button", { name: "About & licenses" }).click();
  await check("about");
  await page.getByRole("button", { name: "Close", exact: true }).click();

  relay.drop([photoFolder({ "c.jpg": session.kit.cmyk, "a.png": session.kit.tagged })]);
  await page.getByRole("dialog", { name: "CMYK images detected" }).waitFor();
  await check("question");
  await page.getByRole("button", { name: "Cancel" }).click();

  // A run long enough to be seen going on, then stopped.
  await page.getByRole("button", { name: "PNG", exact: true }).click();
  await page.getByRole("button", { name: "High", exact: true }).click();
  relay.drop([photoFolder(Object.fromEntries(Array.from({ length: 48 }, (_, i) => [`p${i}.png`, session.kit.large])))]);
  await page.getByText(/^Processing: /).waitFor();
  await check("running");
  await page.getByRole("button", { name: "Stop conversion" }).click();
  await expect.poll(() => summary(page).textContent()).toMatch(/^Stopped/);
  await check("stopped");

  // Every JPEG output fails under a size limit of 0.
  await page.getByRole("button", { name: "JPEG", exact: true }).click();
  await page.getByRole("button", { name: "File size limit" }).click();
  await page.getByRole("spinbutton", { name: "File size limit" }).fill("0");
  relay.drop([photoFolder({ "d.png": session.kit.tagged })]);
  await page.getByRole("alert").filter({ hasText: "Could not convert this image." }).waitFor();
  await check("errors");
  expect(low).toEqual([]);
});

// The families of the platform fonts that Chromium drew the page's text with.
async function renderedFonts(page: Page): Promise<string[]> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
  const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: "main, main *" });
  const families = new Set<string>();
  for (const nodeId of nodeIds) {
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
    for (const font of fonts) families.add(font.familyName);
  }
  await cdp.detach();
  return [...families].sort();
}

// Whatever else the machine has, the page's font stack ends in DejaVu Sans, with IPA Gothic and
// WenQuanYi for the Japanese and Chinese texts; a layout measured here is measured everywhere.
test("the page's text is drawn with DejaVu Sans, and Japanese and Chinese with their own fonts", async () => {
  const drawn: Record<string, string[]> = {};
  for (const { code } of languageOptions) {
    // A page of its own for each language, so that no fallback font chosen for another
    // language's text is taken again.
    const { page } = await openPage();
    await page.getByRole("combobox").first().selectOption(code);
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(code);
    await page.locator("[aria-expanded]").first().click();
    drawn[code] = await renderedFonts(page);
    await page.close();
  }
  const latin = ["DejaVu Sans"];
  expect(drawn).toEqual({
    ja: ["DejaVu Sans", "IPAGothic"],
    en: latin,
    // Characters that both CJK fonts hold may come from IPA Gothic, as with Debian's defaults.
    "zh-CN": expect.arrayContaining(["DejaVu Sans", "WenQuanYi Micro Hei"]),
    es: latin,
    "pt-BR": latin,
    de: latin,
    fr: latin,
  });
  expect(new Set(Object.values(drawn).flat())).toEqual(new Set(["DejaVu Sans", "IPAGothic", "WenQuanYi Micro Hei"]));
});
