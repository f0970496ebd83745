#include "codecs/libjpeg_decompress.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "codecs/decode_limits.hpp"

namespace tosvik {
namespace {

// libjpeg reports an error through a callback that must not return: it jumps back to the
// guarded call. Only plain data lie between the jump and its target.
struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf target;
  char message[JMSG_LENGTH_MAX];
  char first_warning[JMSG_LENGTH_MAX];  // empty while there was none
};

ErrorJump& error_jump_of(j_common_ptr info) { return *reinterpret_cast<ErrorJump*>(info->err); }

void jump_on_error(j_common_ptr info) {
  ErrorJump& errors = error_jump_of(info);
  (*info->err->format_message)(info, errors.message);
  std::longjmp(errors.target, 1);
}

void jump_with_message(j_common_ptr info, const char* message) {
  ErrorJump& errors = error_jump_of(info);
  std::snprintf(errors.message, sizeof errors.message, "%s", message);
  std::longjmp(errors.target, 1);
}

// libjpeg calls the monitor before each row of blocks it reads from a scan, so a scan beyond
// the limit ends the decode as it starts, even a scan of a few bytes.
void watch_scans(j_common_ptr info) {
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  const auto started = static_cast<std::size_t>(std::max(decompress->input_scan_number, 0));
  if (!jpeg_scans_within_limit(started)) jump_with_message(info, kJpegScanLimitText);
}

// Level -1 is a warning (corrupt or truncated data that libjpeg decodes past); higher levels
// are trace messages.
void keep_first_warning(j_common_ptr info, int level) {
  ErrorJump& errors = error_jump_of(info);
  if (level < 0 && errors.first_warning[0] == '\0') (*info->err->format_message)(info, errors.first_warning);
}

// One decompression over borrowed bytes, destroyed on every path.
struct Decompression {
  jpeg_decompress_struct info{};
  ErrorJump errors{};

  Decompression() {
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jump_on_error;
    errors.manager.emit_message = keep_first_warning;
  }
  Decompression(const Decompression&) = delete;
  Decompression& operator=(const Decompression&) = delete;
  ~Decompression() { jpeg_destroy_decompress(&info); }
};

// Runs libjpeg calls; false when one of them reported an error (its text is in errors.message).
template <typename Steps>
bool run_guarded(ErrorJump& errors, const Steps& steps) {
  if (setjmp(errors.target) != 0) return false;
  steps();
  return true;
}

void read_header(Decompression& decompression, ByteSpan jpeg) {
  jpeg_create_decompress(&decompression.info);
  jpeg_mem_src(&decompression.info, jpeg.data(), jpeg.size());
  jpeg_read_header(&decompression.info, TRUE);
}

JpegColorspace colorspace_from(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_RGB: return JpegColorspace::rgb;
    case JCS_YCbCr: return JpegColorspace::ycbcr;
    case JCS_GRAYSCALE: return JpegColorspace::gray;
    case JCS_CMYK: return JpegColorspace::cmyk;
    case JCS_YCCK: return JpegColorspace::ycck;
    default: return JpegColorspace::unknown;
  }
}

}  // namespace

Result<LibjpegHeader> read_libjpeg_header(ByteSpan jpeg) {
  Decompression decompression;
  if (!run_guarded(decompression.errors, [&] { read_header(decompression, jpeg); })) {
    return fail(decompression.errors.message);
  }
  // A header read past damage (data ending inside it, say) is no header to go on.
  if (decompression.errors.first_warning[0] != '\0') return fail(decompression.errors.first_warning);
  const jpeg_decompress_struct& info = decompression.info;
  return LibjpegHeader{info.image_width, info.image_height, colorspace_from(info.jpeg_color_space)};
}

Status decompress_with_libjpeg(ByteSpan jpeg, JpegScalingFactor factor, MutableByteSpan out, std::size_t pitch,
                               JpegPixelFormat format, bool accept_warnings) {
  Decompression decompression;
  jpeg_decompress_struct& info = decompression.info;
  jpeg_progress_mgr watch{};
  watch.progress_monitor = watch_scans;
  const bool started = run_guarded(decompression.errors, [&] {
    read_header(decompression, jpeg);
    info.progress = &watch;
    info.scale_num = static_cast<unsigned>(factor.num);
    info.scale_denom = static_cast<unsigned>(factor.denom);
    info.out_color_space = format == JpegPixelFormat::rgb ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
  });
  if (!started) return fail(decompression.errors.message);

  // libjpeg rounds scaled sizes up as TurboJPEG does; anything else would not fit the buffer.
  const std::uint64_t row_bytes = std::uint64_t{info.output_width} * static_cast<unsigned>(info.output_components);
  const auto total = checked_mul(info.output_height, pitch);
  if (info.output_width != jpeg_scaled(info.image_width, factor) ||
      info.output_height != jpeg_scaled(info.image_height, factor) || row_bytes > pitch || !total ||
      *total > out.size()) {
    return fail("JPEG output buffer does not fit the scaled image");
  }
  const bool decoded = run_guarded(decompression.errors, [&] {
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = out.data() + std::size_t{info.output_scanline} * pitch;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
  });
  if (!decoded) return fail(decompression.errors.message);
  if (decompression.errors.first_warning[0] != '\0' && !accept_warnings) {
    return fail(decompression.errors.first_warning);
  }
  return {};
}

}  // namespace tosvik
