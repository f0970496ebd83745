/*
 * Carries one input file through reservation, decode, colour policy and output production, and the
 * single-size and multi-size entries share the same helper steps. The reservation object lives in
 * the entry's scope until it returns, so the file's memory stays counted through every output.
 * Tests reach in through the task's hooks: a set decode hook replaces the decoder, and
 * before_output runs ahead of each output. The single-size entry turns any exception into
 * internal_error_message; the multi-size entry lets it escape.
 */
#include "pipeline/file_road.hpp"

#include <algorithm>
#include <utility>

#include "pipeline/color_policy.hpp"
#include "pipeline/memory_budget.hpp"
#include "pipeline/output_production.hpp"

namespace tosvik {
namespace {

Result<DecodedImage> decode(const FileTask& task, const std::string& path, std::uint32_t target) {
  // Scaled JPEG decoding is used only for resizing requests; a format-only request always decodes
  // at full scale.
  const bool allow_scaled_decode = !task.settings.format_only;
  if (task.hooks.decode) return task.hooks.decode(path, allow_scaled_decode, target);
  return decode_input(path, allow_scaled_decode, target);
}

void count_wide_gamut(const DecodedImage& decoded, const FileTask& task) {
  // Relaxed order is enough here: the workers only add to this counter, and no other data is
  // ordered by it.
  if (decoded.wide_gamut) task.wide_gamut_count.fetch_add(1, std::memory_order_relaxed);
}

Result<PixelImage> settle_color(DecodedImage& decoded, const FileTask& task) {
  const OutputSettings& s = task.settings;
  // Moves the pixels out of `decoded`, so afterwards only its metadata may be used, which is what
  // the callers do.
  return apply_color_policy(std::move(decoded.image), decoded.metadata, s.color_profile_mode, s.untagged_profile_policy,
                            s.output_format);
}

Status produce(const std::string& path, WorkingImage image, std::uint32_t size, const ImageMetadata& metadata,
               const FileTask& task) {
  if (task.hooks.before_output) task.hooks.before_output(path, size);
  return produce_output(path, std::move(image), size, task.settings, metadata, task.stem, task.output_folders);
}

Status single_size_road(const std::string& path, std::uint32_t size, const FileTask& task) {
  auto reservation = reserve_file_memory(path);
  if (!reservation) return fail(reservation.error());
  auto decoded = decode(task, path, size);
  if (!decoded) return fail(decoded.error());
  count_wide_gamut(*decoded, task);
  auto image = settle_color(*decoded, task);
  if (!image) return fail(image.error());
  return produce(path, std::move(*image), size, decoded->metadata, task);
}

std::vector<SizeResult> every_size_failed(const std::vector<std::uint32_t>& sizes, const std::string& message) {
  std::vector<SizeResult> results;
  results.reserve(sizes.size());
  // One failed entry per size, each carrying the same message; an empty size list gives an empty
  // result.
  for (const std::uint32_t size : sizes) results.push_back({size, fail(message)});
  return results;
}

// Sizes come ascending: every size but the last borrows the image, the last (the one it was
// decoded for) takes it.
std::vector<SizeResult> produce_outputs_for_sizes(const std::string& path, const std::vector<std::uint32_t>& sizes,
                                                  PixelImage image, const ImageMetadata& metadata,
                                                  const FileTask& task) {
  std::vector<SizeResult> results;
  results.reserve(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // With sizes {800, 1600, 3200}, the 800 and 1600 outputs get a const view of the image decoded
    // for 3200, and the 3200 output receives it by move.
    const bool last = i + 1 == sizes.size();
    Status result = last ? produce(path, std::move(image), sizes[i], metadata, task)
                         : produce(path, std::as_const(image), sizes[i], metadata, task);
    results.push_back({sizes[i], std::move(result)});
  }
  return results;
}

}  // namespace

Status process_file_single_size(const std::string& path, std::uint32_t size, const FileTask& task) {
  try {
    return single_size_road(path, size, task);
  } catch (...) {
    // The reservation has gone back to the budget while the crash unwound.
    return fail(internal_error_message);
  }
}

std::vector<SizeResult> process_file_multi_size(const std::string& path, const std::vector<std::uint32_t>& sizes,
                                                const FileTask& task) {
  auto reservation = reserve_file_memory(path);
  if (!reservation) return every_size_failed(sizes, reservation.error().message);
  // The decode aims at the largest size, so every smaller output is scaled down from it; an empty
  // list gives target 0, which turns scaled decoding off and then produces no outputs.
  const std::uint32_t target = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
  auto decoded = decode(task, path, target);
  if (!decoded) return every_size_failed(sizes, decoded.error().message);
  count_wide_gamut(*decoded, task);
  auto image = settle_color(*decoded, task);
  if (!image) return every_size_failed(sizes, image.error().message);
  return produce_outputs_for_sizes(path, sizes, std::move(*image), decoded->metadata, task);
}

std::vector<SizeResult> internal_error_results(const std::vector<std::uint32_t>& sizes) {
  return every_size_failed(sizes, internal_error_message);
}

}  // namespace tosvik
