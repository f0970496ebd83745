// @vitest-environment jsdom
import { render, screen } from "@testing-library/react";
import { expect, test } from "vitest";
import App from "./App";

test("the page mounts and names the product", () => {
  render(<App />);
  expect(screen.getByText("Tosvik")).toBeTruthy();
});
