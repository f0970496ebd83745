#pragma once
// What several fuzz targets share: stopping on a broken property, and drawing optional byte
// strings from the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdlib>
#include <optional>

#include "support/bytes.hpp"

namespace tosvik::fuzz {

// Aborts, which libFuzzer reports as a crash, when a property does not hold.
inline void require(bool condition) {
  if (!condition) std::abort();
}

// Nothing, or up to `longest` bytes, as the input decides.
inline std::optional<Bytes> maybe_bytes(FuzzedDataProvider& provider, std::size_t longest = 600) {
  if (!provider.ConsumeBool()) return std::nullopt;
  return provider.ConsumeBytes<std::uint8_t>(provider.ConsumeIntegralInRange<std::size_t>(0, longest));
}

// A view of the bytes drawn by maybe_bytes, or nothing.
inline std::optional<ByteSpan> span_of(const std::optional<Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  return ByteSpan(*bytes);
}

}  // namespace tosvik::fuzz
