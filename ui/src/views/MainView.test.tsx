// @vitest-environment jsdom
import { render, screen } from "@testing-library/react";
import { expect, test } from "vitest";
import project from "../../../config/project.json";
import MainView from "./MainView";

test("the page mounts without a host, in the browser's language and with its defaults", async () => {
  render(<MainView />);
  expect(screen.getByText("Tosvik")).toBeTruthy();
  expect(screen.getByText(`v${project.version}`)).toBeTruthy();
  expect(await screen.findByText("Drop images or folders here")).toBeTruthy();
  expect(document.documentElement.lang).toBe("en");
});
