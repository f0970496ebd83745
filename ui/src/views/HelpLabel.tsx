// A label that, in help mode, carries a "?" whose tip appears after the pointer rests on it or the
// focus comes to it.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useAppStore } from "../state/appStore";

export const TIP_DELAY_MS = 300;

type Placement = { below: boolean; above: boolean; down: number };

const FIRST_TRY: Placement = { below: false, above: false, down: 0 };

// Beside the label, or below it for a label near the window's right edge, where a tip beside it
// would be cut off; either one ends at the label's height or above it instead when the window's
// lower edge would cut it off.
function placementClass({ below, above }: Placement): string {
  if (below) return above ? "right-0 bottom-full mb-1" : "right-0 top-full mt-1";
  return above ? "left-full bottom-0 ml-2" : "left-full top-0 ml-2";
}

// Where the shown tip goes: tried beside the label and going down first, then moved below it
// when the window is too narrow there, then up when it is too low, and last moved down as far
// as the window's top edge wherever it would stand above it (a label at that edge, a tip taller
// than the room above its label).
function useTipPlacement(shown: boolean) {
  const tip = useRef<HTMLSpanElement | null>(null);
  const [placement, setPlacement] = useState(FIRST_TRY);
  // A hidden tip is tried at the first place again the next time it shows.
  const [shownBefore, setShownBefore] = useState(shown);
  if (shownBefore !== shown) {
    setShownBefore(shown);
    if (!shown) setPlacement(FIRST_TRY);
  }
  useLayoutEffect(() => {
    if (!shown) return;
    const box = tip.current?.getBoundingClientRect();
    const view = document.documentElement;
    if (!box) return;
    if (!placement.below && box.right > view.clientWidth) setPlacement({ below: true, above: false, down: 0 });
    else if (!placement.above && box.bottom > view.clientHeight) setPlacement({ ...placement, above: true });
    else if (box.top < 0) setPlacement({ ...placement, down: placement.down - box.top });
  }, [shown, placement]);
  return { tip, placement: placementClass(placement), down: placement.down };
}

export function HelpLabel({ label, tip }: { label: ReactNode; tip: string }) {
  const helpMode = useAppStore((s) => s.helpMode);
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const { tip: tipBox, placement, down } = useTipPlacement(shown);

  const cancelTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancelTimer, []);
  const showSoon = () => {
    cancelTimer();
    timer.current = setTimeout(() => setShown(true), TIP_DELAY_MS);
  };
  const hide = () => {
    cancelTimer();
    setShown(false);
  };

  if (!helpMode) return <span>{label}</span>;
  // The mark takes the focus only here, in help mode, and shows its tip on focus as under the
  // pointer; its name is the tip, which a screen reader reads when the mark takes the focus.
  return (
    <span className="relative inline-flex items-center gap-1">
      <span>{label}</span>
      <span
        role="img"
        aria-label={tip}
        tabIndex={0}
        className="cursor-help rounded text-xs font-bold text-blue-600 dark:text-blue-400"
        onPointerEnter={showSoon}
        onPointerLeave={hide}
        onFocus={showSoon}
        onBlur={hide}
        onKeyDown={(event) => {
          if (event.key === "Escape") hide();
        }}
      >
        ?
      </span>
      {shown && (
        <span
          role="tooltip"
          ref={tipBox}
          style={down > 0 ? { transform: `translateY(${down}px)` } : undefined}
          className={`absolute ${placement} z-20 w-56 whitespace-pre-line rounded-lg border border-gray-200 bg-white p-2 text-xs font-normal text-gray-800 shadow-lg dark:border-neutral-700 dark:bg-neutral-800 dark:text-gray-100`}
        >
          {tip}
        </span>
      )}
    </span>
  );
}
