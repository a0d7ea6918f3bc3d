/*
 * Maps stored list-type codes and indices onto the kListTypes table. It also reads, erases and
 * renames profile sections in a settings store, each section found by the prefix plus the profile
 * name.
 */
#include "settings/profile_store.h"

#include "util/collation.h"
#include "util/strings.h"

namespace quillmar {

const TListTypeInfo& ListTypeInfo(int list_type) {
  if (list_type < 0 || list_type >= static_cast<int>(kListTypes.size())) {
    return kListTypes[0];
  }
  return kListTypes[list_type];
}

std::uint8_t ListTypeFromCode(std::string_view code) {
  const std::string trimmed = Trim(code);
  for (std::size_t i = 0; i < kListTypes.size(); ++i) {
    // Example: " nrm " trims to "nrm", matches "NRM" and gives 1; an unknown or empty code gives
    // 0.
    if (SameText(trimmed, kListTypes[i].Code)) {
      return static_cast<std::uint8_t>(i);
    }
  }
  return kListTypeConservative;
}

void FillListTypeNames(TStringList& list) {
  list.Clear();
  for (std::size_t i = 0; i < kListTypes.size(); ++i) {
    list.Add(kListTypes[i].Name, static_cast<std::intptr_t>(i));
  }
}

std::string ProfileSection(std::string_view name) {
  // Example: "Home" gives the section "*Profile* Home".
  return std::string(kProfileSectionPrefix).append(name);
}

void ReadProfileNames(TStringList& names, const TProfile& ini) {
  constexpr std::string_view kMark = "*Profile*";
  names.Clear();
  TStringList sections;
  ini.ReadSections(sections);
  for (const auto& section : sections) {
    const std::string_view text = section.Text;
    // Only sections whose first nine characters match the mark, ignoring letter case, are
    // profiles; a shorter section is skipped.
    if (text.size() < kMark.size() || !SameText(text.substr(0, kMark.size()), kMark)) {
      continue;
    }
    // The name is the tail after the mark, with surrounding blanks trimmed.
    std::string name = Trim(CopyTail(text, static_cast<int>(kMark.size()) + 1));
    // A section without a name cannot be chosen, and two spellings of one name are one profile.
    if (!name.empty() && names.IndexOf(name) < 0) {
      names.Add(std::move(name));
    }
  }
}

void EraseProfile(std::string_view name, TProfile& ini) {
  ini.EraseSection(ProfileSection(name));
}

void RenameProfile(std::string_view name, std::string_view new_name, TProfile& ini) {
  ini.RenameSection(ProfileSection(name), ProfileSection(new_name));
}

}  // namespace quillmar
