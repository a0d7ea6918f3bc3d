/*
 * Checks the profile helpers: which sections count as profiles, erasing one profile, and the
 * list-type table with its display names.
 */
#include "settings/profile_store.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/temp_dir.h"

namespace quillmar {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> Items(const TStringList& list) {
  std::vector<std::string> items;
  for (const auto& item : list) {
    items.push_back(item.Text);
  }
  return items;
}

class ProfileStoreTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_ / "Quillmar.ini"; }

  settings_test::TTempDir dir_;
};

// A profile section starts with "*Profile*" in any letter case, and its name is the trimmed rest.
// The space after the prefix may be missing, as in "Ohne". An empty name, a misspelled prefix and
// a case-equal repeat are skipped, and the stale entry is cleared.
TEST_F(ProfileStoreTest, ReadProfileNamesKeepsProfileSectionsInFileOrder) {
  settings_test::WriteBytes(Path(),
                            "[*Global*]\nLast Profile=x\n"
                            "[*PROFILE* Test]\n"
                            "[*Profile*   Zweite Seite  ]\n"
                            "[*profile*]\n"
                            "[Profile Nope]\n"
                            "[*Profil* Nope]\n"
                            "[*Profile*Ohne]\n"
                            "[*profile* test]\n");
  TProfile ini(Path());
  TStringList names;
  names.Add("stale");
  ReadProfileNames(names, ini);
  EXPECT_THAT(Items(names), ElementsAre("Test", "Zweite Seite", "Ohne"));
}

TEST_F(ProfileStoreTest, EraseProfileRemovesOnlyItsSection) {
  settings_test::WriteBytes(Path(), "[*Profile* A]\nk=1\n[*Profile* B]\nk=2\n");
  TProfile ini(Path());
  // The profile name matches without letter case, and the other section stays byte for byte.
  EraseProfile("a", ini);
  EXPECT_EQ(settings_test::ReadBytes(Path()), "[*Profile* B]\nk=2\n");
  EXPECT_EQ(ProfileSection("B"), "*Profile* B");
}

// Four list types; each display name carries its index in Objects, and ListTypeFromCode maps each
// code back to that index.
TEST(ListTypeTest, TableAndNames) {
  EXPECT_STREQ(kListTypes[0].Code, "NOP");
  EXPECT_STREQ(kListTypes[1].ListArgument, "-la");
  EXPECT_STREQ(kListTypes[2].ListArgument, "-laR");
  EXPECT_STREQ(kListTypes[kListTypeExact].Code, "MLS");
  TStringList names;
  names.Add("stale");
  FillListTypeNames(names);
  ASSERT_EQ(names.Count(), 4);
  EXPECT_THAT(Items(names), ElementsAre("Konservativ", "Normal", "Schnell", "Genau"));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(names.Objects(i), i);
    EXPECT_EQ(ListTypeFromCode(kListTypes[i].Code), i);
  }
}

}  // namespace
}  // namespace quillmar
