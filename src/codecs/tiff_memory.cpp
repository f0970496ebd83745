/*
 * Opens TIFF data held in memory through libtiff client callbacks, and reads the ICC profile tag
 * of an opened file. open puts the span in a State that also keeps the first libtiff error, and
 * passes that State to TIFFClientOpenExt as both client data and error-handler data. It then moves
 * the State into the TiffMemory together with the TIFF*. The callbacks serve reads and seeks from
 * the span at the position kept in that State.
 */
#include "codecs/tiff_memory.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tosvik {

namespace {

using State = TiffMemory::State;

State& state_of(thandle_t handle) { return *static_cast<State*>(handle); }

// Copies at most what remains after the position. At or past the end it returns 0, which ends the
// data for libtiff.
tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size) {
  State& s = state_of(handle);
  if (size <= 0 || s.position >= s.data.size()) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), s.data.size() - s.position);
  std::memcpy(buffer, s.data.data() + s.position, count);
  s.position += count;
  return static_cast<tmsize_t>(count);
}

// Writes report 0 bytes written.
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }

// Relative offsets arrive as unsigned values that stand for signed ones.
std::optional<std::uint64_t> offset_from(std::uint64_t base, toff_t offset) {
  const auto delta = static_cast<std::int64_t>(offset);
  if (delta >= 0) return checked_add(base, static_cast<std::uint64_t>(delta));
  // For example, base 10 with offset -4 gives back = 4 and a result of 6, while an offset that
  // reaches before 0 yields nullopt.
  const std::uint64_t back = 0 - static_cast<std::uint64_t>(delta);
  if (back > base) return std::nullopt;
  return base - back;
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  State& s = state_of(handle);
  std::optional<std::uint64_t> target;
  switch (whence) {
    // SEEK_SET takes the offset unsigned as it is; an unknown whence leaves target empty, so the
    // seek fails.
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = offset_from(s.position, offset); break;
    case SEEK_END: target = offset_from(s.data.size(), offset); break;
    default: break;
  }
  // Positions past the end are allowed, and reads there return 0.
  if (!target || *target > static_cast<std::uint64_t>(INT64_MAX)) return static_cast<toff_t>(-1);
  s.position = *target;
  return s.position;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return state_of(handle).data.size(); }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// Keeps only the first error, cut to 511 characters; later errors are dropped.
int keep_first_error(TIFF*, void* user_data, const char*, const char* format, va_list args) {
  State& s = *static_cast<State*>(user_data);
  if (s.first_error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    s.first_error = text;
  }
  return 1;  // handled: the process-wide handlers stay silent
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

}  // namespace

Result<TiffMemory> TiffMemory::open(ByteSpan data) {
  auto state = std::make_unique<State>();
  state->data = data;
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) return fail("TIFF: out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_first_error, state.get());
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, nullptr);
  // "m": never map; the bytes are already in memory and reads are served from them.
  TIFF* tiff = TIFFClientOpenExt("memory", "rm", state.get(), read_proc, write_proc, seek_proc, close_proc, size_proc,
                                 map_proc, unmap_proc, options.get());
  // The first recorded error is preferred to the generic header message.
  if (!tiff) return fail(state->first_error.empty() ? "TIFF: cannot read the header" : state->first_error);
  return TiffMemory(std::move(state), tiff);
}

// Gives nullopt when the tag is absent or empty, and otherwise new Bytes built from the count
// bytes that libtiff returns.
std::optional<Bytes> read_tiff_icc_profile(const TiffMemory& tiff) {
  std::uint32_t count = 0;
  void* bytes = nullptr;
  if (TIFFGetField(tiff.handle(), TIFFTAG_ICCPROFILE, &count, &bytes) != 1 || bytes == nullptr || count == 0) {
    return std::nullopt;
  }
  const auto* begin = static_cast<const std::uint8_t*>(bytes);
  return Bytes(begin, begin + count);
}

}  // namespace tosvik
