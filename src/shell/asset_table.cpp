/*
 * Looks up embedded files by path, decompresses them with brotli and picks a response content type
 * from a path's extension.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

namespace tosvik {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  // Binary search over the path projection, which relies on the entries being sorted; lower_bound
  // gives the first path not less than the one asked for, so equality is checked afterwards.
  const auto it = std::ranges::lower_bound(entries_, path, {}, &EmbeddedAsset::path);
  return it != entries_.end() && it->path == path ? &*it : nullptr;
}

Result<std::vector<std::uint8_t>> decompress_asset(const EmbeddedAsset& asset) {
  std::vector<std::uint8_t> bytes(asset.size);
  std::size_t size = bytes.size();
  const auto status = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size, bytes.data());
  // Too much data for the recorded size makes the decoder fail, and too little leaves `size`
  // short: a file recorded as 100 bytes that decodes to 90 is reported damaged.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return fail(fmt::format("embedded asset {} is damaged", asset.path));
  }
  return bytes;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".map", "application/json"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name: "/a.b/file" gets the generic type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // The extension keeps its dot and is compared exactly, so "/app.js" matches ".js" but "/APP.JS"
  // falls through.
  const std::string_view extension = path.substr(dot);
  for (const auto& [suffix, type] : types) {
    if (suffix == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace tosvik
