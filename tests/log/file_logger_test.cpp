/*
 * Tests TFileLogger against a fresh temporary directory per test, which SetUp creates and TearDown
 * removes. The cases pin down how each entry is written: a prefix chosen by its level, then the
 * text, then CRLF. They also cover what is already on disk when a call returns, how the append
 * flag treats old content, the mode of a new file, and that Mode 0 writes nothing. Failures to
 * open or write surface as EInOutError carrying the path and the system's reason.
 */
#include "log/file_logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class FileLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must sit in a writable buffer;
    // std::string::data() gives one.
    std::string pattern = (fs::temp_directory_path() / "quillmar-log-XXXXXX").string();
    // If mkdtemp fails, the ASSERT ends SetUp and the test body is not run.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = (dir_ / "FTP-Protokoll.txt").string();
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir_, ignored);
  }

  static std::string Read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Write(const std::string& name, const std::string& content) {
    // The temporary stream is flushed and closed at the end of this statement, before anything
    // reads the file.
    std::ofstream(name, std::ios::binary) << content;
  }

  fs::path dir_;
  std::string file_;
};

TEST_F(FileLoggerTest, EachLineIsInTheFileWhenWriteLineReturns) {
  TFileLogger logger(file_, false);
  logger.Log(llSent, "USER anna");
  // Read while the logger is still alive, so this checks that the line is already on disk and not
  // held in a buffer.
  EXPECT_EQ(Read(file_), "S: USER anna\r\n");
  logger.LogData(llReceived, "331 Passwort\r\n");
  // Level 0 with empty text writes a bare CRLF, with no prefix.
  logger.Log(0, "");
  // LogData shows the received CR and LF as the visible ^M^J and then ends the entry with a real
  // CRLF of its own.
  EXPECT_EQ(Read(file_), "S: USER anna\r\nR: 331 Passwort^M^J\r\n\r\n");
}

TEST_F(FileLoggerTest, WritesBytesAndEmbeddedBreaksUnchanged) {
  {
    TFileLogger logger(file_, false);
    logger.Log(llError, "Zeile eins\r\nZeile zwei \xC3\xA4\xFF");
  }
  // The embedded CRLF and the bytes that are not valid UTF-8 pass through as they are; only one
  // CRLF is added, at the end.
  EXPECT_EQ(Read(file_), "E: Zeile eins\r\nZeile zwei \xC3\xA4\xFF\r\n");
}

TEST_F(FileLoggerTest, AppendFlagDecidesAboutOldContent) {
  struct Case {
    const char* name;
    bool exists;
    bool append;
    std::string expected;
  };
  const Case cases[] = {
      {"append to existing", true, true, "alt\r\n.neu\r\n"},
      {"append creates missing", false, true, ".neu\r\n"},
      {"no append empties existing", true, false, ".neu\r\n"},
      {"no append creates missing", false, false, ".neu\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the file; fs::remove of a missing path returns false and does not
    // throw.
    fs::remove(file_);
    if (c.exists)
      Write(file_, "alt\r\n");
    {
      TFileLogger logger(file_, c.append);
      logger.Log(llInfo, "neu");
    }
    // Only the case that appends to an existing file keeps "alt"; without append, old content is
    // gone even though the file existed.
    EXPECT_EQ(Read(file_), c.expected);
  }
}

TEST_F(FileLoggerTest, SecondRunWithoutAppendKeepsOnlyItsLines) {
  // The first run's line is longer than the second, so any tail left by overwriting without
  // truncating would show in the result.
  for (const char* run : {"erster Lauf mit einer langen Zeile", "zweiter"}) {
    TFileLogger logger(file_, false);
    logger.Log(llInfo, run);
  }
  EXPECT_EQ(Read(file_), ".zweiter\r\n");
}

TEST_F(FileLoggerTest, NewFileIsPrivateToItsOwner) {
  TFileLogger logger(file_, false);
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // Only the permission bits are compared, so the file-type bits in st_mode do not matter.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileLoggerTest, ModeZeroWritesNothing) {
  TFileLogger logger(file_, false);
  // Mode is set after the constructor has opened the file, so the file exists but stays empty.
  logger.Mode = 0;
  logger.WriteLine(llInfo, "x");
  EXPECT_EQ(Read(file_), "");
}

TEST_F(FileLoggerTest, UnopenableFileThrowsWithPathAndReason) {
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {(dir_ / "fehlt" / "FTP-Protokoll.txt").string(), "Datei nicht gefunden"},
      {dir_.string(), "Ist ein Verzeichnis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      TFileLogger logger(c.path, false);
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& error) {
      // The path is wrapped in the German quotes „ and “, and the system's reason follows the
      // colon.
      EXPECT_EQ(std::string(error.what()),
                "Die Datei \u201E" + c.path + "\u201C kann nicht geöffnet werden: " + c.reason);
    }
  }
}

TEST_F(FileLoggerTest, WriteFailureThrows) {
  // /dev/full opens for writing but fails every write, which gives a write error without filling a
  // disk.
  if (::access("/dev/full", W_OK) != 0)
    GTEST_SKIP() << "no /dev/full";
  TFileLogger logger("/dev/full", true);
  try {
    // The error comes out of Log itself, so the write reaches the file within the call.
    logger.Log(llInfo, "x");
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_THAT(error.what(), HasSubstr("\u201E/dev/full\u201C kann nicht geschrieben werden: "));
  }
}

}  // namespace
}  // namespace quillmar
