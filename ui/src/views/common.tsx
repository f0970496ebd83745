// Small pieces the views share: the card, a choice button, the alert boxes with their technical
// details and the focus of a dialog.
import { useEffect, useEffectEvent, useState, type ReactNode, type Ref, type RefObject } from "react";
import { useTranslator } from "../i18n/translator";
import { handFocusTo } from "./handOver";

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

// The controls of a dialog that Tab goes through, in order: the content of a closed
// collapsible element is not shown and cannot take the focus.
function tabStops(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(TAB_STOPS)].filter(
    (element) => element.tabIndex >= 0 && !element.matches(":disabled") && !element.closest(HIDDEN_IN_DETAILS),
  );
}
const TAB_STOPS = "button, input, select, textarea, summary, [href], [tabindex]";
const HIDDEN_IN_DETAILS = "details:not([open]) > :not(summary)";

// Tab and Shift+Tab go round the dialog's controls: the page below is inert, and past the
// last control the focus would otherwise rest on the document, where nothing shows it.
function keepTabInside(dialog: HTMLElement, event: KeyboardEvent) {
  const stops = tabStops(dialog);
  const first = stops[0];
  const last = stops.at(-1);
  if (!first || !last) return;
  const focused = document.activeElement;
  const outside = !dialog.contains(focused);
  if (event.shiftKey && (outside || focused === first)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (outside || focused === last)) {
    event.preventDefault();
    first.focus();
  }
}

// Where the focus was when a dialog came, read as the dialog renders: its page becomes inert in
// the same commit, and an engine may take the focus off an inert element before the dialog's
// effects run. The element's containers are kept for the case that it is gone at the close.
function focusBeforeDialog(): { element: Element | null; containers: Element[] } {
  const element = document.activeElement;
  const containers: Element[] = [];
  for (let e = element?.parentElement; e; e = e.parentElement) containers.push(e);
  return { element, containers };
}

// Back to the element that had the focus, or, when it has gone, to the first control left in
// its nearest container that still holds one.
function returnFocus({ element, containers }: ReturnType<typeof focusBeforeDialog>) {
  if (element instanceof HTMLElement && element.isConnected) return handFocusTo(element);
  for (const container of containers) {
    if (!container.isConnected || !(container instanceof HTMLElement)) continue;
    const neighbour = tabStops(container).find((e) => !e.closest("[inert]"));
    if (neighbour) return handFocusTo(neighbour);
  }
}

// While a dialog is shown the keyboard starts on its first button and stays inside it, and
// Escape does what `onEscape` says, unless a dialog above it holds the page (this one is then
// inert); when it closes, the focus goes back to where it was before.
export function useDialogKeyboard(dialog: RefObject<HTMLElement | null>, onEscape: () => void) {
  const [before] = useState(focusBeforeDialog);
  useEffect(() => {
    const first = dialog.current?.querySelector("button");
    if (first) handFocusTo(first);
    return () => returnFocus(before);
  }, [dialog, before]);
  const onKey = useEffectEvent((event: KeyboardEvent) => {
    const box = dialog.current;
    if (!box || box.closest("[inert]")) return;
    if (event.key === "Tab") keepTabInside(box, event);
    else if (event.key === "Escape") {
      event.preventDefault();
      onEscape();
    }
  });
  useEffect(() => {
    const listener = (event: KeyboardEvent) => onKey(event);
    document.addEventListener("keydown", listener);
    return () => document.removeEventListener("keydown", listener);
  }, []);
}
