// The about view: the product, the open-source components this build uses and their notices.
import { useRef, useState } from "react";
import noticesPath from "virtual:third-party-notices";
import { useTranslator } from "../i18n/translator";
import { useDialogKeyboard } from "./common";

// What the program links and bundles, with the licences these components are published under.
export const openSourceLibraries = [
  { name: "libjpeg-turbo", license: "IJG / BSD 3-Clause / zlib", url: "https://libjpeg-turbo.org/" },
  { name: "libspng", license: "BSD 2-Clause", url: "https://libspng.org/" },
  { name: "zlib", license: "zlib License", url: "https://zlib.net/" },
  { name: "libtiff", license: "libtiff License (BSD-style)", url: "https://libtiff.gitlab.io/libtiff/" },
  { name: "GIFLIB", license: "MIT License", url: "https://giflib.sourceforge.net/" },
  { name: "libwebp", license: "BSD 3-Clause", url: "https://chromium.googlesource.com/webm/libwebp" },
  { name: "libavif", license: "BSD 2-Clause", url: "https://github.com/AOMediaCodec/libavif" },
  { name: "libaom", license: "BSD 2-Clause / Patent License", url: "https://aomedia.googlesource.com/aom/" },
  { name: "dav1d", license: "BSD 2-Clause", url: "https://code.videolan.org/videolan/dav1d" },
  { name: "libheif", license: "LGPL 3.0 or later", url: "https://github.com/strukturag/libheif" },
  { name: "libdeflate", license: "MIT License", url: "https://github.com/ebiggers/libdeflate" },
  { name: "lcms2", license: "MIT License", url: "https://www.littlecms.com/" },
  { name: "Expat", license: "MIT License", url: "https://libexpat.github.io/" },
  { name: "Brotli", license: "MIT License", url: "https://github.com/google/brotli" },
  { name: "{fmt}", license: "MIT License", url: "https://fmt.dev/" },
  { name: "ICU", license: "Unicode License", url: "https://icu.unicode.org/" },
  { name: "Tosvik resizer", license: "Tosvik (own code)", url: "—" },
  { name: "Tosvik EXIF reader and writer", license: "Tosvik (own code)", url: "—" },
  { name: "GTK", license: "LGPL 2.1 or later", url: "https://www.gtk.org/" },
  { name: "WebKitGTK", license: "LGPL 2.1 / BSD 2-Clause", url: "https://webkitgtk.org/" },
  { name: "React", license: "MIT License", url: "https://react.dev/" },
  { name: "zustand", license: "MIT License", url: "https://github.com/pmndrs/zustand" },
  { name: "Tailwind CSS", license: "MIT License", url: "https://tailwindcss.com/" },
];

type Notices = { state: "loading" } | { state: "loaded"; text: string };

export function AboutDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslator();
  const [notices, setNotices] = useState<Notices>({ state: "loading" });
  // Once a fetch has failed, the view keeps saying so.
  const [noticesFailed, setNoticesFailed] = useState(false);
  const fetches = useRef(0);
  const dialog = useRef<HTMLDivElement>(null);
  useDialogKeyboard(dialog, onClose);

  const fetchNotices = async () => {
    const attempt = ++fetches.current;
    try {
      const response = await fetch(noticesPath);
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const text = await response.text();
      if (attempt === fetches.current) setNotices({ state: "loaded", text });
    } catch {
      setNoticesFailed(true);
    }
  };

  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/50" onClick={onClose}>
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby="license-title"
        onClick={(e) => e.stopPropagation()}
        className="flex max-h-[80vh] w-[520px] max-w-[calc(100vw-2rem)] flex-col rounded-xl border border-gray-200 bg-white text-sm shadow-xl dark:border-neutral-800 dark:bg-neutral-900"
      >
        {/* The header stays while the rest scrolls, so that the close button is always at hand. */}
        <div className="flex items-center justify-between px-5 pb-3 pt-5">
          <h2 id="license-title" className="text-base font-semibold">
            {t("about")}
          </h2>
          <button
            type="button"
            aria-label={t("close")}
            onClick={onClose}
            className="rounded px-2 text-lg leading-none hover:bg-gray-100 dark:hover:bg-neutral-800"
          >
            ✕
          </button>
        </div>
        <div className="flex min-h-0 flex-col gap-3 overflow-y-auto px-5 pb-5" data-testid="about-body">
          <div className="flex flex-col gap-0.5">
            <p className="font-bold">Tosvik v{__APP_VERSION__}</p>
            <p>{t("copyright")}</p>
            <p>{t("products")}</p>
            <p>{t("company")}</p>
            <p>© 2026 Velmar. All rights reserved.</p>
            <p className="text-gray-500 dark:text-gray-400">{t("proprietary")}</p>
          </div>
          <p>{t("ossLibraries")}</p>
          <table className="w-full border-collapse text-xs">
            <thead>
              <tr className="border-b border-gray-200 text-left dark:border-neutral-700">
                <th className="py-1 pr-2">{t("library")}</th>
                <th className="py-1 pr-2">{t("license")}</th>
                <th className="py-1">URL</th>
              </tr>
            </thead>
            <tbody>
              {openSourceLibraries.map((library) => (
                <tr key={library.name} className="border-b border-gray-100 dark:border-neutral-800">
                  <td className="whitespace-nowrap py-1 pr-2">{library.name}</td>
                  <td className="py-1 pr-2">{library.license}</td>
                  <td className="break-all py-1">{library.url}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <details
            onToggle={(e) => {
              if ((e.target as HTMLDetailsElement).open) void fetchNotices();
            }}
          >
            <summary className="cursor-pointer">{t("ossNotices")}</summary>
            {noticesFailed ? (
              <p className="mt-2 text-red-600 dark:text-red-400">{t("noticesError")}</p>
            ) : notices.state === "loading" ? (
              <p className="mt-2">{t("loading")}</p>
            ) : (
              // A box of its own that scrolls: it takes the focus so that the keyboard can scroll it.
              <pre
                data-testid="notices-text"
                tabIndex={0}
                className="mt-2 max-h-64 overflow-auto whitespace-pre-wrap break-all text-[11px]"
              >
                {notices.text}
              </pre>
            )}
          </details>
          <p className="text-xs text-gray-500 dark:text-gray-400">{t("ossReadme")}</p>
        </div>
      </div>
    </div>
  );
}
