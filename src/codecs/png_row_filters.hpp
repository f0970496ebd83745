#pragma once
// The five PNG row filters, shared by the writer, which picks one per row, and the reader,
// which undoes them.

#include <cstdint>
#include <cstdlib>

namespace tosvik {

enum RowFilter : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };
inline constexpr std::size_t row_filter_count = 5;

// Of left, above and upper left, the one nearest to left + above - upper_left (ties in that
// order), written without branches so that row loops compile to conditional moves.
inline std::uint8_t paeth_predictor(int left, int above, int upper_left) {
  const int to_left = std::abs(above - upper_left);
  const int to_above = std::abs(left - upper_left);
  const int to_upper_left = std::abs(left + above - 2 * upper_left);
  const int nearer_of_above = to_above <= to_upper_left ? above : upper_left;
  return static_cast<std::uint8_t>(to_left <= to_above && to_left <= to_upper_left ? left : nearer_of_above);
}

// The value the filter predicts for a byte from its neighbours: the byte one pixel to the
// left, the byte above, and the byte above that left one (zero outside the image).
inline std::uint8_t predictor(RowFilter filter, int left, int above, int upper_left) {
  switch (filter) {
    case sub: return static_cast<std::uint8_t>(left);
    case up: return static_cast<std::uint8_t>(above);
    case average: return static_cast<std::uint8_t>((left + above) >> 1);
    case paeth: return paeth_predictor(left, above, upper_left);
    case none: break;
  }
  return 0;
}

}  // namespace tosvik
