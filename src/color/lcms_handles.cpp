#include "color/lcms_handles.hpp"

#include <limits>
#include <new>

namespace tosvik {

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
  if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) return fail(kLcmsObjectCreationFailed);
  Bytes bytes(size, 0);
  cmsUInt32Number written = size;
  if (!cmsSaveProfileToMem(profile, bytes.data(), &written)) return fail(kLcmsObjectCreationFailed);
  return bytes;
}

ProfileHandle create_srgb_profile() {
  ProfileHandle profile(cmsCreate_sRGBProfile());
  if (!profile) throw std::bad_alloc();
  return profile;
}

}  // namespace tosvik
