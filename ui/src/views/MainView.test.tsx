// @vitest-environment jsdom
import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, test } from "vitest";
import project from "../../../config/project.json";
import MainView from "./MainView";

test("the page mounts without a host, in the browser's language and with its defaults", async () => {
  render(<MainView />);
  expect(screen.getByText("Tosvik")).toBeTruthy();
  expect(screen.getByText(`v${project.version}`)).toBeTruthy();
  expect(await screen.findByText("Drop images or folders here")).toBeTruthy();
  expect(document.documentElement.lang).toBe("en");
});

describe("one test's page does not outlive it", () => {
  test("a page ends its test before its window fit is due", () => {
    render(<MainView />);
  });

  test("the next test starts on an empty document, with no timer of that page left to fire", async () => {
    expect(document.body.innerHTML).toBe("");
    await act(() => new Promise((resolve) => setTimeout(resolve, 150)));
    expect(document.body.innerHTML).toBe("");
  });
});

test("the about view holds the keyboard while it is open and gives the focus back", async () => {
  render(<MainView />);
  const opener = screen.getByRole("button", { name: "About & licenses" });
  opener.focus();
  fireEvent.click(opener);
  const close = await screen.findByRole("button", { name: "Close" });
  expect(document.activeElement).toBe(close);
  expect(opener.closest("[inert]")).not.toBeNull();

  fireEvent.click(close);
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(opener.closest("[inert]")).toBeNull();
  expect(document.activeElement).toBe(opener);
});
