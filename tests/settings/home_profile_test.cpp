/*
 * Tests THomeProfile over a Quillmar.ini in a temporary directory. The cases cover the defaults of
 * a new profile and of a stored one, the exact bytes and key order Save writes, and round trips
 * through a fresh TProfile. They also cover migration of the old Quick LIST key, the list type
 * codes, how the password is stored, list normalisation, and saves that fail. Most tests share
 * ini_ on the fixture path and set the file's bytes first with Given; some open a fresh TProfile
 * on the same path to read back only what the file holds. The free functions
 * NormaliseSshFingerprint and NormaliseTlsFingerprint are tested alongside.
 */
#include "settings/home_profile.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/temp_dir.h"

namespace quillmar {
namespace {

using settings_test::ReadBytes;
using settings_test::WriteBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Flattens a TStringList into its Text strings so that gmock matchers and EXPECT_EQ can compare
// whole lists in order.
std::vector<std::string> Items(const TStringList& list) {
  std::vector<std::string> items;
  for (const auto& item : list) {
    items.push_back(item.Text);
  }
  return items;
}

// A TLS fingerprint of the form SHA256 plus 64 hex digits; NormaliseTlsFingerprint accepts it,
// while NormaliseSshFingerprint refuses it.
const std::string kPrint = "SHA256:" + std::string(32, 'a') + std::string(32, '0');
// 43 base64 digits, the last one with its two low bits clear.
const std::string kHostKeyDigits = std::string(21, 'a') + std::string(21, 'Z') + "w";
// Already in the form NormaliseSshFingerprint produces, so it comes back unchanged.
const std::string kHostKey = "SHA256:" + kHostKeyDigits;

// Clearing first leaves the list holding exactly the given items, in the given order.
void SetItems(TStringList& list, const std::vector<std::string>& items) {
  list.Clear();
  for (const auto& item : items) {
    list.Add(item);
  }
}

// Name and KeyPassphrase are left out, so a copy under another name, or a profile loaded under a
// differently cased name, still compares equal.
void ExpectSameFields(const THomeProfile& a, const THomeProfile& b) {
  EXPECT_EQ(a.FtpServer, b.FtpServer);
  EXPECT_EQ(a.PasvMode, b.PasvMode);
  EXPECT_EQ(a.ListType, b.ListType);
  EXPECT_EQ(a.UserName, b.UserName);
  EXPECT_EQ(a.Password, b.Password);
  EXPECT_EQ(a.LocalRoot, b.LocalRoot);
  EXPECT_EQ(a.RemoteRoot, b.RemoteRoot);
  EXPECT_EQ(a.DeleteRemote, b.DeleteRemote);
  EXPECT_EQ(a.Lowercase, b.Lowercase);
  EXPECT_EQ(Items(a.IgnoreDirs), Items(b.IgnoreDirs));
  EXPECT_EQ(Items(a.IgnoreExtensions), Items(b.IgnoreExtensions));
  EXPECT_EQ(a.IgnoreHiddenDirs, b.IgnoreHiddenDirs);
  EXPECT_EQ(a.IgnoreDirStart, b.IgnoreDirStart);
  EXPECT_EQ(a.TestFilename, b.TestFilename);
  EXPECT_EQ(a.ListTestFileOnly, b.ListTestFileOnly);
  EXPECT_EQ(a.AtomicUpload, b.AtomicUpload);
  EXPECT_EQ(a.Ftps, b.Ftps);
  EXPECT_EQ(a.TlsFingerprint, b.TlsFingerprint);
  EXPECT_EQ(a.Connections, b.Connections);
  EXPECT_EQ(a.SavePassword, b.SavePassword);
  EXPECT_EQ(a.Protocol, b.Protocol);
  EXPECT_EQ(a.ProtocolText, b.ProtocolText);
  EXPECT_EQ(a.KeyFile, b.KeyFile);
  EXPECT_EQ(a.SshHostKey, b.SshHostKey);
}

class HomeProfileTest : public ::testing::Test {
 protected:
  // Returning by value yields a fresh path on each call, built from dir_.
  std::string Path() const { return dir_ / "Quillmar.ini"; }
  void Given(const std::string& content) { WriteBytes(Path(), content); }
  std::string Bytes() const { return ReadBytes(Path()); }

  // A profile with a value in every field that differs from its default.
  THomeProfile Filled(const std::string& name) {
    // The profile is bound to ini_, so a later Save writes into the fixture's file.
    THomeProfile profile(name, ini_);
    profile.FtpServer = "ftp.example.org";
    profile.PasvMode = true;
    // Normal differs from the new-profile default, Fast, so a lost ListType shows up in the round
    // trip.
    profile.ListType = kListTypeNormal;
    profile.UserName = "web1";
    profile.Password = "geheim";
    // With SavePassword set, Save stores the password; without it, the Password key is written
    // empty.
    profile.SavePassword = true;
    profile.LocalRoot = "/srv/www/";
    profile.RemoteRoot = "/html/";
    profile.DeleteRemote = true;
    profile.Lowercase = true;
    SetItems(profile.IgnoreDirs, {"/logs/", "/my dir/"});
    SetItems(profile.IgnoreExtensions, {".bak", ".tmp"});
    profile.IgnoreHiddenDirs = false;
    profile.IgnoreDirStart = "~";
    profile.TestFilename = "probe/t.txt";
    profile.ListTestFileOnly = false;
    profile.AtomicUpload = false;
    profile.Ftps = true;
    profile.TlsFingerprint = kPrint;
    profile.Connections = 7;
    profile.SetProtocol(TSiteProtocol::Sftp);
    profile.KeyFile = "/home/web/.ssh/id_ed25519";
    profile.SshHostKey = kHostKey;
    return profile;
  }

  // dir_ is declared before ini_, and members are built in that order, so Path() already has its
  // directory when ini_ is initialised.
  settings_test::TTempDir dir_;
  TProfile ini_{Path()};
};

TEST_F(HomeProfileTest, NewProfileHasTheDefaultsAndTouchesNoFile) {
  // An empty name loads nothing, so every field keeps the constructor's default and no file is
  // created.
  const THomeProfile profile("", ini_);
  EXPECT_EQ(profile.Name, "");
  EXPECT_EQ(profile.FtpServer, "");
  EXPECT_TRUE(profile.PasvMode);
  EXPECT_EQ(profile.ListType, kListTypeFast);
  EXPECT_EQ(profile.UserName, "");
  EXPECT_EQ(profile.Password, "");
  EXPECT_FALSE(profile.DeleteRemote);
  EXPECT_FALSE(profile.Lowercase);
  EXPECT_TRUE(profile.IgnoreDirs.IsEmpty());
  EXPECT_TRUE(profile.IgnoreExtensions.IsEmpty());
  EXPECT_TRUE(profile.IgnoreHiddenDirs);
  // Only FrontPage's folders: "_" would leave out the output of site generators (_astro).
  EXPECT_EQ(profile.IgnoreDirStart, "_vti");
  EXPECT_EQ(profile.TestFilename, "timeslip.txt");
  EXPECT_TRUE(profile.ListTestFileOnly);
  EXPECT_FALSE(profile.SavePassword);
  EXPECT_TRUE(profile.AtomicUpload);
  EXPECT_FALSE(profile.Ftps);
  EXPECT_EQ(profile.TlsFingerprint, "");
  EXPECT_EQ(profile.Connections, 4);
  EXPECT_FALSE(settings_test::Exists(Path()));
}

TEST_F(HomeProfileTest, UnknownNameLoadsDefaultsWithTheConservativeListType) {
  // A name with no section is read as a stored profile whose keys are all missing, so it takes the
  // stored defaults, such as PasvMode off and the conservative list type, and not the new-profile
  // ones.
  const THomeProfile profile("Neu", ini_);
  EXPECT_EQ(profile.ListType, kListTypeConservative);
  // A stored profile keeps what its file says, also by leaving a key out.
  EXPECT_EQ(profile.IgnoreDirStart, "_");
  EXPECT_FALSE(profile.PasvMode);
  EXPECT_TRUE(profile.ListTestFileOnly);
  EXPECT_FALSE(profile.SavePassword);
  EXPECT_TRUE(profile.AtomicUpload) << "a stored profile without the key uploads atomically";
  EXPECT_FALSE(profile.Ftps) << "a stored profile without the key stays plain FTP";
  EXPECT_EQ(profile.TlsFingerprint, "");
  EXPECT_EQ(profile.Connections, 4);
  // Loading writes back only the missing Password key, empty, which creates the section and the
  // file.
  EXPECT_EQ(Bytes(), "[*Profile* Neu]\nPassword=\n");
}

TEST_F(HomeProfileTest, SaveWritesEveryKeyInOrder) {
  // As the editor makes one: created without a name, named before saving.
  THomeProfile profile = Filled("");
  profile.Name = "Heim";
  // These two lines undo Filled's values, so the saved bytes show ListType Fast as RCR and
  // Lowercase as 0.
  profile.ListType = kListTypeFast;
  profile.Lowercase = false;
  profile.Save();
  // Password=67656865696D is the hex of the bytes of "geheim", two digits per byte; the directory
  // with a blank is quoted inside the comma list.
  EXPECT_EQ(Bytes(),
            "[*Profile* Heim]\n"
            "FTP Server=ftp.example.org\n"
            "PASV Mode=1\n"
            "LIST Type=RCR\n"
            "User Name=web1\n"
            "Password=67656865696D\n"
            "Local Root=/srv/www/\n"
            "Remote Root=/html/\n"
            "Delete Remote=1\n"
            "Lowercase=0\n"
            "Ignore Hidden Dirs=0\n"
            "Ignore Dirs=/logs/,\"/my dir/\"\n"
            "Ignore Extensions=.bak,.tmp\n"
            "Ignore Dir Start=~\n"
            "Test Filename=probe/t.txt\n"
            "List Test File Only=0\n"
            "Atomic Upload=0\n"
            "FTPS=1\n"
            "TLS Fingerprint=" +
                kPrint +
                "\n"
                "Connections=7\n"
                "Protocol=SFTP\n"
                "Key File=/home/web/.ssh/id_ed25519\n"
                "SSH Host Key=" +
                kHostKey + "\n");
}

TEST_F(HomeProfileTest, SavedProfileLoadsBackInEveryField) {
  THomeProfile saved = Filled("Heim");
  saved.Save();
  // A fresh TProfile on the same path reads only what Save put into the file.
  TProfile fresh(Path());
  // Loading under "heim" finds the section saved as "Heim"; ExpectSameFields passing shows that
  // section names match regardless of case.
  const THomeProfile loaded("heim", fresh);
  ExpectSameFields(loaded, saved);
}

TEST_F(HomeProfileTest, FtpsKeysComeAfterTheOlderOnesAndOnlyThePinCanBeSavedAlone) {
  Given("[*Profile* P]\nFTP Server=h\n[*Profile* Q]\nFTP Server=q\n");
  THomeProfile profile("P", ini_);
  EXPECT_FALSE(profile.Ftps);
  profile.Ftps = true;
  profile.Save();
  // The keys missing from section P are added at its end, ahead of [*Profile* Q], and the other
  // section is left as it was.
  EXPECT_THAT(Bytes(), HasSubstr("Atomic Upload=1\nFTPS=1\nTLS Fingerprint=\nConnections=4\n"
                                 "Protocol=FTP\nKey File=\nSSH Host Key=\n[*Profile* Q]"));

  // Saving the pin leaves every other key as the file had it.
  profile.FtpServer = "changed-in-memory";
  profile.TlsFingerprint = kPrint;
  // SaveTlsFingerprint writes the TLS Fingerprint key alone, next to FTPS=1 from the earlier Save.
  profile.SaveTlsFingerprint();
  const THomeProfile loaded("P", ini_);
  EXPECT_EQ(loaded.TlsFingerprint, kPrint);
  EXPECT_TRUE(loaded.Ftps);
  EXPECT_EQ(loaded.FtpServer, "h");
}

TEST_F(HomeProfileTest, ConnectionsOutOfRangeReadAsTheDefault) {
  const struct {
    const char* stored;
    int read;
  } cases[] = {{"1", 1}, {"10", 10}, {"0", 4}, {"11", 4}, {"-3", 4}, {"viele", 4}, {"", 4}};
  for (const auto& c : cases) {
    Given(std::string("[*Profile* P]\nConnections=") + c.stored + "\n");
    TProfile fresh(Path());
    EXPECT_EQ(THomeProfile("P", fresh).Connections, c.read) << c.stored;
  }
}

// The Protocol value is trimmed and read regardless of case, and a missing key reads as FTP. An
// unknown value keeps its own text, so Save writes "WebDAV" back instead of dropping it.
TEST_F(HomeProfileTest, ProtocolReadsInAnyCaseAndAnUnknownOneIsWrittenBack) {
  const struct {
    const char* line;  // the stored "Protocol" line; empty: none
    TSiteProtocol read;
    const char* written;
  } cases[] = {
      {"", TSiteProtocol::Ftp, "FTP"},
      {"Protocol=FTP\n", TSiteProtocol::Ftp, "FTP"},
      {"Protocol=sftp\n", TSiteProtocol::Sftp, "SFTP"},
      {"Protocol= Sftp \n", TSiteProtocol::Sftp, "SFTP"},
      {"Protocol=WebDAV\n", TSiteProtocol::Unknown, "WebDAV"},
  };
  for (const auto& c : cases) {
    Given(std::string("[*Profile* P]\nFTP Server=h\n") + c.line);
    TProfile fresh(Path());
    THomeProfile profile("P", fresh);
    EXPECT_EQ(profile.Protocol, c.read) << c.line;
    profile.Save();
    EXPECT_THAT(Bytes(), HasSubstr(std::string("\nProtocol=") + c.written + "\n")) << c.line;
  }
}

TEST_F(HomeProfileTest, PassphraseNeverReachesTheFileAndThePinSavesAlone) {
  Given("[*Profile* P]\nFTP Server=h\nProtocol=SFTP\n");
  THomeProfile profile("P", ini_);
  profile.KeyFile = "/k";
  profile.KeyPassphrase = "Schl\u00FCssel-Geheimnis";
  profile.Password = "typed";
  profile.SshHostKey = kHostKey;
  // SaveSshHostKey writes only the SSH Host Key key; KeyFile and Password stay in memory.
  profile.SaveSshHostKey();
  EXPECT_THAT(Bytes(), HasSubstr("SSH Host Key=" + kHostKey));
  EXPECT_THAT(Bytes(), Not(HasSubstr("Key File=/k"))) << "only the pin is written";
  EXPECT_THAT(Bytes(), Not(HasSubstr("typed")));
  // SavePassword was read as false, because the section has no Password key, so this Save writes
  // Password empty; KeyPassphrase is never written.
  profile.Save();
  EXPECT_THAT(Bytes(), Not(HasSubstr("Geheimnis")));
  EXPECT_THAT(Bytes(), Not(HasSubstr("7479706564"))) << "the typed password, hex-coded";
  TProfile fresh(Path());
  // A freshly loaded profile has an empty passphrase, because none is read from the file.
  EXPECT_EQ(THomeProfile("P", fresh).KeyPassphrase, "");
}

// The cases show that only SFTP spares the question, either by a key file or by a password already
// given; under FTP, a key file still leaves the password needed.
TEST_F(HomeProfileTest, OnlyAnSftpKeyFileSparesThePasswordQuestion) {
  const struct {
    TSiteProtocol protocol;
    const char* key_file;
    const char* password;
    bool needs;
  } cases[] = {
      {TSiteProtocol::Ftp, "", "", true},     {TSiteProtocol::Ftp, "/k", "", true},
      {TSiteProtocol::Sftp, "", "", true},    {TSiteProtocol::Sftp, "/k", "", false},
      {TSiteProtocol::Sftp, "", "pw", false},
  };
  for (const auto& c : cases) {
    THomeProfile profile("", ini_);
    profile.SetProtocol(c.protocol);
    profile.KeyFile = c.key_file;
    profile.Password = c.password;
    EXPECT_EQ(profile.NeedsPassword(), c.needs) << c.key_file << " " << c.password;
  }
}

// 43 base64 digits carry 258 bits, 256 for the SHA-256 hash and 2 that must be zero. The input is
// trimmed, the prefix is read regardless of case, a bare digit string gets the prefix, and one
// trailing "=" is dropped. "==", 42 or 44 digits, a last digit with low bits set, a character
// outside base64, another prefix, and empty text are refused.
TEST(SshFingerprintTest, Normalise) {
  const struct {
    std::string text;
    std::string wanted;  // empty: refused
  } cases[] = {
      {kHostKey, kHostKey},
      {"  sha256:" + kHostKeyDigits + "=\t", kHostKey},
      {kHostKeyDigits, kHostKey},
      {"SHA256:" + kHostKeyDigits + "==", ""},
      {"SHA256:" + kHostKeyDigits.substr(1), ""},
      {"SHA256:" + kHostKeyDigits + "A", ""},
      {"SHA256:" + kHostKeyDigits.substr(1) + "x", ""},  // low bits set: no 32-byte hash
      {"SHA256:" + kHostKeyDigits.substr(1) + "-", ""},
      {"MD5:" + kHostKeyDigits, ""},
      {kPrint, ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NormaliseSshFingerprint(c.text).value_or(""), c.wanted) << c.text;
}

// Accepts SHA256 followed by 64 hex digits, trimmed, with the prefix read regardless of case and
// the digits turned to lower case. Colons are accepted only between whole byte pairs. Bare hex,
// another prefix, 63 or 65 digits, a non-hex digit, doubled, trailing or misplaced colons, and
// empty text are refused.
TEST(TlsFingerprintTest, Normalise) {
  const std::string hex = std::string(32, 'a') + std::string(32, '0');
  std::string pairs;
  // Builds "aa:aa:…:00", 32 colon-separated pairs of the same 64 digits.
  for (std::size_t i = 0; i < hex.size(); i += 2)
    pairs += (i ? ":" : "") + hex.substr(i, 2);
  struct Case {
    std::string text;
    std::string wanted;  // empty: refused
  };
  const Case cases[] = {
      {"SHA256:" + hex, "SHA256:" + hex},
      {" sha256:" + std::string(32, 'A') + std::string(32, '0') + " ", "SHA256:" + hex},
      {"SHA256:" + pairs, "SHA256:" + hex},
      {hex, ""},
      {"SHA1:" + hex, ""},
      {"SHA256:" + hex.substr(1), ""},
      {"SHA256:" + hex + "0", ""},
      {"SHA256:" + hex.substr(1) + "g", ""},
      {"SHA256::" + hex, ""},
      {"SHA256:" + hex + ":", ""},
      {"SHA256:a:" + hex.substr(1), ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> result = NormaliseTlsFingerprint(c.text);
    EXPECT_EQ(result.value_or(""), c.wanted) << c.text;
  }
}

// Save rewrites keys where they stand, keeps the unknown key "extra" and the CRLF line ends, and
// appends missing keys after the existing ones.
TEST_F(HomeProfileTest, SaveRewritesKeysInPlaceAndKeepsOtherSections) {
  Given(
      "[*Profile* Heim]\r\nList Test File Only=1\r\nFTP Server=old\r\nextra=kept\r\n"
      "[*Profile* Other]\r\nFTP Server=other\r\n");
  THomeProfile profile("Heim", ini_);
  profile.FtpServer = "new";
  profile.Save();
  const std::string bytes = Bytes();
  EXPECT_THAT(bytes, HasSubstr("[*Profile* Heim]\r\nList Test File Only=1\r\nFTP Server=new\r\n"
                               "extra=kept\r\nPassword=\r\nPASV Mode=0\r\n"));
  EXPECT_THAT(bytes, HasSubstr("[*Profile* Other]\r\nFTP Server=other\r\n"));
  // The key was missing, so the profile loaded the stored default "_", and Save wrote that value
  // out.
  EXPECT_EQ(TProfile(Path()).ReadString("*Profile* Heim", "Ignore Dir Start", ""), "_");
}

// In these cases Quick LIST 1 or 7 gives Fast and 0 gives Normal, overriding LIST Type, and the
// key is removed from the file on load. For -1 or abc the key stays, and LIST Type decides.
TEST_F(HomeProfileTest, QuickListIsMigrated) {
  struct Case {
    std::string keys;
    int list_type;
    bool quick_list_removed;
    std::string saved_code;
  };
  const Case cases[] = {
      {"Quick LIST=1\n", kListTypeFast, true, "RCR"},
      {"Quick LIST=0\n", kListTypeNormal, true, "NRM"},
      {"Quick LIST=7\nLIST Type=NOP\n", kListTypeFast, true, "RCR"},
      {"Quick LIST=-1\nLIST Type=NRM\n", kListTypeNormal, false, "NRM"},
      {"Quick LIST=abc\nLIST Type=RCR\n", kListTypeFast, false, "RCR"},
  };
  for (const auto& c : cases) {
    Given("[*Profile* Alt]\n" + c.keys);
    THomeProfile profile("Alt", ini_);
    EXPECT_EQ(profile.ListType, c.list_type) << c.keys;
    // Checked before Save, so the removal happens while the profile loads.
    EXPECT_EQ(Bytes().find("Quick LIST") == std::string::npos, c.quick_list_removed) << c.keys;
    profile.Save();
    EXPECT_EQ(ini_.ReadString("*Profile* Alt", "LIST Type", ""), c.saved_code) << c.keys;
  }
}

// Codes are trimmed and read regardless of case. MLS gives Exact, and unknown, empty, missing and
// MLSD codes give Conservative.
TEST_F(HomeProfileTest, ListTypeCodes) {
  struct Case {
    std::string stored;
    int list_type;
  };
  const Case cases[] = {
      {"LIST Type= rcr \n", kListTypeFast},        {"LIST Type=NRM\n", kListTypeNormal},
      {"LIST Type=nop\n", kListTypeConservative},  {"LIST Type=XYZ\n", kListTypeConservative},
      {"LIST Type=\n", kListTypeConservative},     {"", kListTypeConservative},
      {"LIST Type=MLS\n", kListTypeExact},         {"LIST Type=mls\n", kListTypeExact},
      {"LIST Type=MLSD\n", kListTypeConservative},
  };
  for (const auto& c : cases) {
    Given("[*Profile* P]\n" + c.stored);
    EXPECT_EQ(THomeProfile("P", ini_).ListType, c.list_type) << c.stored;
  }
  // Saved under its own code, and read back as it was.
  Given("[*Profile* P]\nLIST Type=MLS\n");
  THomeProfile("P", ini_).Save();
  EXPECT_EQ(ini_.ReadString("*Profile* P", "LIST Type", ""), "MLS");
  // ListTypeInfo(7) reports NOP, the code that reads back as conservative.
  EXPECT_STREQ(ListTypeInfo(7).Code, "NOP");
}

// The stored text is the hex of the password's bytes, as in "Grüße", whose UTF-8 bytes give
// 4772C3BCC39F65; with SavePassword off, an empty key is written and SavePassword loads as false.
// With SavePassword on, an empty password and one with an embedded NUL are stored as shown, and
// both load back as an empty password.
TEST_F(HomeProfileTest, PasswordIsStoredOnlyWhenAskedFor) {
  struct Case {
    bool save_password;
    std::string password;
    std::string stored;
    bool loaded_save_password;
    std::string loaded_password;
  };
  const std::string long_password = "ein-sehr-langes-Passwort-mit-mehr-als-25-Zeichen";
  const Case cases[] = {
      {false, "geheim", "", false, ""},
      {true, "", "2A30005C44", true, ""},
      {true, "geheim", "67656865696D", true, "geheim"},
      {true, "Grüße", "4772C3BCC39F65", true, "Grüße"},
      {true, long_password, EncodeHexString(long_password), true, long_password},
      {true, std::string("a\0b", 3), "610062", true, ""},
  };
  for (const auto& c : cases) {
    THomeProfile profile = Filled("P");
    profile.SavePassword = c.save_password;
    profile.Password = c.password;
    profile.Save();
    EXPECT_EQ(ini_.ReadString("*Profile* P", "Password", "absent"), c.stored);
    const THomeProfile loaded("P", ini_);
    EXPECT_EQ(loaded.SavePassword, c.loaded_save_password) << c.stored;
    EXPECT_EQ(loaded.Password, c.loaded_password) << c.stored;
  }
}

TEST_F(HomeProfileTest, MissingPasswordKeyIsWrittenBackEmpty) {
  Given("[*Profile* P]\nFTP Server=host\n");
  // Loading the section writes the missing Password key back empty, and SavePassword reads as
  // false.
  const THomeProfile profile("P", ini_);
  EXPECT_FALSE(profile.SavePassword);
  EXPECT_EQ(Bytes(), "[*Profile* P]\nFTP Server=host\nPassword=\n");
}

// Save trims entries, drops empty ones, turns backslashes into slashes and puts a slash at each
// end, so " / " becomes "/". Extensions are trimmed and blank ones dropped, and the normalised
// lists also replace the ones in memory.
TEST_F(HomeProfileTest, SaveNormalisesTheLists) {
  THomeProfile profile("P", ini_);
  SetItems(profile.IgnoreDirs, {"  images ", "", "a\\b", "\\logs", "/done/", " / "});
  SetItems(profile.IgnoreExtensions, {" .bak ", "  ", ".tmp", ""});
  profile.Save();
  EXPECT_THAT(Items(profile.IgnoreDirs), ElementsAre("/images/", "/a/b/", "/logs/", "/done/", "/"));
  EXPECT_THAT(Items(profile.IgnoreExtensions), ElementsAre(".bak", ".tmp"));
  EXPECT_EQ(ini_.ReadString("*Profile* P", "Ignore Dirs", ""), "/images/,/a/b/,/logs/,/done/,/");
  EXPECT_EQ(ini_.ReadString("*Profile* P", "Ignore Extensions", ""), ".bak,.tmp");
}

// Entries are split at commas and, outside quotes, at blanks too, so only the quoted "/my dir/"
// stays one entry.
TEST_F(HomeProfileTest, QuotedDirectoryWithBlankStaysOneEntry) {
  Given("[*Profile* Q]\nIgnore Dirs=\"/my dir/\",/b/\n[*Profile* U]\nIgnore Dirs=/my dir/\n");
  EXPECT_THAT(Items(THomeProfile("Q", ini_).IgnoreDirs), ElementsAre("/my dir/", "/b/"));
  EXPECT_THAT(Items(THomeProfile("U", ini_).IgnoreDirs), ElementsAre("/my", "dir/"));
}

TEST_F(HomeProfileTest, LongIgnoreListsSurviveAReload) {
  THomeProfile profile("P", ini_);
  std::vector<std::string> dirs;
  for (int i = 0; i < 300; ++i) {
    dirs.push_back("/verzeichnis-nummer-" + std::to_string(i) + "/");
  }
  SetItems(profile.IgnoreDirs, dirs);
  profile.Save();
  // The saved value is longer than kIniReadLimit, yet loading yields all 300 entries.
  ASSERT_GT(ini_.ReadFullString("*Profile* P", "Ignore Dirs", "").size(), kIniReadLimit);
  EXPECT_EQ(Items(THomeProfile("P", ini_).IgnoreDirs), dirs);
}

TEST_F(HomeProfileTest, SaveToAReadOnlyFileFails) {
  Given("[*Profile* P]\nFTP Server=old\n");
  THomeProfile profile("P", ini_);
  const std::string before = Bytes();
  // With the file read-only, Save throws EIniWriteError and the bytes stay as they were.
  ASSERT_EQ(::chmod(Path().c_str(), 0444), 0);
  profile.FtpServer = "new";
  EXPECT_THROW(profile.Save(), EIniWriteError);
  EXPECT_EQ(Bytes(), before);
}

// A value refused halfway through the keys must not leave the profile half old, half new.
TEST_F(HomeProfileTest, AFailedSaveLeavesTheStoredProfileWhole) {
  Filled("P").Save();
  const std::string before = Bytes();
  THomeProfile profile("P", ini_);
  profile.FtpServer = "ftp.new.example";
  profile.UserName = "web2";
  // The newline is the value Save refuses; the unchanged bytes show that FtpServer and UserName,
  // set before it, were not written either.
  profile.TestFilename = "two\nlines";
  EXPECT_THROW(profile.Save(), EIniWriteError);
  EXPECT_EQ(Bytes(), before);
}

// Matching ignores case, including Ä, accepts backslashes and missing or doubled slashes, and
// compares whole path segments from the root: "web/logs" and "logsx" do not match, and neither do
// an empty path or "/".
TEST(HomeProfileFilterTest, IsIgnoredDir) {
  TProfile ini("/nonexistent/quillmar-test.ini");
  THomeProfile profile("", ini);
  SetItems(profile.IgnoreDirs, {"/LOGS/", "/web/tmp/", "/Ärger/"});
  struct Case {
    std::string path;
    bool ignored;
  };
  const Case cases[] = {
      {"\\logs\\old\\", true}, {"logs", true}, {"logs/2004", true}, {"//logs//", true},
      {"web/logs", false},     {"web", false}, {"web/tmp/x", true}, {"web/tmpx", false},
      {"logsx", false},        {"", false},    {"/", false},        {"ärger/a", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profile.IsIgnoredDir(c.path), c.ignored) << c.path;
  }
}

// An entry matches the end of the name regardless of case, including é against É, and entries are
// trimmed with empty ones skipped. "bak2" has no dot and still matches "notebak2", while the name
// "bak" alone does not match ".bak".
TEST(HomeProfileFilterTest, IsIgnoredExtension) {
  TProfile ini("/nonexistent/quillmar-test.ini");
  THomeProfile profile("", ini);
  SetItems(profile.IgnoreExtensions, {".bak", "  .TMP ", "", "bak2", "é"});
  struct Case {
    std::string name;
    bool ignored;
  };
  const Case cases[] = {
      {"index.bak", true}, {"x.BAK", true},    {"notes.tmp", true}, {"file.txt", false},
      {"bak", false},      {"notebak2", true}, {"café", true},      {"CAFÉ", true},
      {"cafe", false},     {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profile.IsIgnoredExtension(c.name), c.ignored) << c.name;
  }
}

TEST(HomeProfileFilterTest, IsIncomplete) {
  TProfile ini("/nonexistent/quillmar-test.ini");
  struct Case {
    std::string server, user, local_root;
    bool incomplete;
  };
  // Empty server, user or local root each make the profile incomplete.
  const Case cases[] = {
      {"host", "user", "/srv/", false},
      {"host", "", "/srv/", true},
      {"", "user", "/srv/", true},
      {"host", "user", "", true},
  };
  for (const auto& c : cases) {
    THomeProfile profile("", ini);
    profile.FtpServer = c.server;
    profile.UserName = c.user;
    profile.LocalRoot = c.local_root;
    EXPECT_EQ(profile.IsIncomplete(), c.incomplete) << c.server << "|" << c.user;
  }
}

TEST_F(HomeProfileTest, CreateCopyCopiesEveryFieldUnderTheNewName) {
  THomeProfile source = Filled("Heim");
  // CreateCopy gives the copy the new name and leaves the source's name as it was.
  const auto copy = THomeProfile::CreateCopy(source, "");
  EXPECT_EQ(copy->Name, "");
  EXPECT_EQ(source.Name, "Heim");
  ExpectSameFields(*copy, source);
  // Adding to the copy leaves the source's list unchanged, so the lists are separate.
  copy->IgnoreDirs.Add("/only-in-copy/");
  EXPECT_THAT(Items(source.IgnoreDirs), Not(::testing::Contains("/only-in-copy/")));
  // The copy refers to the same TProfile object as the source.
  EXPECT_EQ(&copy->Ini(), &source.Ini());
}

}  // namespace
}  // namespace quillmar
