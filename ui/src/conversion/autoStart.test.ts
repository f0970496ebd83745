import { expect, test } from "vitest";
import { autoStartDecision, type AutoStartState } from "./autoStart";

const list = ["/p/a.jpg"];
const idle: AutoStartState = { dropped: list, lastAutoConverted: null, autoConvert: true, phase: "idle" };

test.each<[string, Partial<AutoStartState>, ReturnType<typeof autoStartDecision>]>([
  ["a new drop starts", {}, "start"],
  ["the list started last does not start again", { lastAutoConverted: list }, "wait"],
  ["an equal but new list starts", { lastAutoConverted: ["/p/a.jpg"] }, "start"],
  ["manual mode waits", { autoConvert: false }, "wait"],
  ["a start being prepared waits", { phase: "preparing" }, "wait"],
  ["a run waits", { phase: "running" }, "wait"],
  ["an empty list forgets the last one", { dropped: [], lastAutoConverted: list }, "forget"],
])("%s", (_, change, decision) => expect(autoStartDecision({ ...idle, ...change })).toBe(decision));
