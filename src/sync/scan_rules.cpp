/*
 * Checks names and relative directories before they become parts of local paths, and decides which
 * directories both scans leave out.
 */
#include "sync/scan_rules.h"

#include "settings/home_profile.h"

namespace quillmar {

bool IsSafeName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool IsSafeRelDir(std::string_view rel_dir) {
  if (rel_dir.empty())
    return true;
  if (rel_dir.back() != '/')
    return false;
  rel_dir.remove_suffix(1);
  // Walks "a/b" one segment at a time, "a" then "b"; an empty segment, as in "a//b/", fails
  // IsSafeName and rejects the whole directory.
  for (;;) {
    const std::size_t slash = rel_dir.find('/');
    if (!IsSafeName(rel_dir.substr(0, slash)))
      return false;
    if (slash == std::string_view::npos)
      return true;
    rel_dir.remove_prefix(slash + 1);
  }
}

bool IsIgnoredRelDir(const THomeProfile& profile, std::string_view rel_dir) {
  return profile.IgnoreDirs.IndexOf("/") >= 0 || profile.IsIgnoredDir(rel_dir);
}

}  // namespace quillmar
