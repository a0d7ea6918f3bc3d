#pragma once

#include <string_view>

namespace quillmar {

class THomeProfile;

// A name that stays one name inside its directory when it becomes part of a local path: not
// empty, not "." or "..", no '/' and no NUL. Names from a listing, a directory read and the
// file list all pass this one check.
bool IsSafeName(std::string_view name);
// A relative directory ("a/b/", or "" for the root) made of safe names only.
bool IsSafeRelDir(std::string_view rel_dir);

// Whether both scans leave out the relative directory ("" for the root, "a/b/"): it or one of
// its parents is in the profile's ignored directories, where "/" names the root itself. One
// rule for both sides: a tree ignored on one side only would look deleted there.
bool IsIgnoredRelDir(const THomeProfile& profile, std::string_view rel_dir);

}  // namespace quillmar
