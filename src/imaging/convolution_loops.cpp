/*
 * Holds the resizer's inner loops twice: as portable scalar code and, on x86-64, as AVX2 and FMA
 * code, each set gathered into a ConvolutionLoops table. fastest_convolution_loops checks the
 * processor once and returns the AVX2 table when it has both features, otherwise the portable one.
 * The vector loops do the bulk of a row and pass the leftover pixels to the portable loops, which
 * give the same bits: integer sums are exact in any order, the vertical pass makes fused
 * multiply-adds in the same order, and rounding halves to even in both. Horizontal loops always
 * read axis.taps samples from each start, relying on zero padding weights and on the caller's
 * readable margins.
 */
#include "imaging/convolution_loops.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
// The target attribute compiles only the marked functions for AVX2 and FMA; they are reached only
// through avx2_loops, which is returned only after processor_has_avx2.
#define TOSVIK_HAVE_AVX2_LOOPS 1
#define TOSVIK_AVX2 __attribute__((target("avx2,fma")))
#endif

namespace tosvik {

namespace {

// 2^-14, exact in float, turns a sum weighted by 14-bit weights back into sample units.
constexpr float weight_unit = 1.0f / 16384.0f;

// Reads byte 3 of each four-byte pixel, so it serves RGBA rows; zero pixels count as opaque.
bool opaque_portable(const std::uint8_t* row, std::uint32_t pixels) {
  for (std::uint32_t x = 0; x < pixels; ++x) {
    if (row[4 * std::size_t{x} + 3] != 255) return false;
  }
  return true;
}

// Premultiplied RGBA samples are held as c * a (alpha as a * 255, on the same scale), which is
// exact in 16 bits; they are stored less 32768 to fit signed 16-bit arithmetic. The weights
// of every output sample sum to 1 << 14, so the offset comes back as one constant. Sums stay
// within 32 bits: 65025 times the weights' positive part (below 1.3 for both filters) times
// 1 << 14 is below 2^31.
constexpr std::int32_t premultiplied_offset = 32768;
// 32768 << 14 = 2^29. As the weights sum to 2^14, the sum of (s - 32768) * w is the sum of s * w
// less exactly this, so adding it once restores the true sum.
constexpr std::int32_t offset_total = premultiplied_offset << 14;
// Back to colour units: c * a / 255, alpha as a.
constexpr float premultiplied_unit = 1.0f / (255.0f * 16384.0f);

// Example: colour 200 at alpha 128 becomes 25600 - 32768 = -7168, and its alpha becomes 128 * 255
// - 32768 = -128. The largest value, 65025 - 32768 = 32257, fits int16_t.
void widen_rgba_portable(const std::uint8_t* in, std::int16_t* out, std::uint32_t pixels) {
  for (std::uint32_t x = 0; x < pixels; ++x, in += 4, out += 4) {
    const std::int32_t alpha = in[3];
    for (int c = 0; c < 3; ++c) out[c] = static_cast<std::int16_t>(in[c] * alpha - premultiplied_offset);
    out[3] = static_cast<std::int16_t>(alpha * 255 - premultiplied_offset);
  }
}

// Starting each sum at offset_total removes the stored offset; the outputs are colour times alpha
// / 255 and alpha in 0..255.
void horizontal_premultiplied_portable(const std::int16_t* row, const AxisWeights& axis, float* out) {
  const std::int16_t* weights = axis.fixed.data();
  for (std::uint32_t x = 0; x < axis.target_length; ++x, weights += axis.taps, out += 4) {
    const std::int16_t* in = row + std::size_t{axis.starts[x]} * 4;
    std::int32_t sum[4] = {offset_total, offset_total, offset_total, offset_total};
    // All taps are read, padding included, since the padding weights are zero.
    for (std::uint32_t k = 0; k < axis.taps; ++k) {
      for (int c = 0; c < 4; ++c) sum[c] += in[4 * k + c] * weights[k];
    }
    for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(sum[c]) * premultiplied_unit;
  }
}

// For channels 3 the fourth sum stays 0, so RGB rows carry alpha 0, which narrow_rgb never reads.
template <unsigned channels>
void horizontal_bytes_portable(const std::uint8_t* row, const AxisWeights& axis, float* out) {
  const std::int16_t* weights = axis.fixed.data();
  for (std::uint32_t x = 0; x < axis.target_length; ++x, weights += axis.taps, out += 4) {
    const std::uint8_t* in = row + std::size_t{axis.starts[x]} * channels;
    std::int32_t sum[4] = {0, 0, 0, 0};
    for (std::uint32_t k = 0; k < axis.taps; ++k) {
      for (unsigned c = 0; c < channels; ++c) sum[c] += in[channels * k + c] * weights[k];
    }
    for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(sum[c]) * weight_unit;
  }
}

// Zeroing first and then adding in ascending k is the same sequence vertical_avx2 follows for each
// float.
void vertical_portable(const float* const* rows, const float* weights, std::uint32_t count, float* out,
                       std::size_t length) {
  std::fill(out, out + length, 0.0f);
  for (std::uint32_t k = 0; k < count; ++k) {
    const float* row = rows[k];
    const float w = weights[k];
    // Fused like the vector loop's multiply-add, so that both give the same bits.
    for (std::size_t i = 0; i < length; ++i) out[i] = std::fma(row[i], w, out[i]);
  }
}

// Halves to even, as the vector conversion rounds in the default mode.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::nearbyint(std::clamp(v, 0.0f, 255.0f))); }

void narrow_rgb_portable(const float* in, std::uint8_t* out, std::uint32_t pixels) {
  for (std::uint32_t x = 0; x < pixels; ++x, in += 4, out += 3) {
    out[0] = to_byte(in[0]);
    out[1] = to_byte(in[1]);
    out[2] = to_byte(in[2]);
  }
}

// !(alpha > 0) also catches negative alpha from Lanczos ringing and NaN, writing transparent
// black.
void narrow_rgba_portable(const float* in, std::uint8_t* out, std::uint32_t pixels) {
  for (std::uint32_t x = 0; x < pixels; ++x, in += 4, out += 4) {
    const float alpha = in[3];
    if (!(alpha > 0.0f)) {
      std::fill(out, out + 4, std::uint8_t{0});
      continue;
    }
    // Premultiplied colour c * a / 255 times 255 / a gives back c: colour 100 at alpha 127.5 comes
    // out as 200.
    const float unpremultiply = 255.0f / alpha;
    out[0] = to_byte(in[0] * unpremultiply);
    out[1] = to_byte(in[1] * unpremultiply);
    out[2] = to_byte(in[2] * unpremultiply);
    out[3] = to_byte(alpha);
  }
}

// Aggregate initialisation is by position, so this order must follow the member order of
// ConvolutionLoops; avx2_loops uses the same order.
const ConvolutionLoops portable_loops{opaque_portable,
                                      widen_rgba_portable,
                                      horizontal_premultiplied_portable,
                                      horizontal_bytes_portable<3>,
                                      horizontal_bytes_portable<4>,
                                      vertical_portable,
                                      narrow_rgb_portable,
                                      narrow_rgba_portable};

#if defined(TOSVIK_HAVE_AVX2_LOOPS)

// The mask has only the alpha byte of each pixel set, and testc returns 1 only when every mask bit
// is set in v, so eight pixels are tested per step.
TOSVIK_AVX2 bool opaque_avx2(const std::uint8_t* row, std::uint32_t pixels) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  std::uint32_t x = 0;
  for (; x + 8 <= pixels; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * std::size_t{x}));
    if (!_mm256_testc_si256(v, alpha)) return false;
  }
  // The fewer than eight pixels left go to the scalar check.
  return opaque_portable(row + 4 * std::size_t{x}, pixels - x);
}

// Four pixels, 16 bytes, are widened to sixteen 16-bit words per step. The shuffle and blend build
// a factor of alpha for the colour words and 255 for the alpha word, so one multiply gives c * a
// and a * 255, as in widen_rgba_portable.
TOSVIK_AVX2 void widen_rgba_avx2(const std::uint8_t* in, std::int16_t* out, std::uint32_t pixels) {
  const __m256i alpha_of_pixel = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,  //
                                                  6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
  const __m256i offset = _mm256_set1_epi16(static_cast<std::int16_t>(0x8000));
  const __m256i full = _mm256_set1_epi16(255);
  std::uint32_t x = 0;
  for (; x + 4 <= pixels; x += 4) {
    const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * std::size_t{x})));
    const __m256i factor = _mm256_blend_epi16(_mm256_shuffle_epi8(v, alpha_of_pixel), full, 0x88);
    // c * a <= 65025 fits 16 unsigned bits; flipping the top bit subtracts the offset.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * std::size_t{x}),
                        _mm256_xor_si256(_mm256_mullo_epi16(v, factor), offset));
  }
  // At most three pixels remain, and the scalar loop gives the same words for them.
  widen_rgba_portable(in + 4 * std::size_t{x}, out + 4 * std::size_t{x}, pixels - x);
}

// Loads weights k to k + 3 as one 8-byte read, which stays within the row of `taps` since taps is
// a multiple of four. Every 32-bit slot of the low half then holds the pair (k, k + 1), and every
// slot of the high half the pair (k + 2, k + 3).
TOSVIK_AVX2 __m256i weight_pairs_of_four(const std::int16_t* weights) {
  const __m256i weight_pairs = _mm256_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3,  //
                                                4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7);
  std::int64_t four;
  std::memcpy(&four, weights, sizeof four);
  return _mm256_shuffle_epi8(_mm256_set1_epi64x(four), weight_pairs);
}

// Four taps at a time, as below, from 16-bit premultiplied samples.
TOSVIK_AVX2 void horizontal_premultiplied_avx2(const std::int16_t* row, const AxisWeights& axis, float* out) {
  // One 32-byte load takes four premultiplied pixels, two per half. The shuffle pairs the two
  // pixels of each half by channel, so each madd slot gives one channel's two products summed.
  const __m256i pairs = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                         0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const __m128i offset = _mm_set1_epi32(offset_total);
  const __m128 unit = _mm_set1_ps(premultiplied_unit);
  const std::uint32_t taps = axis.taps;
  const std::int16_t* weights = axis.fixed.data();
  for (std::uint32_t x = 0; x < axis.target_length; ++x, weights += taps, out += 4) {
    const std::int16_t* in = row + std::size_t{axis.starts[x]} * 4;
    __m256i sum = _mm256_setzero_si256();
    for (std::uint32_t k = 0; k < taps; k += 4) {
      const __m256i pixels =
          _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * k)), pairs);
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(pixels, weight_pairs_of_four(weights + k)));
    }
    // Adding the halves joins taps k, k + 1 with taps k + 2, k + 3, leaving the four channel sums
    // in pixel order.
    const __m128i total = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    // The offset is added after the sum instead of before, which in exact integers gives the
    // portable loop's total.
    _mm_storeu_ps(out, _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(total, offset)), unit));
  }
}

// Four taps at a time: the four pixels' bytes, in both halves of a register, are paired by
// channel and spread to 16 bits in one shuffle (taps k and k + 1 in the low half, k + 2 and
// k + 3 in the high half), then multiplied with the matching pairs of weights.
template <unsigned channels>
TOSVIK_AVX2 void horizontal_bytes_avx2(const std::uint8_t* row, const AxisWeights& axis, float* out) {
  const __m256i pairs = channels == 4 ? _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,  //
                                                         8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1)
                                      : _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                                                         6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
  const __m128 unit = _mm_set1_ps(weight_unit);
  const std::uint32_t taps = axis.taps;
  const std::int16_t* weights = axis.fixed.data();
  for (std::uint32_t x = 0; x < axis.target_length; ++x, weights += taps, out += 4) {
    const std::uint8_t* in = row + std::size_t{axis.starts[x]} * channels;
    __m256i sum = _mm256_setzero_si256();
    for (std::uint32_t k = 0; k < taps; k += 4) {
      const __m256i pixels = _mm256_shuffle_epi8(
          _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + channels * k))), pairs);
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(pixels, weight_pairs_of_four(weights + k)));
    }
    const __m128i total = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    // Byte samples carry no offset, so none is added back.
    _mm_storeu_ps(out, _mm_mul_ps(_mm_cvtepi32_ps(total), unit));
  }
}

// Each output float is a fused sum over ascending k, starting from zero, exactly as in
// vertical_portable. The four accumulators cover 32 floats, eight pixels, per pass over the rows.
TOSVIK_AVX2 void vertical_avx2(const float* const* rows, const float* weights, std::uint32_t count, float* out,
                               std::size_t length) {
  std::size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    __m256 sum0 = _mm256_setzero_ps();
    __m256 sum1 = _mm256_setzero_ps();
    __m256 sum2 = _mm256_setzero_ps();
    __m256 sum3 = _mm256_setzero_ps();
    for (std::uint32_t k = 0; k < count; ++k) {
      const __m256 w = _mm256_broadcast_ss(weights + k);
      const float* row = rows[k] + i;
      sum0 = _mm256_fmadd_ps(_mm256_loadu_ps(row), w, sum0);
      sum1 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 8), w, sum1);
      sum2 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 16), w, sum2);
      sum3 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 24), w, sum3);
    }
    _mm256_storeu_ps(out + i, sum0);
    _mm256_storeu_ps(out + i + 8, sum1);
    _mm256_storeu_ps(out + i + 16, sum2);
    _mm256_storeu_ps(out + i + 24, sum3);
  }
  // Rows hold whole pixels of four floats, so four at a time ends exactly.
  for (; i < length; i += 4) {
    // The leftover pixels are done one at a time, in the same order of k.
    __m128 sum = _mm_setzero_ps();
    for (std::uint32_t k = 0; k < count; ++k) {
      sum = _mm_fmadd_ps(_mm_loadu_ps(rows[k] + i), _mm_broadcast_ss(weights + k), sum);
    }
    _mm_storeu_ps(out + i, sum);
  }
}

// Four pixels of four floats to 16 bytes, rounded to nearest and saturated.
TOSVIK_AVX2 __m128i pack_four_pixels(__m256 p01, __m256 p23) {
  // Conversion rounds halves to even in the default mode. packs works within each 128-bit half,
  // leaving pixels 0 and 2 in the low half and 1 and 3 in the high one, so the 64-bit permute
  // restores pixel order before the final saturating pack to bytes.
  const __m256i words = _mm256_packs_epi32(_mm256_cvtps_epi32(p01), _mm256_cvtps_epi32(p23));
  const __m256i ordered = _mm256_permute4x64_epi64(words, _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_packus_epi16(_mm256_castsi256_si128(ordered), _mm256_extracti128_si256(ordered, 1));
}

// Clamping before the conversion keeps the integers in 0..255, just as to_byte clamps before
// rounding.
TOSVIK_AVX2 __m256 clamp_to_bytes(__m256 v) {
  return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
}

TOSVIK_AVX2 void narrow_rgb_avx2(const float* in, std::uint8_t* out, std::uint32_t pixels) {
  const __m128i drop_fourth = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  // The store at pixel x writes bytes 3x to 3x + 15, so it needs 3x + 16 <= 3 * pixels, which x +
  // 6 <= pixels guarantees. With 8 pixels only x = 0 passes, and the other four go to the scalar
  // loop.
  std::uint32_t x = 0;
  // 16-byte stores of 12 useful bytes, kept inside the row.
  for (; x + 6 <= pixels; x += 4) {
    const float* p = in + 4 * std::size_t{x};
    const __m128i bytes = pack_four_pixels(clamp_to_bytes(_mm256_loadu_ps(p)), clamp_to_bytes(_mm256_loadu_ps(p + 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * std::size_t{x}), _mm_shuffle_epi8(bytes, drop_fourth));
  }
  narrow_rgb_portable(in + 4 * std::size_t{x}, out + 3 * std::size_t{x}, pixels - x);
}

// The permute copies each pixel's alpha into its four floats. The blend keeps a factor of 1 for
// alpha itself, so alpha passes unchanged while colours take the same division and product as in
// narrow_rgba_portable.
TOSVIK_AVX2 __m256 unpremultiply(__m256 v) {
  const __m256 alpha = _mm256_permute_ps(v, 0xFF);
  const __m256 factor = _mm256_blend_ps(_mm256_div_ps(_mm256_set1_ps(255.0f), alpha), _mm256_set1_ps(1.0f), 0x88);
  // Pixels without positive alpha come out all zero (this also clears 0 * infinity).
  const __m256 visible = _mm256_cmp_ps(alpha, _mm256_setzero_ps(), _CMP_GT_OQ);
  // The mask zeroes any pixel whose alpha is not above zero, NaN included, as the scalar early
  // exit does.
  return clamp_to_bytes(_mm256_and_ps(_mm256_mul_ps(v, factor), visible));
}

TOSVIK_AVX2 void narrow_rgba_avx2(const float* in, std::uint8_t* out, std::uint32_t pixels) {
  std::uint32_t x = 0;
  // Four pixels fill one 16-byte store exactly, so no margin is needed.
  for (; x + 4 <= pixels; x += 4) {
    const float* p = in + 4 * std::size_t{x};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * std::size_t{x}),
                     pack_four_pixels(unpremultiply(_mm256_loadu_ps(p)), unpremultiply(_mm256_loadu_ps(p + 8))));
  }
  narrow_rgba_portable(in + 4 * std::size_t{x}, out + 4 * std::size_t{x}, pixels - x);
}

const ConvolutionLoops avx2_loops{opaque_avx2,
                                  widen_rgba_avx2,
                                  horizontal_premultiplied_avx2,
                                  horizontal_bytes_avx2<3>,
                                  horizontal_bytes_avx2<4>,
                                  vertical_avx2,
                                  narrow_rgb_avx2,
                                  narrow_rgba_avx2};

// __builtin_cpu_init fills the data that __builtin_cpu_supports reads. Both features are required
// because the loops use FMA as well as AVX2.
bool processor_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

#endif

}  // namespace

const ConvolutionLoops& portable_convolution_loops() { return portable_loops; }

const ConvolutionLoops& fastest_convolution_loops() {
#if defined(TOSVIK_HAVE_AVX2_LOOPS)
  // A function-local static is initialised once and thread-safely, so the processor is queried
  // only on the first call.
  static const bool avx2 = processor_has_avx2();
  if (avx2) return avx2_loops;
#endif
  // Builds without the AVX2 loops, and processors that lack AVX2 or FMA, get the portable table.
  return portable_loops;
}

}  // namespace tosvik
