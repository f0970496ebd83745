// Long-edge sizes: the presets, the user's own sizes and the format-only switch.
import { useShallow } from "zustand/react/shallow";
import { useTranslator } from "../../i18n/translator";
import { presetSizes, useAppStore } from "../../state/appStore";
import { typedSize } from "../../conversion/request";
import { Choice } from "../common";
import { HelpLabel } from "../HelpLabel";

const onlyDigits = (text: string) => text.replace(/[^0-9]/g, "");

export function SizeSelector() {
  const { t } = useTranslator();
  const s = useAppStore(
    useShallow((state) => ({
      selectedSizes: state.selectedSizes,
      customSizes: state.customSizes,
      customInput: state.customInput,
      formatOnly: state.formatOnly,
      setFormatOnly: state.setFormatOnly,
      setCustomInput: state.setCustomInput,
      toggleSize: state.toggleSize,
      addCustomSize: state.addCustomSize,
      removeCustomSize: state.removeCustomSize,
    })),
  );

  const addTypedSize = () => {
    const size = typedSize(s.customInput);
    if (size === null) return;
    s.addCustomSize(size);
    s.setCustomInput("");
  };

  return (
    <div className="flex flex-col gap-3">
      {/* The heading keeps to one line with its "?"; the check box moves below it where both do not fit. */}
      <div className="flex flex-wrap items-center justify-between gap-x-2 gap-y-1">
        <h2 className="whitespace-nowrap text-sm font-semibold">
          <HelpLabel label={t("longEdge")} tip={t("sizeHelp")} />
        </h2>
        <label className="flex items-center gap-1.5 text-sm">
          <input type="checkbox" checked={s.formatOnly} onChange={(e) => s.setFormatOnly(e.target.checked)} />
          {t("formatOnly")}
        </label>
      </div>
      {/* Disabled, not only greyed: in format-only mode the keyboard cannot change the sizes either. */}
      <fieldset
        disabled={s.formatOnly}
        className={`flex min-w-0 flex-col gap-3 ${s.formatOnly ? "pointer-events-none opacity-40" : ""}`}
        data-testid="size-controls"
      >
        <div className="grid grid-cols-4 gap-2">
          {presetSizes.map((size) => (
            <Choice key={size} active={s.selectedSizes.includes(size)} onClick={() => s.toggleSize(size)}>
              {size}
            </Choice>
          ))}
        </div>
        <div className="flex items-center gap-2 text-sm">
          <span className="shrink-0">{t("longEdgeShort")}</span>
          <input
            type="text"
            inputMode="numeric"
            placeholder="2500"
            aria-label={t("longEdgeShort")}
            value={s.customInput}
            onChange={(e) => s.setCustomInput(onlyDigits(e.target.value))}
            onKeyDown={(e) => {
              if (e.key === "Enter") addTypedSize();
            }}
            className="w-24 min-w-0 rounded-lg border border-gray-300 bg-white px-2 py-1 dark:border-neutral-700 dark:bg-neutral-800"
          />
          <button
            type="button"
            aria-label={t("addSize")}
            onClick={addTypedSize}
            className="rounded-lg border border-gray-300 px-3 py-1 hover:border-blue-400 dark:border-neutral-700"
          >
            +
          </button>
        </div>
        {s.customSizes.length > 0 && (
          <div className="flex flex-wrap gap-2">
            {s.customSizes.map((size) => {
              const active = s.selectedSizes.includes(size);
              return (
                <span
                  key={size}
                  className={`inline-flex items-center overflow-hidden rounded-full border text-sm ${
                    active ? "border-blue-600 bg-blue-600 text-white" : "border-gray-300 dark:border-neutral-700"
                  }`}
                >
                  <button type="button" aria-pressed={active} className="px-2.5 py-0.5" onClick={() => s.toggleSize(size)}>
                    {size}
                  </button>
                  <button
                    type="button"
                    aria-label={t("removeSize", { size })}
                    className="px-2 py-0.5 opacity-80 hover:opacity-100"
                    onClick={() => s.removeCustomSize(size)}
                  >
                    ×
                  </button>
                </span>
              );
            })}
          </div>
        )}
      </fieldset>
    </div>
  );
}
