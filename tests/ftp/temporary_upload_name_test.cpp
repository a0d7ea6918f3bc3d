// The names of temporary uploads that scans pass over: the program's own pattern, with or
// without the leading dot, and nothing a user may have named alike.
#include <gtest/gtest.h>

#include <string>

#include "remote/local_file.h"

namespace quillmar {
namespace {

TEST(TemporaryUploadNameTest, OnlyTheProgramsOwnPatternCounts) {
  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {".quillmar-0123456789ab.part", true},  {"quillmar-0123456789ab.part", true},
      {"quillmar-0123456789AB.part", false},  {"quillmar-0123456789a.part", false},
      {"quillmar-0123456789abc.part", false}, {"quillmar-notes-draft.part", false},
      {"quillmar-0123456789ab.partx", false}, {"xquillmar-0123456789ab.part", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsTemporaryUploadName(c.name), c.temporary) << c.name;
}

}  // namespace
}  // namespace quillmar
