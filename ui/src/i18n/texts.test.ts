// The texts as the product words them: the English and Japanese messages and labels, the
// language selector's labels and the preset sizes. A swapped text, a straight apostrophe for a
// curly one or a half-width mark for a full-width one shows here.
import { expect, test } from "vitest";
import { presetSizes } from "../state/appStore";
import { languageOptions } from "./languages";
import { dictionaries } from "./translator";
import type { TextKey } from "./texts/en";

// Key, English, Japanese.
const quotedTexts: [TextKey, string, string][] = [
  ["conversionCancelled", "Stopped: {done} / {total} processed", "中止：{done} / {total} 枚処理済み"],
  ["cancelHint", "Completed images will be kept.", "処理済みの画像は残ります。"],
  ["cancelWait", "Waiting for files already in progress to finish.", "処理中のファイルが完了してから停止します。"],
  [
    "cancelError",
    "Could not request cancellation. Please try again.",
    "中止を要求できませんでした。もう一度お試しください。",
  ],
  [
    "formatHelp",
    "Choose the output format. JPEG suits photos; PNG supports transparency.",
    "保存するファイルの種類を選びます。JPEGは写真向け、PNGは透過向けです。",
  ],
  [
    "pngHelp",
    "Lossless compression. Change the compression level in advanced settings.",
    "劣化なし。圧縮レベルは詳細設定で変更できます。",
  ],
  ["losslessHelp", "Quality settings are disabled in lossless mode.", "ロスレスモードでは画質設定は無効です"],
  [
    "sizeHelp",
    "Choose the maximum long edge. Smaller images are never enlarged. Multiple sizes can be selected.",
    "長辺の上限を選びます。小さい画像は拡大しません。複数サイズを同時に選択できます。",
  ],
  ["removeSize", "Remove {size} px", "{size}px を削除"],
  [
    "colorHelp",
    "Convert to sRGB using the embedded ICC profile, or preserve the RGB profile. CMYK images are skipped.",
    "埋め込みICCを使ってsRGBへ変換するか、RGBプロファイルを維持します。CMYKは安全のため変換しません。",
  ],
  [
    "avifColor",
    "Preserve source colors by default. Assigning or converting to sRGB requires an explicit choice. AVIF/WebP skips images whose untagged state cannot be preserved.",
    "色情報は保持が基本です。未指定画像へのsRGB割り当てや変換は明示的に選んだ場合だけ行います。AVIF/WebPで未指定を維持できない場合はスキップします。",
  ],
  [
    "resamplingHelp",
    "High quality uses Lanczos3; Fast uses bilinear interpolation. Lanczos3 preserves detail but takes more time.",
    "高品質はLanczos3、高速はバイリニア補間を使います。Lanczos3は細部を保ちやすい一方、処理に時間がかかります。",
  ],
  [
    "metadataHelp",
    "Keep photo metadata in the output. Dimensions and orientation are updated to match the output.",
    "撮影情報を出力に保存するか選びます。画像寸法と向きは出力に合わせて更新します。",
  ],
  [
    "resetScope",
    "Resets output format, quality and advanced settings. Keeps sizes and conversion timing.",
    "出力形式・画質・詳細設定を初期値に戻します。長辺サイズと変換タイミングは維持します。",
  ],
  ["selectedFiles", "Selected files: {count}", "{count} 件のファイルを選択中"],
  [
    "heicSkipped",
    "Skipped HEIC/HEIF files: {count}. HEIC/HEIF input is not supported on this OS.",
    "HEIC/HEIF {count}件を除外しました。このOSではHEIC/HEIF入力は未対応です。",
  ],
  ["loadError", "Could not load images.", "画像を読み込めませんでした。"],
  ["dropError", "Could not enable drag and drop.", "ドロップ受付を開始できませんでした。"],
  ["completed", "Completed: {done} / Skipped: {skipped}", "完了 {done} 枚 / スキップ {skipped} 枚"],
  ["remaining", " / Remaining: {count}", " / 残り {count} 枚"],
  ["elapsed", "Elapsed: {seconds} s", "処理時間: {seconds}秒"],
  ["errorCount", "Errors: {count}", "エラー {count}"],
  ["currentFile", "Processing: {file}", "処理中: {file}"],
  ["outputDir", "Output: {path}", "出力先: {path}"],
  ["startError", "Could not start conversion.", "変換を開始できませんでした。"],
  ["moreErrors", "Additional errors: {count}", "ほか{count}件のエラー"],
  [
    "adobeWarning",
    "Adobe RGB images are included. Colors may look different on websites or social media.",
    "AdobeRGB画像が含まれています。Web・SNS用途の場合、色味が変わって見える可能性があります。",
  ],
  ["unsupportedTitle", "Unsupported color profiles detected", "未対応のカラープロファイルを検出しました"],
  ["cmykTitle", "CMYK images detected", "CMYK画像を検出しました"],
  ["untaggedTitle", "Untagged RGB images detected", "プロファイルなしRGB画像を検出しました"],
  [
    "unsupportedBody",
    "Invalid, unsupported or unreadable color information: {count}. These images are skipped without guessing their colors.",
    "{count}件は色情報が不正・未対応、または読み取りに失敗しました。推測で変換せずスキップします。",
  ],
  [
    "cmykBody",
    "Possible print CMYK images: {count}. Tosvik will skip them to avoid unintended color changes.",
    "{count}件は印刷用CMYKの可能性があります。意図しない色変換を避けるため、Tosvikでは変換せずスキップします。",
  ],
  [
    "untaggedBody",
    "Images without an embedded ICC profile: {count}. Choose how their RGB values should be interpreted.",
    "{count}件には埋め込みICCプロファイルがありません。Photoshopの「プロファイルなし」に相当します。",
  ],
  ["dontAsk", "Don’t ask again", "次回からこの確認を表示しない"],
  ["cancel", "Cancel", "キャンセル"],
  ["skipContinue", "Skip these and continue", "対象をスキップして続行"],
  ["skipCmyk", "Skip CMYK and continue", "CMYKをスキップして続行"],
  ["leaveUntagged", "Keep untagged", "未指定のまま続行"],
  ["assignSrgb", "Assign sRGB", "sRGBを割り当て"],
  [
    "noRgb",
    "No convertible RGB images. Images with CMYK or invalid ICC profiles were skipped.",
    "変換可能なRGB画像がありません。CMYK/不正ICC画像はスキップしました。",
  ],
  ["profileCheckError", "Could not inspect color profiles.", "カラープロファイル確認に失敗しました。"],
  ["examples", "\n\nExamples:\n{files}", "\n\n例:\n{files}"],
  [
    "conflicts",
    "Existing output files: {count}. Overwrite them?{examples}",
    "{count}件の出力ファイルが既に存在します。上書きしますか？{examples}",
  ],
  ["conflictsTitle", "Existing output files", "出力ファイルの確認"],
  ["overwrite", "Overwrite", "上書き"],
  ["rename", "Rename", "リネーム"],
  [
    "renameQuestion",
    "Keep existing files and save new files with numbered names?",
    "既存ファイルを残して、連番付きの別名で保存しますか？",
  ],
  ["renameTitle", "Save with new names", "リネーム保存"],
  [
    "noticesError",
    "Could not load notices. See the bundled THIRD-PARTY-NOTICES.txt.",
    "読み込めませんでした。同梱のTHIRD-PARTY-NOTICES.txtを参照してください。",
  ],
  ["about", "About Tosvik", "Tosvik 情報"],
  [
    "ossReadme",
    "See README.txt / THIRD-PARTY-NOTICES.txt for copyrights and terms. On Mac, MPL source archives are bundled in Contents/Resources/third-party-sources/ inside the app.",
    "著作権と利用条件は README.txt / THIRD-PARTY-NOTICES.txt を参照してください。MacのMPL対象ソースはアプリ内 Contents/Resources/third-party-sources/ に同梱しています。",
  ],
  ["conversionError", "Could not convert this image.", "画像を変換できませんでした。"],
  ["technicalDetails", "Technical details (original)", "技術情報（原文）"],
  ["folderError", "Could not open the output folder.", "出力フォルダを開けませんでした。"],
  [
    "settingsSaveError",
    "Could not save the language setting. Check that the application folder is writable.",
    "言語設定を保存できませんでした。アプリの保存先に書き込み権限があるか確認してください。",
  ],
  ["cancelConversion", "Stop conversion", "変換を中止"],
  ["cancellingConversion", "Stopping…", "中止しています…"],
  ["help", "Help mode", "解説モード"],
  ["language", "Language", "言語"],
  ["automatic", "Auto", "自動"],
  ["systemLanguage", "System language", "自動（システム言語）"],
  ["light", "Light", "ライト"],
  ["dark", "Dark", "ダーク"],
  ["format", "Output format", "変換形式"],
  ["quality", "Quality", "画質"],
  ["fileLimit", "File size limit", "サイズ上限"],
  ["recommended", "Recommended", "推奨"],
  ["kbLimit", "KB or less", "KB 以下"],
  ["longEdge", "Long edge (px)", "長辺サイズ(px)"],
  ["longEdgeShort", "Long edge (px)", "長辺(px)"],
  ["formatOnly", "Convert format only", "形式変換のみ"],
  ["addSize", "Add custom size", "カスタムサイズを追加"],
  ["advanced", "Advanced settings", "詳細設定"],
  ["highQuality", "High quality", "高品質"],
  ["fast", "Fast", "高速"],
  ["preserve", "Keep", "保存"],
  ["stripGps", "Remove GPS", "GPS削除"],
  ["remove", "Remove", "削除"],
  ["close", "Close", "閉じる"],
  ["colorProfile", "Color profile", "カラープロファイル"],
  ["convertSrgb", "Convert to sRGB", "sRGBへ変換"],
  ["preserveProfile", "Preserve source profile", "元プロファイルを維持"],
  ["resampling", "Resampling", "リサイズ方式"],
  ["metadata", "Photo metadata (EXIF)", "撮影情報(EXIF)"],
  ["jpegDetails", "JPEG options", "JPEG詳細"],
  ["progressive", "Progressive JPEG", "プログレッシブJPEG"],
  ["subsampling", "Chroma subsampling", "色差サブサンプリング"],
  ["recommended422", "4:2:2 (recommended)", "4:2:2 推奨"],
  ["pngCompression", "PNG compression", "PNG圧縮"],
  ["low", "Low", "低"],
  ["standard", "Default", "標準"],
  ["high", "High", "高"],
  ["webpQuality", "WebP compression", "WebP品質"],
  ["lossy", "Lossy", "非可逆圧縮"],
  ["lossless", "Lossless", "可逆圧縮"],
  ["avifSpeed", "AVIF encoding speed", "AVIF速度"],
  ["reset", "Reset output settings", "出力設定を初期値に戻す"],
  ["conversionTiming", "Conversion", "変換タイミング"],
  ["immediate", "On drop", "即時"],
  ["manual", "Manual", "手動"],
  ["openWhenDone", "Open output folder when done", "完了後に出力フォルダを開く"],
  ["processing", "Processing…", "処理中..."],
  ["autoConvert", "Auto convert", "自動変換"],
  ["start", "▶ Convert", "▶ 変換開始"],
  ["idle", "Ready", "待機中"],
  ["infoLicense", "About & licenses", "情報・ライセンス"],
  ["loading", "Loading…", "読み込み中..."],
  ["releaseHere", "Drop here", "ここに離してください"],
  ["dropHere", "Drop images or folders here", "ここに画像・フォルダをドロップ"],
  ["clear", "Clear", "クリア"],
  ["openFolder", "📂 Open", "📂 開く"],
  ["ossLibraries", "Main open-source libraries:", "主なオープンソースライブラリ:"],
  ["library", "Library", "ライブラリ"],
  ["license", "License", "ライセンス"],
  ["ossNotices", "Open-source notices & full licenses", "OSSの著作権表示・ライセンス全文"],
];

test.each(quotedTexts)("%s reads as worded in English and Japanese", (key, en, ja) => {
  expect(dictionaries.en[key]).toBe(en);
  expect(dictionaries.ja[key]).toBe(ja);
});

test.each([
  ["zh-CN", "跟随系统语言"],
  ["es", "Idioma del sistema"],
  ["pt-BR", "Idioma do sistema"],
  ["de", "Systemsprache"],
  ["fr", "Langue du système"],
] as const)("the automatic language of %s reads %s", (code, label) => {
  expect(dictionaries[code].systemLanguage).toBe(label);
});

test("each language is offered under its own name, in order", () => {
  expect(languageOptions).toStrictEqual([
    { code: "ja", label: "日本語" },
    { code: "en", label: "English" },
    { code: "zh-CN", label: "简体中文" },
    { code: "es", label: "Español" },
    { code: "pt-BR", label: "Português (Brasil)" },
    { code: "de", label: "Deutsch" },
    { code: "fr", label: "Français" },
  ]);
});

test("the preset sizes", () => {
  expect(presetSizes).toStrictEqual([400, 600, 800, 1080, 1200, 1600, 1920, 3840]);
});
