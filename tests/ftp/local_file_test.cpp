/*
 * Checks that only names of the exact shape the program generates count as temporary, and that a
 * download writes under such a name in the target's directory and leaves only the target once
 * committed.
 */
#include "remote/local_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quillmar {
namespace {

// Scans delete what IsTemporaryName accepts, so a user's look-alike must never match.
TEST(LocalFileTest, OnlyTheProgramsOwnPatternIsTemporary) {
  // The two accepted names have exactly twelve lower-case hexadecimal digits between ".quillmar-"
  // and ".part"; every other row breaks one part of that shape.
  const struct {
    const char* Name;
    bool Temporary;
  } cases[] = {
      {".quillmar-0123456789ab.part", true},   {".quillmar-ffffffffffff.part", true},
      {".quillmar-draft.part", false},         {".quillmar-notes.part", false},
      {".quillmar-0123456789AB.part", false},   // upper case
      {".quillmar-0123456789a.part", false},    // 11 digits
      {".quillmar-0123456789abc.part", false},  // 13 digits
      {".quillmar-0123456789ag.part", false},   // not hexadecimal
      {".quillmar-0123456789ab.part~", false},  // editor backup
      {"x.quillmar-0123456789ab.part", false},  // other prefix
      {"quillmar-0123456789ab.part", false},    // no dot
      {".quillmar-0123456789ab.txt", false},   {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsTemporaryName(c.Name), c.Temporary) << c.Name;
}

TEST(LocalFileTest, ADownloadWritesUnderATemporaryNameAndCommitsToTheTarget) {
  testing::TTempDir dir;
  const std::string target = (dir.path() / "page.html").string();
  {
    TDownloadFile file(target);
    // Only the file name part is checked, since the temporary name may carry the directory.
    const std::string temp = std::filesystem::path(file.TemporaryName()).filename().string();
    EXPECT_TRUE(IsTemporaryName(temp)) << temp;
    file.Write("abc", 3);
    file.Commit();
  }
  // The block above has closed the download, so the size is read after Commit has put the bytes at
  // the target.
  EXPECT_EQ(std::filesystem::file_size(target), 3u);
  // A single directory entry shows the temporary file did not stay beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace quillmar
