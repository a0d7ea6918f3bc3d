/*
 * Checks TIniFile against real files in a temporary directory. Each case writes raw bytes with
 * Given, opens a TIniFile on Path(), and then checks either the values read or the exact bytes a
 * write leaves behind. All cases in one test share a single file, so loops call Given again and
 * build a fresh TIniFile for each case. The cases pin down several rules: names match without
 * letter case, integers and booleans parse in set ways, file mode and inode are kept, values that
 * would break a line are refused, TIniBatch commits at once, and reads are capped in length.
 */
#include "settings/ini_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/temp_dir.h"

namespace quillmar {
namespace {

using settings_test::TTempDir;
using ::testing::ElementsAre;
using namespace std::string_literals;

// Copies only the Text of each list item, in order, so ElementsAre can compare a TStringList.
std::vector<std::string> Names(const TStringList& list) {
  std::vector<std::string> names;
  for (const auto& item : list) {
    names.push_back(item.Text);
  }
  return names;
}

// Path() names one settings file in this test's own directory. Given overwrites it and Bytes reads
// it back whole, so assertions compare exact bytes, line ends included.
class IniFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_ / "Quillmar.ini"; }
  void Given(const std::string& content) { settings_test::WriteBytes(Path(), content); }
  std::string Bytes() const { return settings_test::ReadBytes(Path()); }

  TTempDir dir_;
};

// Names match without letter case, non-ASCII letters included, and surrounding blanks are trimmed
// on both sides. Values lose leading and trailing blanks and tabs but keep inner spaces and
// quotes: "  My Key  =  a value \t" reads as "a value".
TEST_F(IniFileTest, ReadsNamesWithoutLetterCaseAndKeepsQuotes) {
  Given("[Ärger Sect]\n  My Key  =  a value \t\nq = \"x, y\"\nempty=\n");
  const TIniFile ini(Path());
  EXPECT_EQ(ini.ReadString("ärger SECT", "my key", "d"), "a value");
  EXPECT_EQ(ini.ReadString(" ÄRGER sect ", "MY KEY", "d"), "a value");
  EXPECT_EQ(ini.ReadString("Ärger Sect", "q", "d"), "\"x, y\"");
  // A key that stands with an empty value is not missing.
  EXPECT_EQ(ini.ReadString("Ärger Sect", "empty", "d"), "");
  EXPECT_TRUE(ini.SectionExists("ÄRGER SECT"));
  // "A" and "Ä" are different letters, not different cases, so folding must not drop accents.
  EXPECT_FALSE(ini.SectionExists("Arger Sect"));
}

// A missing file returns every default, and the inner scope ends before the existence check. Once
// the file exists, an unknown section or key still yields the default.
TEST_F(IniFileTest, MissingFileSectionOrKeyYieldsDefault) {
  {
    const TIniFile ini(Path());
    EXPECT_EQ(ini.ReadString("S", "k", "def"), "def");
    EXPECT_EQ(ini.ReadInteger("S", "k", 17), 17);
    // The default true comes back unchanged, so a missing key is not read as false.
    EXPECT_TRUE(ini.ReadBool("S", "k", true));
    EXPECT_FALSE(ini.SectionExists("S"));
  }
  EXPECT_FALSE(settings_test::Exists(Path()));  // reading creates nothing
  Given("[S]\nk=1\n");
  const TIniFile ini(Path());
  EXPECT_EQ(ini.ReadString("T", "k", "def"), "def");
  EXPECT_EQ(ini.ReadString("S", "other", "def"), "def");
}

TEST_F(IniFileTest, ConvertsIntegersAndBooleans) {
  struct Case {
    std::string stored;
    int expected;
  };
  // Decimal may carry a sign; hex takes a 0x, 0X or $ prefix. "$FFFFFFFF" gives -1, so eight hex
  // digits are taken as a 32-bit pattern. An overflowing decimal, nine hex digits, a bare prefix,
  // trailing junk, an inner space, an empty value or a fraction all give the default -99.
  const Case cases[] = {
      {"42", 42},
      {"-7", -7},
      {"+5", 5},
      {"0x1F", 31},
      {"0X1f", 31},
      {"$ff", 255},
      {"$FFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"0x", -99},
      {"$", -99},
      {"12a", -99},
      {"", -99},
      {"4 2", -99},
      {"99999999999", -99},
      {"$123456789", -99},
      {"1.5", -99},
      {"0x1G", -99},
  };
  // Each case rewrites the file and opens a new TIniFile, so nothing carries over between cases.
  for (const auto& c : cases) {
    Given("[S]\nk=" + c.stored + "\n");
    const TIniFile ini(Path());
    EXPECT_EQ(ini.ReadInteger("S", "k", -99), c.expected) << c.stored;
  }
  // "0" is false and any other integer is true. A non-number such as "yes" yields the default,
  // which the two calls on "word" show both ways.
  Given("[S]\none=1\nzero=0\ntwo=2\nword=yes\n");
  const TIniFile ini(Path());
  EXPECT_TRUE(ini.ReadBool("S", "one", false));
  EXPECT_FALSE(ini.ReadBool("S", "zero", true));
  EXPECT_TRUE(ini.ReadBool("S", "two", false));
  EXPECT_TRUE(ini.ReadBool("S", "word", true));
  EXPECT_FALSE(ini.ReadBool("S", "word", false));
}

// Each write is in the file before the call returns. A newly created file gets mode 0600, and keys
// are appended in the order they were written, with true stored as 1.
TEST_F(IniFileTest, WriteIsInTheFileAtOnceAndThePrivateFileIsCreated) {
  TIniFile writer(Path());
  writer.WriteString("*Global*", "Last Profile", "Heim");
  writer.WriteInteger("*Global*", "Top Panel Height", -12);
  writer.WriteBool("*Global*", "File Log", true);
  EXPECT_EQ(settings_test::ModeOf(Path()), 0600u);
  EXPECT_EQ(Bytes(), "[*Global*]\nLast Profile=Heim\nTop Panel Height=-12\nFile Log=1\n");

  // reader is a second object on the same path. It sees writer's later change without being
  // reopened, so reads must consult the file each time.
  const TIniFile reader(Path());
  EXPECT_EQ(reader.ReadString("*global*", "last profile", ""), "Heim");
  // A key given in another letter case replaces the existing line.
  writer.WriteString("*Global*", "LAST PROFILE", "Büro");
  EXPECT_EQ(reader.ReadString("*Global*", "Last Profile", ""), "Büro");
  // The key keeps the spelling it had in the file.
  EXPECT_EQ(Bytes(), "[*Global*]\nLast Profile=Büro\nTop Panel Height=-12\nFile Log=1\n");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

// A write clears every group and other bit and keeps the owner bits as they were. For example,
// 0644 becomes 0600, 0700 stays 0700, and write-only 0200 stays 0200.
TEST_F(IniFileTest, WriteLeavesTheFileReadableByItsOwnerOnly) {
  struct Case {
    mode_t before;
    mode_t after;
  };
  const Case cases[] = {{0600, 0600}, {0640, 0600}, {0644, 0600}, {0666, 0600},
                        {0604, 0600}, {0700, 0700}, {0200, 0200}};
  for (const Case& c : cases) {
    Given("[S]\nk=1\n");
    ASSERT_EQ(::chmod(Path().c_str(), c.before), 0);
    TIniFile ini(Path());
    ini.WriteString("S", "k", "2");
    EXPECT_EQ(settings_test::ModeOf(Path()), static_cast<unsigned>(c.after))
        << std::oct << c.before;
    // Puts back the owner's read bit, which the 0200 case removed, so Bytes can read the file.
    ASSERT_EQ(::chmod(Path().c_str(), 0600), 0);
    EXPECT_EQ(Bytes(), "[S]\nk=2\n");
  }
}

// Repeating the stored value is not a real write, so the wider mode 0644 survives.
TEST_F(IniFileTest, ReadingOrAWriteThatChangesNothingKeepsTheMode) {
  Given("[S]\nk=1\n");
  ASSERT_EQ(::chmod(Path().c_str(), 0644), 0);
  TIniFile ini(Path());
  EXPECT_EQ(ini.ReadString("S", "k", ""), "1");
  ini.WriteString("S", "k", "1");
  EXPECT_EQ(settings_test::ModeOf(Path()), 0644u);
}

// The rewrite keeps the same size and comes right after the first read, so a cache keyed on size
// or a coarse modification time would miss it. After unlink, the default comes back.
TEST_F(IniFileTest, ReadSeesChangesOfAnotherProcess) {
  Given("[S]\nk=1\n");
  const TIniFile ini(Path());
  EXPECT_EQ(ini.ReadString("S", "k", ""), "1");
  // Same size, written in place right away: the change must still be seen.
  Given("[S]\nk=2\n");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "2");
  ::unlink(Path().c_str());
  EXPECT_EQ(ini.ReadString("S", "k", "gone"), "gone");
}

// With mode 0444, every write that would change content throws EIniWriteError. The CRLF bytes, the
// comment and the mode must all stay exactly as they were.
TEST_F(IniFileTest, ReadOnlyFileRefusesWritesAndStaysAsItWas) {
  const std::string content = "[S]\r\nk=1\r\n; note\r\n";
  Given(content);
  ASSERT_EQ(::chmod(Path().c_str(), 0444), 0);
  TIniFile ini(Path());
  // The message is compared in full and must contain the path exactly as given.
  const std::string message = "In " + Path() + " kann nicht geschrieben werden";
  try {
    ini.WriteString("S", "k", "2");
    FAIL() << "write accepted";
  } catch (const EIniWriteError& error) {
    EXPECT_EQ(error.what(), message);
  }
  EXPECT_THROW(ini.WriteString("New", "k", "1"), EIniWriteError);
  EXPECT_THROW(ini.EraseSection("S"), EIniWriteError);
  EXPECT_NO_THROW(ini.DeleteKey("S", "k"));
  // Writing what the file already says needs no write.
  EXPECT_NO_THROW(ini.WriteString("S", "k", "1"));
  EXPECT_EQ(Bytes(), content);
  EXPECT_EQ(settings_test::ModeOf(Path()), 0444u);
  EXPECT_EQ(ini.ReadString("S", "k", ""), "1");
}

// The parent directory does not exist, so nothing can be created beside the target. The write
// throws the same message form, and nothing readable appears afterwards.
TEST_F(IniFileTest, DirectoryWithoutRoomForTheTemporaryFileRefusesWrites) {
  const std::string path = dir_ / "missing/Quillmar.ini";
  TIniFile ini(path);
  try {
    ini.WriteString("S", "k", "1");
    FAIL() << "write accepted";
  } catch (const EIniWriteError& error) {
    EXPECT_EQ(error.what(), "In " + path + " kann nicht geschrieben werden");
  }
  EXPECT_EQ(ini.ReadString("S", "k", "d"), "d");
}

// Values holding LF, CR or NUL are refused. So are keys holding '=', starting with '[' or ';', or
// made only of blanks, and section names holding ']' or LF. After all nine refusals the file is
// unchanged.
TEST_F(IniFileTest, NamesAndValuesThatWouldBreakTheLineAreRefused) {
  const std::string content = "[S]\nk=1\n";
  Given(content);
  TIniFile ini(Path());
  EXPECT_THROW(ini.WriteString("S", "k", "a\nb"), EIniWriteError);
  EXPECT_THROW(ini.WriteString("S", "k", "a\r[X]"), EIniWriteError);
  // The s suffix builds a std::string that keeps the NUL; a plain literal would end at it.
  EXPECT_THROW(ini.WriteString("S", "k", "a\0b"s), EIniWriteError);
  EXPECT_THROW(ini.WriteString("S", "a=b", "1"), EIniWriteError);
  EXPECT_THROW(ini.WriteString("S", "[x]", "1"), EIniWriteError);
  EXPECT_THROW(ini.WriteString("S", ";k", "1"), EIniWriteError);
  EXPECT_THROW(ini.WriteString("S", "  ", "1"), EIniWriteError);
  EXPECT_THROW(ini.WriteString("a]b", "k", "1"), EIniWriteError);
  EXPECT_THROW(ini.WriteString("a\nb", "k", "1"), EIniWriteError);
  EXPECT_EQ(Bytes(), content);
}

// Lines that no write touches keep their bytes exactly: non-UTF-8 bytes, a lone CR, an embedded
// NUL, text after a header's bracket, lines without '=', and a last line with no newline.
TEST_F(IniFileTest, UntouchedLinesSurviveByteForByte) {
  const std::string before =
      "orphan=before any section\n"
      "; comment\n"
      "[Latin1]\n"
      "Name=M\xFCller \xE4\n"  // not UTF-8
      "no equals sign here\n"
      "stray=a\rb\n"
      "nul=x\0y\n"s
      "  [Other]  trailing\n"
      "k = v\n"
      "last line without newline";
  Given(before);
  TIniFile ini(Path());
  EXPECT_EQ(ini.ReadString("Latin1", "Name", ""), "M\xFCller \xE4");
  EXPECT_EQ(ini.ReadString("Latin1", "stray", ""), "a\rb");
  // The value ends at the NUL, so "x\0y" reads as "x".
  EXPECT_EQ(ini.ReadString("Latin1", "nul", ""), "x");
  // "  [Other]  trailing" still opens section Other, despite the blanks and the text after the
  // bracket.
  EXPECT_EQ(ini.ReadString("Other", "k", ""), "v");
  // Keys before the first section belong to no section.
  EXPECT_EQ(ini.ReadString("", "orphan", "d"), "d");

  // The new key goes directly after "k = v", the last key line of Other, and so ahead of the final
  // line, which has no '=' and no newline.
  ini.WriteString("Other", "added", "1");
  const std::string tail = "last line without newline";
  const std::string after_add = before.substr(0, before.find(tail)) + "added=1\n" + tail;
  EXPECT_EQ(Bytes(), after_add);

  // Only the matched line is replaced; every other byte of after_add stays.
  ini.WriteString("Latin1", "Name", "Schmidt");
  EXPECT_EQ(ini.ReadString("latin1", "name", ""), "Schmidt");
  const std::string old_line = "Name=M\xFCller \xE4";
  std::string expected = after_add;
  expected.replace(expected.find(old_line), old_line.size(), "Name=Schmidt");
  EXPECT_EQ(Bytes(), expected);
}

// In these cases a new section gets LF after an LF line end and CRLF after a CRLF file, even if
// one CRLF line follows. A missing final newline is added first, and one blank line goes before
// the new header unless the file already ends with an empty line. An empty file gets no blank
// line, and a leading byte-order mark is kept.
TEST_F(IniFileTest, NewLinesFollowTheLineEndsOfTheFile) {
  struct Case {
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"", "[New]\nk=1\n"},
      {"[A]\r\nx=1\r\n", "[A]\r\nx=1\r\n\r\n[New]\r\nk=1\r\n"},
      {"[A]\nx=1\r\n", "[A]\nx=1\r\n\n[New]\nk=1\n"},
      {"[A]\r\nx=1", "[A]\r\nx=1\r\n\r\n[New]\r\nk=1\r\n"},
      {"[A]\nx=1\n\n", "[A]\nx=1\n\n[New]\nk=1\n"},
      {"\xEF\xBB\xBF[A]\nx=1\n", "\xEF\xBB\xBF[A]\nx=1\n\n[New]\nk=1\n"},
  };
  for (const auto& c : cases) {
    Given(c.before);
    TIniFile ini(Path());
    ini.WriteString("New", "k", "1");
    EXPECT_EQ(Bytes(), c.after) << c.before;
  }
}

// z=3 lands right after x=1, so the blank line and the comment ahead of [B] stay attached to B.
TEST_F(IniFileTest, NewKeyGoesBehindTheLastKeyOfItsSection) {
  Given("\xEF\xBB\xBF[A]\r\nx=1\r\n\r\n; about B\r\n[B]\r\ny=2\r\n");
  TIniFile ini(Path());
  EXPECT_EQ(ini.ReadString("A", "x", ""), "1");  // the byte-order mark is no part of the name
  ini.WriteString("a", "z", "3");
  ini.WriteString("B", "w", "4");
  EXPECT_EQ(Bytes(), "\xEF\xBB\xBF[A]\r\nx=1\r\nz=3\r\n\r\n; about B\r\n[B]\r\ny=2\r\nw=4\r\n");
}

// An equal value after trimming, a missing key and a missing section cause no rewrite, and the
// unchanged inode shows the file was not replaced. On an absent file, erasing or deleting does not
// create it.
TEST_F(IniFileTest, WriteThatChangesNothingLeavesTheFileAlone) {
  Given("[S]\nk =  same \n");
  const auto inode = settings_test::InodeOf(Path());
  TIniFile ini(Path());
  ini.WriteString("s", "K", "same");
  ini.DeleteKey("S", "missing");
  ini.EraseSection("Missing");
  EXPECT_EQ(settings_test::InodeOf(Path()), inode);
  EXPECT_EQ(Bytes(), "[S]\nk =  same \n");

  TIniFile absent(dir_ / "absent.ini");
  absent.EraseSection("S");
  absent.DeleteKey("S", "k");
  EXPECT_FALSE(settings_test::Exists(dir_ / "absent.ini"));
}

// A batch stores a group of keys whole or not at all, with one replacement of the file.
TEST_F(IniFileTest, ABatchReachesTheFileOnlyOnCommitAndAllAtOnce) {
  // Until the outer Commit, neither the bytes nor the inode change, and reads still return the old
  // value. The inner batch only joins the outer one, so its Commit writes nothing.
  Given("[S]\nk=old\nx=1\n[Gone]\na=b\n[lower]\nc=d\n");
  const std::string before = Bytes();
  const auto inode = settings_test::InodeOf(Path());
  TIniFile ini(Path());
  {
    TIniBatch batch(ini);
    ini.WriteString("S", "k", "new");
    ini.WriteInteger("S", "n", 7);
    ini.DeleteKey("S", "x");
    ini.EraseSection("Gone");
    ini.RenameSection("lower", "Lower");
    {
      TIniBatch inner(ini);  // joins the outer batch
      ini.WriteBool("T", "b", true);
      inner.Commit();
    }
    EXPECT_EQ(Bytes(), before);
    EXPECT_EQ(settings_test::InodeOf(Path()), inode);
    EXPECT_EQ(ini.ReadString("S", "k", ""), "old");
    batch.Commit();
  }
  // One commit applies every step: k is replaced, n goes after the last key of S, x and Gone go
  // away, the header is renamed, and T is appended after a blank line.
  EXPECT_EQ(Bytes(), "[S]\nk=new\nn=7\n[Lower]\nc=d\n\n[T]\nb=1\n");

  const std::string committed = Bytes();
  // A batch that ends without Commit discards its writes. So does one left through a thrown
  // refusal, and the earlier write in the same batch is lost too. Afterwards, a plain write
  // reaches the file at once, showing the batch state ended with its scope.
  const struct {
    const char* Name;
    std::function<void()> Writes;
  } cases[] = {
      {"no commit", [&] { ini.WriteString("S", "k", "lost"); }},
      {"a refused value on the way",
       [&] {
         ini.WriteString("S", "k", "lost");
         ini.WriteString("S", "bad", "two\nlines");
       }},
  };
  for (const auto& c : cases) {
    try {
      TIniBatch batch(ini);
      c.Writes();
    } catch (const EIniWriteError&) {
    }
    EXPECT_EQ(Bytes(), committed) << c.Name;
    ini.WriteString("S", "after", c.Name);  // a later write is in the file at once again
    EXPECT_EQ(ini.ReadString("S", "after", ""), c.Name);
    ini.DeleteKey("S", "after");
  }
}

// Among case-equal sections and duplicate keys, only the first counts. Reads see k=1, and j in [a]
// is invisible. Writes go to the first match, and a new j is placed after its last key. Deleting
// the first k exposes the second one.
TEST_F(IniFileTest, FirstOfDuplicateSectionsAndKeysCounts) {
  Given("[A]\nk=1\nk=2\n[a]\nk=3\nj=4\n");
  TIniFile ini(Path());
  EXPECT_EQ(ini.ReadString("A", "k", ""), "1");
  EXPECT_EQ(ini.ReadString("A", "j", "none"), "none");
  ini.WriteString("A", "k", "9");
  ini.WriteString("A", "j", "5");
  EXPECT_EQ(Bytes(), "[A]\nk=9\nk=2\nj=5\n[a]\nk=3\nj=4\n");
  ini.DeleteKey("A", "k");
  EXPECT_EQ(ini.ReadString("A", "k", ""), "2");
  TStringList sections;
  ini.ReadSections(sections);
  // Case-equal section names are listed once, in the first spelling.
  EXPECT_THAT(Names(sections), ElementsAre("A"));
  ini.EraseSection("A");
  // Only the first block is erased; [a] and its lines stay.
  EXPECT_EQ(Bytes(), "[a]\nk=3\nj=4\n");
}

// A section's block runs from its header up to the next header, so erasing it takes its comments
// and trailing blank line. The blank line before it stays, and a key without its own newline is
// removed completely.
TEST_F(IniFileTest, EraseSectionAndDeleteKey) {
  Given("[A]\nx=1\n\n[B]\ny=2\n; b note\nz=3\n\n[C]\nw=4");
  TIniFile ini(Path());
  ini.DeleteKey("b", "Y");
  EXPECT_EQ(Bytes(), "[A]\nx=1\n\n[B]\n; b note\nz=3\n\n[C]\nw=4");
  ini.EraseSection("B");
  EXPECT_EQ(Bytes(), "[A]\nx=1\n\n[C]\nw=4");
  ini.DeleteKey("C", "w");
  EXPECT_EQ(Bytes(), "[A]\nx=1\n\n[C]\n");
  ini.EraseSection("C");
  EXPECT_EQ(Bytes(), "[A]\nx=1\n\n");
  EXPECT_FALSE(ini.SectionExists("C"));
}

// Only the header line changes, and a rename that differs only in letter case still rewrites it. A
// missing source section does nothing, and an invalid new name throws.
TEST_F(IniFileTest, RenameSectionKeepsItsLinesUnderTheNewHeader) {
  Given("[A]\nx=1\n[Old Name]\n; note\ny=2\n[C]\nw=4\n");
  TIniFile ini(Path());
  ini.RenameSection("old name", "OLD NAME");
  EXPECT_EQ(Bytes(), "[A]\nx=1\n[OLD NAME]\n; note\ny=2\n[C]\nw=4\n");
  ini.RenameSection("Missing", "Other");
  EXPECT_EQ(Bytes(), "[A]\nx=1\n[OLD NAME]\n; note\ny=2\n[C]\nw=4\n");
  EXPECT_THROW(ini.RenameSection("A", "B]"), EIniWriteError);
  EXPECT_EQ(ini.ReadString("old name", "y", ""), "2");
}

// Malformed inputs still give defaults and a section list without failing. A later write keeps the
// original bytes as an exact prefix and can be read back.
TEST_F(IniFileTest, GarbledFilesYieldDefaultsAndSurviveWrites) {
  const std::string garbage[] = {
      "no sections at all\n=\n==\n[\n]\n[unclosed\n",
      "\0\0\0[S]\0k=1\n"s,
      "[S]\nk=1\n[S]\n[S]\nk=2\n[]\n=x\n",
      std::string(1000, '['),
  };
  for (const auto& content : garbage) {
    Given(content);
    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadString("unclosed", "k", "d"), "d");
    TStringList sections;
    ini.ReadSections(sections);
    ini.WriteString("Fresh", "k", "1");
    const std::string after = Bytes();
    EXPECT_EQ(after.substr(0, content.size()), content);
    EXPECT_EQ(ini.ReadString("Fresh", "k", ""), "1");
  }
}

// ReadString stops after 2047 bytes and drops a UTF-8 sequence cut by that limit. With 2046 'u'
// followed by a two-byte letter, byte 2047 is the letter's first byte, so only the 2046 'u'
// remain. ReadFullString returns all 10 MiB.
TEST_F(IniFileTest, ReadReturnsAtMost2047Bytes) {
  const std::string ten_mb(10 * 1024 * 1024, 'x');
  // "ä" is two bytes; the limit falls inside the last one, which is then left out.
  const std::string umlauts = std::string(2046, 'u') + "\xC3\xA4" + "tail";
  Given("[S]\nhuge=" + ten_mb + "\nexact=" + std::string(2047, 'e') + "\numlaut=" + umlauts +
        "\nafter=ok\n");
  TIniFile ini(Path());
  EXPECT_EQ(ini.ReadString("S", "huge", ""), std::string(2047, 'x'));
  EXPECT_EQ(ini.ReadString("S", "exact", ""), std::string(2047, 'e'));
  EXPECT_EQ(ini.ReadString("S", "umlaut", ""), std::string(2046, 'u'));
  EXPECT_EQ(ini.ReadFullString("S", "huge", "").size(), ten_mb.size());
  // The oversize value is not a valid integer, so the default 3 is returned.
  EXPECT_EQ(ini.ReadInteger("S", "huge", 3), 3);
  EXPECT_EQ(ini.ReadString("S", "after", ""), "ok");
  ini.WriteString("S", "after", "changed");
  // A write elsewhere in the section keeps the huge line whole.
  EXPECT_NE(Bytes().find("huge=" + ten_mb + "\n"), std::string::npos);
}

// The list is cleared first. Names come in file order, a later case-equal name and the empty name
// are left out, and the list is limited to what fits a 16384-byte buffer.
TEST_F(IniFileTest, SectionListKeepsFileOrderAndFitsTheBuffer) {
  Given("[Zeta]\n[alpha]\n[ZETA]\n[]\n[Mitte]\n");
  TStringList sections;
  sections.Add("stale");
  TIniFile(Path()).ReadSections(sections);
  EXPECT_THAT(Names(sections), ElementsAre("Zeta", "alpha", "Mitte"));

  // Names of nine bytes take ten bytes each; with the final NUL 1638 of them fit 16384 bytes.
  std::string many;
  for (int i = 0; i < 2000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Sect%05d", i);
    many += "["s + name + "]\nk=1\n";
  }
  Given(many);
  TIniFile(Path()).ReadSections(sections);
  ASSERT_EQ(sections.Count(), 1638);
  EXPECT_EQ(sections[0], "Sect00000");
  EXPECT_EQ(sections[1637], "Sect01637");
}

// Writing through the symbolic link updates its target, and the path itself stays a link.
TEST_F(IniFileTest, WritesThroughASymbolicLinkKeepTheLink) {
  const std::string real = dir_ / "real.ini";
  settings_test::WriteBytes(real, "[S]\nk=1\n");
  ASSERT_EQ(::symlink(real.c_str(), Path().c_str()), 0);
  TIniFile ini(Path());
  ini.WriteString("S", "k", "2");
  struct stat info {};
  ASSERT_EQ(::lstat(Path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(settings_test::ReadBytes(real), "[S]\nk=2\n");
}

}  // namespace
}  // namespace quillmar
