#include "codecs/gif_decoder.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "codecs/decode_limits.hpp"

namespace tosvik {
namespace {

struct MemoryReader {
  ByteSpan data;
  std::size_t at = 0;
};

int read_from_memory(GifFileType* gif, GifByteType* out, int wanted) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t count = std::min(static_cast<std::size_t>(std::max(wanted, 0)), reader->data.size() - reader->at);
  std::memcpy(out, reader->data.data() + reader->at, count);
  reader->at += count;
  return static_cast<int>(count);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using GifFile = std::unique_ptr<GifFileType, GifClose>;

Unexpected gif_error(std::string_view what) { return fail(fmt::format("GIF decoding failed: {}", what)); }

Unexpected library_error(int code) {
  const char* text = GifErrorString(code);
  return gif_error(text != nullptr ? text : fmt::format("error {}", code));
}

// The transparent colour that a graphic control extension gives the frame after it.
struct FrameControl {
  bool transparent = false;
  int transparent_index = 0;
};

void read_graphic_control(const GifByteType* block, FrameControl& control) {
  // The block's first byte is its length; then the flags, the delay (2 bytes) and the index.
  if (block == nullptr || block[0] < 4) return;
  control.transparent = (block[1] & 1) != 0;
  control.transparent_index = block[4];
}

// Reads the records up to the first image's descriptor, keeping what its graphic control says.
Result<FrameControl> read_to_first_frame(GifFileType* gif) {
  FrameControl control;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return library_error(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return gif_error("the file holds no image");
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) != GIF_OK) return library_error(gif->Error);
      return control;
    }
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) return library_error(gif->Error);
    if (code == GRAPHICS_EXT_FUNC_CODE) read_graphic_control(block, control);
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif, &block) != GIF_OK) return library_error(gif->Error);
    }
  }
}

// The frame row that the `line`-th line read belongs to: an interlaced frame stores every
// eighth row from 0, every eighth from 4, every fourth from 2, then every second from 1.
std::uint64_t frame_row(std::uint64_t line, std::uint64_t height, bool interlaced) {
  if (!interlaced) return line;
  constexpr std::uint64_t starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const std::uint64_t rows = starts[pass] < height ? (height - starts[pass] + steps[pass] - 1) / steps[pass] : 0;
    if (line < rows) return starts[pass] + line * steps[pass];
    line -= rows;
  }
  return height;
}

bool covers_screen(const GifFileType& gif) {
  const GifImageDesc& frame = gif.Image;
  return frame.Left == 0 && frame.Top == 0 && frame.Width >= gif.SWidth && frame.Height >= gif.SHeight;
}

struct Screen {
  std::uint8_t* samples;
  std::uint64_t width;
  std::uint64_t height;
  unsigned channels;
};

void draw_line(const Screen& screen, const GifFileType& gif, const FrameControl& control, const ColorMapObject& map,
               const GifPixelType* line, std::uint64_t y) {
  const GifImageDesc& frame = gif.Image;
  const std::uint64_t left = static_cast<std::uint64_t>(frame.Left);
  if (left >= screen.width) return;
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(frame.Width), screen.width - left);
  std::uint8_t* out = screen.samples + (y * screen.width + left) * screen.channels;
  for (std::uint64_t x = 0; x < count; ++x, out += screen.channels) {
    const int index = line[x];
    if (control.transparent && index == control.transparent_index) continue;
    // An index past the colour table is black, as no colour was given for it.
    const GifColorType color = index < map.ColorCount ? map.Colors[index] : GifColorType{0, 0, 0};
    out[0] = color.Red;
    out[1] = color.Green;
    out[2] = color.Blue;
    if (screen.channels == 4) out[3] = 255;
  }
}

// Reads the frame's lines in stored order and draws those that fall on the screen; a frame
// stored row by row is read no further than the screen reaches.
Status draw_frame(GifFileType* gif, const FrameControl& control, const Screen& screen) {
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (map == nullptr) return gif_error("the image has no colour table");
  const auto width = static_cast<std::uint64_t>(frame.Width), height = static_cast<std::uint64_t>(frame.Height);
  const auto top = static_cast<std::uint64_t>(frame.Top);
  std::vector<GifPixelType> line(width);
  for (std::uint64_t read = 0; read < height; ++read) {
    const std::uint64_t y = top + frame_row(read, height, frame.Interlace);
    if (!frame.Interlace && y >= screen.height) break;
    if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK) return library_error(gif->Error);
    if (y < screen.height) draw_line(screen, *gif, control, *map, line.data(), y);
  }
  return {};
}

}  // namespace

Result<PixelImage> decode_gif(ByteSpan data) {
  MemoryReader reader{data};
  int error = 0;
  GifFile gif(DGifOpen(&reader, read_from_memory, &error));
  if (!gif) return library_error(error);
  if (gif->SWidth <= 0 || gif->SHeight <= 0) return gif_error("the logical screen has no size");
  auto control = read_to_first_frame(gif.get());
  if (!control) return fail(control.error());
  // The frame's lines are decoded even where they fall off the screen: bound that work as if
  // the frame were a picture of its own.
  const std::uint64_t frame_pixels = std::uint64_t(gif->Image.Width) * std::uint64_t(gif->Image.Height);
  if (Status fits = check_sample_count<std::uint32_t>(frame_pixels); !fits) return fail(fits.error());
  const bool alpha = control->transparent || !covers_screen(*gif);
  PixelImage image{static_cast<std::uint32_t>(gif->SWidth),
                   static_cast<std::uint32_t>(gif->SHeight),
                   alpha ? PixelLayout::rgba8 : PixelLayout::rgb8,
                   {}};
  auto samples = allocate_samples<std::uint8_t>(image.sample_count());
  if (!samples) return fail(samples.error());
  const Screen screen{samples->data(), image.width, image.height, channel_count(image.layout)};
  if (Status drawn = draw_frame(gif.get(), *control, screen); !drawn) return fail(drawn.error());
  image.samples = std::move(*samples);
  return image;
}

}  // namespace tosvik
