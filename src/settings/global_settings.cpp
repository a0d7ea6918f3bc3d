#include "settings/global_settings.h"

#include "settings/global_keys.h"

namespace quillmar {

std::int32_t ReadTimeoutSeconds(TProfile& Ini) {
  const std::int32_t seconds = Ini.ReadSpecInteger(kSpecTimeout);
  return seconds < 0 ? kDefaultTimeoutSeconds : seconds;
}

}  // namespace quillmar
