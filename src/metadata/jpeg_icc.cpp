/*
 * Reads and writes ICC profiles split across APP2 segments of a JPEG. collect_icc_chunks walks the
 * segments from after SOI up to SOS or EOI and keeps views of the chunk data, bounding their
 * total. read_jpeg_icc_profile checks that the declared count and the sequence numbers form a
 * complete set, then joins the chunks in order. insert_jpeg_icc_segments splits a profile into
 * numbered chunks and writes them right after SOI.
 */
#include "metadata/jpeg_icc.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "metadata/jpeg_markers.hpp"

namespace tosvik {

namespace {

constexpr std::array<std::uint8_t, 12> icc_identifier = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
// Identifier, sequence number and count.
constexpr std::size_t icc_chunk_header_size = icc_identifier.size() + 2;

bool is_icc_payload(ByteSpan payload) {
  return payload.size() >= icc_identifier.size() &&
         std::equal(icc_identifier.begin(), icc_identifier.end(), payload.begin());
}

// A chunk found in the file; its data is a view into the input until the set is complete.
struct IccChunk {
  std::uint8_t sequence;
  std::uint8_t count;
  ByteSpan data;
};

Result<std::vector<IccChunk>> collect_icc_chunks(ByteSpan jpeg) {
  std::vector<IccChunk> chunks;
  std::uint64_t total = 0;
  std::uint64_t pos = 2;
  while (pos < jpeg.size()) {
    if (jpeg[pos] != jpeg_marker::prefix) {
      return fail("JPEGマーカーが不正です");
    }
    // Fill bytes before a marker are skipped. Input that ends inside them is refused.
    while (pos < jpeg.size() && jpeg[pos] == jpeg_marker::prefix) {
      ++pos;
    }
    if (pos == jpeg.size()) {
      return fail("JPEGマーカーが途切れています");
    }
    const std::uint8_t marker = jpeg[pos++];
    if (marker == jpeg_marker::eoi || marker == jpeg_marker::sos) {
      break;
    }
    if (jpeg_marker::stands_alone(marker)) {
      continue;
    }
    const auto length = load_u16be(jpeg, pos);
    if (!length) {
      return fail("JPEGセグメントが途切れています");
    }
    if (*length < 2) {
      return fail("JPEGセグメント長が不正です");
    }
    const auto payload = slice(jpeg, pos + 2, *length - 2u);
    if (!payload) {
      return fail("JPEGセグメントが途切れています");
    }
    // Skips past the whole segment before testing its kind, so non-ICC segments are simply passed
    // over.
    pos += *length;
    if (marker != jpeg_marker::app2 || !is_icc_payload(*payload)) {
      continue;
    }
    if (payload->size() < icc_chunk_header_size) {
      return fail("JPEG ICCヘッダーが途切れています");
    }
    const ByteSpan data = payload->subspan(icc_chunk_header_size);
    total += data.size();
    // The running total is checked for each chunk, so a file that splits a large profile into many
    // chunks fails before the vector holding them grows further.
    if (total > max_embedded_metadata_size) {
      return fail("ICCが大きすぎます");
    }
    // Payload bytes 12 and 13 follow the 12-byte identifier and hold the sequence number and the
    // count.
    chunks.push_back({(*payload)[12], (*payload)[13], data});
  }
  return chunks;
}

}  // namespace

Result<std::optional<Bytes>> read_jpeg_icc_profile(ByteSpan jpeg) {
  if (jpeg.size() < 2 || jpeg[0] != jpeg_marker::prefix || jpeg[1] != jpeg_marker::soi) {
    return fail("JPEGヘッダーが不正です");
  }
  auto collected = collect_icc_chunks(jpeg);
  if (!collected) {
    return fail(std::move(collected.error()));
  }
  std::vector<IccChunk>& chunks = *collected;
  if (chunks.empty()) {
    return std::optional<Bytes>();
  }
  const std::uint8_t declared = chunks.front().count;
  const bool counts_agree =
      std::all_of(chunks.begin(), chunks.end(), [&](const IccChunk& c) { return c.count == declared; });
  // The number of chunks must equal the count they all declare. A declared count of 0 therefore
  // always fails here.
  if (chunks.size() != declared || !counts_agree) {
    return fail("JPEG ICCチャンクが不足・重複しています");
  }
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const IccChunk& a, const IccChunk& b) { return a.sequence < b.sequence; });
  std::size_t total = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // After sorting, the sequences must be exactly 1 to n. A repeated or missing number makes some
    // position differ, so duplicates and gaps both fail.
    if (chunks[i].sequence != i + 1) {
      return fail("JPEG ICC順序が不正です");
    }
    total += chunks[i].data.size();
  }
  Bytes profile;
  profile.reserve(total);
  for (const IccChunk& chunk : chunks) {
    append_bytes(profile, chunk.data);
  }
  return std::optional<Bytes>(std::move(profile));
}

Bytes insert_jpeg_icc_segments(ByteSpan jpeg, ByteSpan profile) {
  const auto unchanged = [&] { return Bytes(jpeg.begin(), jpeg.end()); };
  if (jpeg.size() < 2 || profile.empty() || jpeg[0] != jpeg_marker::prefix || jpeg[1] != jpeg_marker::soi) {
    return unchanged();
  }
  // This is the ceiling of size divided by chunk size. A profile of exactly twice
  // max_jpeg_icc_chunk_data gives (2m − 1) / m + 1 = 2. The empty profile was refused above, so
  // size − 1 cannot wrap.
  const std::size_t segments = (profile.size() - 1) / max_jpeg_icc_chunk_data + 1;
  if (segments > max_jpeg_icc_chunks) {
    return unchanged();
  }
  Bytes out;
  // Each segment adds 4 bytes for marker and length, plus the 14-byte chunk header.
  out.reserve(jpeg.size() + profile.size() + (4 + icc_chunk_header_size) * segments);
  append_bytes(out, jpeg.first(2));
  for (std::size_t i = 0; i < segments; ++i) {
    const std::size_t offset = i * max_jpeg_icc_chunk_data;
    const ByteSpan chunk = profile.subspan(offset, std::min(max_jpeg_icc_chunk_data, profile.size() - offset));
    append_u8(out, jpeg_marker::prefix);
    append_u8(out, jpeg_marker::app2);
    // The length counts the chunk, its 2-byte self and the 14-byte header.
    append_u16be(out, static_cast<std::uint16_t>(chunk.size() + 2 + icc_chunk_header_size));
    append_bytes(out, icc_identifier);
    append_u8(out, static_cast<std::uint8_t>(i + 1));
    append_u8(out, static_cast<std::uint8_t>(segments));
    append_bytes(out, chunk);
  }
  append_bytes(out, jpeg.subspan(2));
  return out;
}

}  // namespace tosvik
