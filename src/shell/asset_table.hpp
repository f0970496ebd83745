#pragma once
// The page's files compiled into the program: brotli-compressed, sorted by path, decompressed
// only when the web view asks for one. Tables are generated at build time by tools/embed_assets.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace tosvik {

struct EmbeddedAsset {
  std::string_view path;  // with a leading slash, e.g. "/index.html"
  std::span<const std::uint8_t> compressed;
  std::size_t size;  // after decompression
};

class AssetTable {
 public:
  // `entries` must be sorted by path; the generator writes them so.
  explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

  const EmbeddedAsset* find(std::string_view path) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }

 private:
  std::span<const EmbeddedAsset> entries_;
};

// The build output of the page, ui/dist.
const AssetTable& embedded_page_assets();

Result<std::vector<std::uint8_t>> decompress_asset(const EmbeddedAsset& asset);

// The content type a response for `path` carries, chosen by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace tosvik
