// The MLSD parser: facts in any order and letter case, the entries it leaves out, names with
// blanks and semicolons, and UTC times put on the local clock by the rules of their own date.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "container/link_list.h"
#include "ftp/ftp_file.h"
#include "ftp/mlsd_parser.h"
#include "util/date_time.h"

namespace quillmar {
namespace {

// Central European time, with its daylight-saving rules, for the length of one test.
class MlsdParserTest : public ::testing::Test {
 protected:
  // TZ is process-wide, so any value already set is kept here for TearDown to put back; otherwise
  // later tests would run on this zone.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) {
      saved_ = true;
      saved_value_ = tz;
    }
    // POSIX rule: one hour east of UTC, summer time from the last Sunday of March to the last
    // Sunday of October; tzset makes the C library read the new TZ.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_value_.c_str(), 1);
    else
      unsetenv("TZ");
    // Without this second tzset, time conversions after the test would still use the zone set in
    // SetUp.
    tzset();
  }
  // The returned pointers point into `list`, so the caller's list must outlive the vector.
  static std::vector<const TFtpFile*> Parse(const std::string& text, TLinkList& list) {
    ParseMlsdText(text, list);
    std::vector<const TFtpFile*> files;
    for (const TFtpFile* file : list.Nodes<TFtpFile>())
      files.push_back(file);
    return files;
  }

 private:
  bool saved_ = false;
  std::string saved_value_;
};

TEST_F(MlsdParserTest, ReadsTheEntriesAndLeavesOutWhatIsNoFile) {
  // Of these twelve lines, five become entries: the current and parent directory, the link, the
  // line with no type, both lines without a usable name and the empty line are left out. Mixed
  // line ends and a last line with none still parse.
  const std::string text =
      "type=cdir;sizd=4096;modify=20240101000000; .\r\n"
      "type=pdir;modify=20240101000000; ..\r\n"
      "type=file;size=18274;modify=20240304170901;perm=r;unique=801; index.html\r\n"
      "Type=DIR;Modify=20231130120000;UNIX.mode=0755; img\r\n"
      "SIZE=5;TYPE=File;x.custom=a,b; my file; with semicolons.txt\r\n"
      "type=OS.unix=slink:/etc;size=4; link\r\n"
      "size=3;modify=20240101000000; no type\r\n"
      "type=file;size=1;\r\n"
      "type=file;size=1; \r\n"
      "\r\n"
      "type=file;size=abc;modify=2024; broken facts\n"
      "type=file;size=7;modify=20240304170901.123;   leading blanks ";
  TLinkList list;
  const std::vector<const TFtpFile*> files = Parse(text, list);
  // ASSERT ends the test here on a wrong count, so the indexing below never reads past the vector.
  ASSERT_EQ(files.size(), 5u);

  EXPECT_EQ(files[0]->Name, "index.html");
  EXPECT_FALSE(files[0]->IsDir);
  EXPECT_EQ(files[0]->Size, 18274);
  EXPECT_TRUE(files[0]->HasTime);
  EXPECT_TRUE(files[0]->ExactTime);
  // 17:09:01 UTC in March is 18:09:01 in Central European winter time.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", files[0]->DateTime), "2024-03-04 18:09:01");
  EXPECT_TRUE(files[0]->Dir.empty());

  EXPECT_EQ(files[1]->Name, "img");
  EXPECT_TRUE(files[1]->IsDir);

  EXPECT_EQ(files[2]->Name, "my file; with semicolons.txt");
  EXPECT_EQ(files[2]->Size, 5);
  EXPECT_FALSE(files[2]->HasTime) << "no modify fact";
  // With no time read, DateTime stays at 0.0.
  EXPECT_EQ(files[2]->DateTime, 0.0);

  EXPECT_EQ(files[3]->Name, "broken facts");
  // An unreadable size gives 0 and a fourteen-digit-short "2024" gives no time, yet the entry
  // itself is kept.
  EXPECT_EQ(files[3]->Size, 0);
  EXPECT_FALSE(files[3]->HasTime);

  EXPECT_EQ(files[4]->Name, "  leading blanks ") << "the name is byte for byte";
  // The ".123" fraction does not stop the time being read: 17:09:01 UTC shows as 18:09:01.
  EXPECT_EQ(FormatDateTime("hh:nn:ss", files[4]->DateTime), "18:09:01");
}

TEST_F(MlsdParserTest, UtcTimesFollowTheDaylightSavingRulesOfTheirOwnDate) {
  struct TCase {
    const char* modify;
    const char* local;
  };
  // 2024: summer time from 31 March 01:00 UTC to 27 October 01:00 UTC.
  const TCase cases[] = {
      {"20240331005959", "2024-03-31 01:59:59"}, {"20240331010000", "2024-03-31 03:00:00"},
      {"20241027005959", "2024-10-27 02:59:59"}, {"20241027010000", "2024-10-27 02:00:00"},
      {"20240229235960", "2024-03-01 00:59:59"},  // a leap second
      {"19700101000000", "1970-01-01 01:00:00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.modify);
    TFtpFile file;
    ASSERT_TRUE(ParseMlsdLine(std::string("type=file;modify=") + c.modify + "; f", file));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", file.DateTime), c.local);
  }
  // Bad day, month, hour, minute, a short or non-digit stamp, year zero and a bad fraction each
  // drop only the time: the line still parses, as the ASSERT below requires.
  for (const char* impossible :
       {"20240230120000", "20241301120000", "20240101240000", "20240101126000", "2024010112000",
        "2024010112000a", "00000101000000", "20240101120000.x"}) {
    SCOPED_TRACE(impossible);
    TFtpFile file;
    ASSERT_TRUE(ParseMlsdLine(std::string("type=file;modify=") + impossible + "; f", file));
    EXPECT_FALSE(file.HasTime);
    EXPECT_EQ(file.DateTime, 0.0);
  }
}

TEST_F(MlsdParserTest, SizesBeyondThirtyTwoBitsAndNonsense) {
  const struct {
    const char* size;
    std::int64_t expected;
  } cases[] = {{"4294967296", 4294967296}, {"-5", 0}, {"99999999999999999999", 0}, {"", 0}};
  for (const auto& c : cases) {
    TFtpFile file;
    ASSERT_TRUE(ParseMlsdLine(std::string("type=file;size=") + c.size + "; f", file));
    EXPECT_EQ(file.Size, c.expected) << c.size;
  }
}

TEST_F(MlsdParserTest, UnixModeGivesThePermissionBits) {
  const struct {
    const char* facts;
    int mode;
  } cases[] = {{"UNIX.mode=0600;", 0600},  {"unix.MODE=755;", 0755},
               {"UNIX.mode=4755;", 04755}, {"unix.mode=0o640;", 0640},
               {"UNIX.mode=0800;", -1},    {"UNIX.mode=77777;", -1},
               {"UNIX.mode=;", -1},        {"", -1}};
  for (const auto& c : cases) {
    TFtpFile file;
    ASSERT_TRUE(ParseMlsdLine(std::string("type=file;size=1;") + c.facts + " f", file));
    EXPECT_EQ(file.Mode, c.mode) << c.facts;
  }
}

}  // namespace
}  // namespace quillmar
