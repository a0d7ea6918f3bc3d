// --connections from the command line: the accepted numbers, and every refusal a usage error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace quillmar {
namespace {

using ::testing::HasSubstr;

// Each row runs ParseCommandLine with the option before, between or after the command's own
// arguments. A refused row must leave Command at None and name the option in Error, while an
// accepted row leaves Error empty. A leading zero is accepted ("04" gives 4), but a sign, a space,
// a trailing letter, an empty value or a missing value are all refused, and so is "99999999999".
// The last row shows that profiles refuses the option even with a valid number.
TEST(ConnectionsOptionTest, AcceptsOneToTenForCompareAndSync) {
  struct TCase {
    std::vector<std::string> Args;
    // 0 stands for an option that was not given.
    int Connections;  // -1: refused as a usage error
  };
  const TCase cases[] = {
      {{"sync", "Site"}, 0},  // not given: the profile's value applies
      {{"--connections", "1", "sync", "Site"}, 1},
      {{"compare", "Site", "--connections=10"}, 10},
      {{"sync", "--connections", "04", "Site"}, 4},
      {{"sync", "Site", "--connections", "0"}, -1},
      {{"sync", "Site", "--connections", "11"}, -1},
      {{"sync", "Site", "--connections", "-1"}, -1},
      {{"sync", "Site", "--connections", "+3"}, -1},
      {{"sync", "Site", "--connections", " 4"}, -1},
      {{"sync", "Site", "--connections", "4x"}, -1},
      {{"sync", "Site", "--connections", "99999999999"}, -1},
      {{"sync", "Site", "--connections="}, -1},
      {{"sync", "Site", "--connections"}, -1},
      {{"--connections", "2", "profiles"}, -1},
  };
  for (const TCase& c : cases) {
    const TCommandLine line = ParseCommandLine(c.Args);
    // Attaches the row's arguments to any failing expectation below, so the failing row can be
    // found.
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    if (c.Connections < 0) {
      EXPECT_EQ(line.Command, TCliCommand::None);
      EXPECT_THAT(line.Error, HasSubstr("--connections"));
    } else {
      EXPECT_EQ(line.Error, "");
      EXPECT_EQ(line.Connections, c.Connections);
    }
  }
  // The substring checks above are pinned here to one full message, and the usage text must show
  // the option together with its argument.
  const TCommandLine refused = ParseCommandLine({"sync", "Site", "--connections", "0"});
  EXPECT_EQ(refused.Error, "--connections erwartet eine Zahl von 1 bis 10.");
  EXPECT_THAT(UsageText(), HasSubstr("--connections N"));
}

}  // namespace
}  // namespace quillmar
