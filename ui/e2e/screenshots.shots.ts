// Screenshots of the page in the states a person meets, in light and dark, in English, German
// and Japanese, and the settings of all seven languages at the window's default and minimum
// sizes, for looking at rather than for asserting: run with TOSVIK_SHOTS set to the folder
// that is to receive them (TOSVIK_SHOTS=/tmp/shots npm run test:browser).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { beforeAll, test } from "vitest";
import { browserSession, makeProgramFolder, photoFolder, Relay } from "./harness";

const shots = process.env.TOSVIK_SHOTS ?? "";
const session = browserSession();
beforeAll(() => mkdirSync(shots, { recursive: true }));

async function openPage(language: string, theme: string, size = { width: 760, height: 900 }) {
  const program = makeProgramFolder();
  const relay = new Relay(program);
  const page = await session.context.newPage();
  await page.setViewportSize(size);
  await relay.attach(page);
  await page.emulateMedia({ colorScheme: "light" });
  await page.goto(session.url);
  await page.locator("select:enabled").first().waitFor();
  await page.locator("header select").selectOption(language);
  await page.locator("header button").nth(["auto", "light", "dark"].indexOf(theme)).click();
  return { page, relay };
}

const helpMode = (page: Page) => page.locator("header button").nth(3);
// The whole page, or only the window's view where an overlay covers it.
const save = (page: Page, name: string, fullPage = true) => page.screenshot({ path: join(shots, `${name}.png`), fullPage });

for (const language of ["en", "de", "ja"]) {
  for (const theme of ["light", "dark"]) {
    test(`${language} ${theme}`, async () => {
      const { page, relay } = await openPage(language, theme);
      const name = `${language}-${theme}`;
      await page.locator("[aria-expanded]").first().click();
      await helpMode(page).click();
      await page.locator("main .cursor-help").first().hover();
      await page.getByRole("tooltip").waitFor();
      await save(page, `${name}-settings`);
      // The same tip from the keyboard: the mark focused, its tip shown.
      await page.mouse.move(0, 0);
      await page.getByRole("tooltip").waitFor({ state: "detached" });
      await page.locator("main .cursor-help").nth(1).focus();
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Tab");
      await page.getByRole("tooltip").waitFor();
      await save(page, `${name}-help-focus`, false);

      await helpMode(page).click();
      relay.drop([photoFolder({ "a.png": session.kit.tagged, "b.png": session.kit.damaged, "c.jpg": session.kit.cmyk })]);
      // Each colour question is answered with its last button, the one that goes on.
      const summary = page.getByTestId("progress-summary");
      for (let question = 1; !(await summary.isVisible());) {
        const dialog = page.getByRole("dialog");
        if (await dialog.isVisible()) {
          await save(page, `${name}-colour-question-${question++}`, false);
          await dialog.getByRole("button").last().click();
        }
        await page.waitForTimeout(100);
      }
      await page.waitForTimeout(300);
      await save(page, `${name}-result`);

      // Only a CMYK file, skipped: nothing is left, and the error list says so.
      relay.drop([photoFolder({ "c.jpg": session.kit.cmyk })]);
      await page.getByRole("dialog").waitFor();
      await page.getByRole("dialog").getByRole("button").last().click();
      await page.locator("main [role=alert]").first().waitFor();
      await save(page, `${name}-error`);

      await page.locator("main > div > button").last().click();
      await page.getByRole("dialog").waitFor();
      await save(page, `${name}-about`, false);
      // Where Tab goes in the about view: its notices' summary, then their box once open.
      await page.keyboard.press("Tab");
      await save(page, `${name}-about-focus`, false);
      await page.keyboard.press("Enter");
      await page.getByTestId("notices-text").waitFor();
      await page.keyboard.press("Tab");
      await save(page, `${name}-about-notices-focus`, false);
      await page.close();
      await relay.close();
    });
  }
}

for (const size of [
  { width: 680, height: 620 },
  { width: 760, height: 820 },
]) {
  for (const language of ["ja", "en", "zh-CN", "es", "pt-BR", "de", "fr"]) {
    test(`${language} at ${size.width} x ${size.height}`, async () => {
      const { page, relay } = await openPage(language, "light", size);
      const name = `${language}-${size.width}x${size.height}`;
      await save(page, `${name}-start`, false);
      await page.locator("[aria-expanded]").first().click();
      await save(page, `${name}-advanced`);
      await page.close();
      await relay.close();
    });
  }
}
