// Small pieces the views share: the card, a choice button, the alert boxes with their technical
// details and the focus of a dialog.
import { useEffect, type ReactNode, type Ref, type RefObject } from "react";
import { useTranslator } from "../i18n/translator";

export const cardClass =
  "rounded-xl border border-gray-200 bg-white p-4 shadow-sm dark:border-neutral-800 dark:bg-neutral-900";

export function Card({
  children,
  className = "",
  ref,
}: {
  children: ReactNode;
  className?: string;
  ref?: Ref<HTMLElement>;
}) {
  return (
    <section ref={ref} className={`${cardClass} ${className}`}>
      {children}
    </section>
  );
}

const choiceBase = "rounded-lg border px-3 py-1.5 text-sm transition-colors disabled:cursor-not-allowed";
const choiceOn = "border-blue-600 bg-blue-600 text-white";
const choiceOff =
  "border-gray-300 bg-white text-gray-800 hover:border-blue-400 dark:border-neutral-700 dark:bg-neutral-800 dark:text-gray-100";

type ChoiceProps = {
  active: boolean;
  onClick: () => void;
  children: ReactNode;
  disabled?: boolean;
  className?: string;
  label?: string;
};

// A button that shows whether its value is the current one.
export function Choice({ active, onClick, children, disabled, className = "", label }: ChoiceProps) {
  return (
    <button
      type="button"
      aria-pressed={active}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      className={`${choiceBase} ${active ? choiceOn : choiceOff} ${className}`}
    >
      {children}
    </button>
  );
}

// The original failure text behind a collapsible summary; nothing when there is no text.
export function TechnicalDetails({ text }: { text: string }) {
  const { t } = useTranslator();
  if (text === "") return null;
  return (
    <details className="mt-1 text-xs">
      <summary className="cursor-pointer opacity-80">{t("technicalDetails")}</summary>
      <pre className="mt-1 whitespace-pre-wrap break-all font-mono">{text}</pre>
    </details>
  );
}

const alertBoxClasses = {
  error:
    "rounded-xl border border-red-300 bg-red-50 p-3 text-sm text-red-800 dark:border-red-900 dark:bg-red-950 dark:text-red-200",
  warning:
    "rounded-xl border border-amber-300 bg-amber-50 p-3 text-sm text-amber-900 dark:border-amber-800 dark:bg-amber-950 dark:text-amber-200",
};

type AlertBoxProps = {
  tone: keyof typeof alertBoxClasses;
  children: ReactNode;
  // A note that stands with the result is not announced as an alert.
  quiet?: boolean;
};

// A red box for an error, an amber one for a warning.
export function AlertBox({ tone, children, quiet = false }: AlertBoxProps) {
  return (
    <div role={quiet ? undefined : "alert"} className={alertBoxClasses[tone]}>
      {children}
    </div>
  );
}

// What failed, with the failure's own text under the technical details.
export function FailureAlert({ message, details }: { message: string; details: string }) {
  return (
    <AlertBox tone="error">
      <p>{message}</p>
      <TechnicalDetails text={details} />
    </AlertBox>
  );
}

// While a dialog is shown the keyboard starts on its first button, and Escape does what
// `onEscape` says, unless a dialog above it holds the page (this one is then inert); when it
// closes, the focus goes back to where it was before.
export function useDialogKeyboard(dialog: RefObject<HTMLElement | null>, onEscape: () => void) {
  useEffect(() => {
    const before = document.activeElement;
    dialog.current?.querySelector<HTMLElement>("button")?.focus();
    return () => {
      if (before instanceof HTMLElement) before.focus();
    };
  }, [dialog]);
  useEffect(() => {
    const escape = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || dialog.current?.closest("[inert]")) return;
      event.preventDefault();
      onEscape();
    };
    document.addEventListener("keydown", escape);
    return () => document.removeEventListener("keydown", escape);
  }, [dialog, onEscape]);
}
