#include "color/lcms_handles.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

namespace tosvik {
namespace {

// Every profile header is 128 bytes; a save that gives fewer gave no profile.
constexpr std::size_t kHeaderBytes = 128;

// Little CMS stamps the header with the time the profile was made (year, month, day, hour,
// minute, second as big-endian 16-bit numbers), so the same input would give different output
// bytes on every run. Every profile saved carries one fixed date instead: 2000-01-01 00:00:00.
constexpr std::size_t kCreationDateOffset = 24;
constexpr std::array<std::uint8_t, 12> kFixedCreationDate = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};

// The profile ID is a digest over the header, date included; all zeros says "not computed",
// which no changed date can contradict.
constexpr std::size_t kProfileIdOffset = 84;
constexpr std::size_t kProfileIdBytes = 16;

void fix_creation_date(Bytes& profile) {
  std::copy(kFixedCreationDate.begin(), kFixedCreationDate.end(), profile.begin() + kCreationDateOffset);
  std::fill_n(profile.begin() + kProfileIdOffset, kProfileIdBytes, std::uint8_t{0});
}

}  // namespace

Result<ProfileHandle> open_profile_from_memory(ByteSpan bytes) {
  if (bytes.empty()) return fail(kLcmsMissingData);
  // A length Little CMS cannot be told is a profile it cannot read.
  if (bytes.size() > std::numeric_limits<cmsUInt32Number>::max()) return fail(kLcmsObjectCreationFailed);
  ProfileHandle profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  if (!profile) return fail(kLcmsObjectCreationFailed);
  return profile;
}

Result<Bytes> save_profile_to_memory(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile, nullptr, &size) || size < kHeaderBytes) return fail(kLcmsObjectCreationFailed);
  Bytes bytes(size, 0);
  cmsUInt32Number written = size;
  if (!cmsSaveProfileToMem(profile, bytes.data(), &written)) return fail(kLcmsObjectCreationFailed);
  fix_creation_date(bytes);
  return bytes;
}

ProfileHandle create_srgb_profile() {
  ProfileHandle profile(cmsCreate_sRGBProfile());
  if (!profile) throw std::bad_alloc();
  return profile;
}

}  // namespace tosvik
