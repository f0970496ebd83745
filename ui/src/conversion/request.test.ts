import { expect, test } from "vitest";
import { outputFolder, runSizes, typedSize } from "./request";

test.each([
  ["2500", 2500],
  ["00800", 800],
  ["1", 1],
  ["10000", 10000],
  ["0", null],
  ["10001", null],
  ["", null],
])("the box %j holds the size %s", (box, size) => expect(typedSize(box)).toBe(size));

test.each<[boolean, number[], number | null, number[]]>([
  [false, [1920, 400], 2500, [400, 1920, 2500]],
  [false, [1920], 1920, [1920]],
  [false, [800], null, [800]],
  [true, [800], 2500, [0]],
])("format-only %s, selected %j and typed %s run %j", (formatOnly, selected, typed, sizes) =>
  expect(runSizes(formatOnly, selected, typed)).toEqual(sizes),
);

test.each<[string, Parameters<typeof outputFolder>, string]>([
  ["the largest size", ["/p/a.jpg", "jpeg", [400, 1920], false], "/p/JPEG_1920px"],
  ["format only", ["/p/a.png", "webp", [0], true], "/p/WebP_fmt"],
  ["backslashes", ["C:\\p\\a.png", "avif", [800], false], "C:\\p\\AVIF_800px"],
])("output folder with %s", (_, args, folder) => expect(outputFolder(...args)).toBe(folder));
