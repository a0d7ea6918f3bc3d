#pragma once

#include <cstdint>

#include "settings/profile.h"

namespace quillmar {

// The global "Timeout": seconds without a reply or data before a connection step fails, 0 for
// no limit. A negative stored value counts as the default, 120. Both programs hand it to the
// socket layer at start-up (SetInactivityTimeout), so they share the one setting.
std::int32_t ReadTimeoutSeconds(TProfile& Ini);

// "Max Delete Percent" and "Max Delete Files", written with their defaults when missing. A
// negative stored value counts as the default.
struct TDeleteLimits {
  std::int32_t MaxPercent = 50;
  std::int32_t MaxFiles = 10;
};
TDeleteLimits ReadDeleteLimits(TProfile& Ini);

}  // namespace quillmar
