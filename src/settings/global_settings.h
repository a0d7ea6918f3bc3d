#pragma once

#include <cstdint>

#include "settings/profile.h"

namespace quillmar {

// The global "Timeout": seconds without a reply or data before a connection step fails, 0 for
// no limit. A negative stored value counts as the default, 120. Both programs hand it to the
// socket layer at start-up (SetInactivityTimeout), so they share the one setting.
std::int32_t ReadTimeoutSeconds(TProfile& Ini);

}  // namespace quillmar
