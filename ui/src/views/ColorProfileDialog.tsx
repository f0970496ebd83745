// The page's own question about images whose colour cannot be converted as they are.
import { useRef, useState } from "react";
import type { ColorAction, ColorAnswer, ColorQuestionKind } from "../conversion/startConversion";
import type { TextKey } from "../i18n/texts/en";
import { useTranslator } from "../i18n/translator";
import { useDialogKeyboard } from "./common";

export type ColorQuestion = {
  kind: ColorQuestionKind;
  count: number;
  examples: string[];
  answer: (answer: ColorAnswer) => void;
};

export const COLOR_EXAMPLES = 4;

type Kind = {
  title: TextKey;
  body: TextKey;
  dontAsk: boolean;
  actions: { label: TextKey; action: ColorAction; primary?: boolean }[];
};

const kinds: Record<ColorQuestionKind, Kind> = {
  cmyk: {
    title: "cmykTitle",
    body: "cmykBody",
    dontAsk: true,
    actions: [{ label: "skipCmyk", action: "skip", primary: true }],
  },
  unsupported: {
    title: "unsupportedTitle",
    body: "unsupportedBody",
    dontAsk: false,
    actions: [{ label: "skipContinue", action: "skip", primary: true }],
  },
  untagged: {
    title: "untaggedTitle",
    body: "untaggedBody",
    dontAsk: true,
    actions: [
      { label: "leaveUntagged", action: "leave_untagged" },
      { label: "assignSrgb", action: "assign_srgb", primary: true },
    ],
  },
};

const buttonClass = "rounded-lg border px-3 py-1.5 text-sm";
const plainButton = `${buttonClass} border-gray-300 dark:border-neutral-700`;
const primaryButton = `${buttonClass} border-blue-600 bg-blue-600 text-white`;

export function ColorProfileDialog({ question }: { question: ColorQuestion }) {
  const { t } = useTranslator();
  const [suppress, setSuppress] = useState(false);
  const kind = kinds[question.kind];
  const dialog = useRef<HTMLDivElement>(null);
  // Escape is the Cancel button.
  useDialogKeyboard(dialog, () => question.answer(null));
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50">
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby="color-warning-title"
        className="flex w-[480px] max-w-[calc(100vw-2rem)] flex-col gap-3 rounded-xl border border-gray-200 bg-white p-5 text-sm shadow-xl dark:border-neutral-800 dark:bg-neutral-900"
      >
        <h2 id="color-warning-title" className="text-base font-semibold">
          {t(kind.title)}
        </h2>
        <p>{t(kind.body, { count: question.count })}</p>
        {question.examples.length > 0 && (
          <pre className="max-h-28 overflow-auto whitespace-pre-wrap break-all rounded-lg bg-gray-100 p-2 text-xs dark:bg-neutral-800">
            {question.examples.join("\n")}
          </pre>
        )}
        {kind.dontAsk && (
          <label className="flex items-center gap-1.5">
            <input type="checkbox" checked={suppress} onChange={(e) => setSuppress(e.target.checked)} />
            {t("dontAsk")}
          </label>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" className={plainButton} onClick={() => question.answer(null)}>
            {t("cancel")}
          </button>
          {kind.actions.map((option) => (
            <button
              key={option.action}
              type="button"
              className={option.primary ? primaryButton : plainButton}
              onClick={() => question.answer({ action: option.action, suppress })}
            >
              {t(option.label)}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
