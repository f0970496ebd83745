#pragma once
// Little CMS handles that close themselves, and the two ways profiles cross the boundary:
// opened from bytes and saved to bytes. Every handle lives inside one operation and uses the
// default context, so concurrent callers share nothing.

#include <lcms2.h>

#include <memory>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
struct ToneCurveDeleter {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};

using ProfileHandle = std::unique_ptr<void, ProfileCloser>;
using TransformHandle = std::unique_ptr<void, TransformDeleter>;
using ToneCurveHandle = std::unique_ptr<cmsToneCurve, ToneCurveDeleter>;

// The two failure texts of this layer, which callers place inside their own messages.
inline constexpr const char* kLcmsObjectCreationFailed =
    "Could not create the object.\n"
    "The reason is not known, but it's usually caused by wrong input parameters.";
inline constexpr const char* kLcmsMissingData = "Requested data is empty or does not exist.";

// Opens profile bytes. Empty bytes fail with the missing-data text without asking Little CMS;
// bytes it cannot parse fail with the object-creation text.
Result<ProfileHandle> open_profile_from_memory(ByteSpan bytes);

// Serialises a profile with a fixed creation date and no profile ID, so that the same profile
// gives the same bytes on every run. A failed call or a result without a whole header is the
// object-creation failure.
Result<Bytes> save_profile_to_memory(cmsHPROFILE profile);

// The built-in sRGB profile as a handle. Little CMS fails here only when memory is exhausted,
// which is thrown as std::bad_alloc like any other allocation failure.
ProfileHandle create_srgb_profile();

}  // namespace tosvik
