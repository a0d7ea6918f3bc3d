/*
 * Reads the global timeout and delete-guard settings; a negative stored value becomes that
 * setting's default, while 0 stays 0.
 */
#include "settings/global_settings.h"

#include "settings/global_keys.h"

namespace quillmar {

std::int32_t ReadTimeoutSeconds(TProfile& Ini) {
  const std::int32_t seconds = Ini.ReadSpecInteger(kSpecTimeout);
  return seconds < 0 ? kDefaultTimeoutSeconds : seconds;
}

TDeleteLimits ReadDeleteLimits(TProfile& Ini) {
  TDeleteLimits limits;
  const std::int32_t percent = Ini.ReadSpecInteger(kSpecMaxDeletePercent);
  const std::int32_t files = Ini.ReadSpecInteger(kSpecMaxDeleteFiles);
  // Each limit falls back on its own: percent -5 with files 3 gives 50 and 3.
  if (percent >= 0)
    limits.MaxPercent = percent;
  if (files >= 0)
    limits.MaxFiles = files;
  return limits;
}

}  // namespace quillmar
