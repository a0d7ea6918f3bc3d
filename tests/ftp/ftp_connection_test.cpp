// The FTP connection behind the remote interface, against a scripted server: which listing each
// list type sends and what becomes of its text, the clock test, and the kind of each failure.
#include "ftp/ftp_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftp/blocking.h"
#include "log/file_logger.h"
#include "log/recording_logger.h"
#include "remote/remote_error.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"
#include "util/date_time.h"

namespace quillmar::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A FEAT line announcing MLST with the type, size and modify facts, each marked with the asterisk
// that flags a fact as enabled.
constexpr const char* kMlst = "MLST type*;size*;modify*;";

// 2024-07-01 12:00:30 UTC.
constexpr std::int64_t kT0 = 1719835230;

std::string ReadFile(const std::string& path) {
  std::string text;
  // A file that cannot be opened gives an empty string. Otherwise the file is read in 4 KiB chunks
  // until fread returns nothing.
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      text.append(buffer, got);
    std::fclose(file);
  }
  return text;
}

// "Jul  1 12:00" for a wall-clock time, as a LIST line shows a recent date.
std::string ListDate(TDateTime wall) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int year, month, day, hour, minute, second, msec;
  DecodeDate(wall, year, month, day);
  DecodeTime(wall, hour, minute, second, msec);
  char text[32];
  // DecodeDate gives months from 1 to 12, hence the minus one. %2d pads a single-digit day with a
  // space, giving "Jul  1".
  std::snprintf(text, sizeof text, "%s %2d %02d:%02d", kMonths[month - 1], day, hour, minute);
  return text;
}

std::string ListLine(const std::string& name, const std::string& date, char type = '-') {
  // The fixed permissions rw-r----- stand for mode 0640, which the tree test expects back, and the
  // size is always 5. Passing 'd' as the type makes the line a directory.
  return std::string(1, type) + "rw-r-----   1 web web   5 " + date + " " + name + "\r\n";
}

// "YYYYMMDDHHMMSS" of a Unix time, as MLSD and MLST give it.
std::string Modify(std::int64_t unix_seconds) {
  // The UTC day value of the Unix time. The format uses nn for minutes and mm for the month.
  const TDateTime utc = static_cast<double>(unix_seconds) / 86400.0 + 25569.0;
  return FormatDateTime("yyyymmddhhnnss", utc);
}

// Central European time, so that UTC and local times differ (by two hours on the test's date).
class FtpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ"))
      saved_tz_ = tz;
    // tzset makes the C library's local-time conversions pick up the new TZ. The previous value is
    // saved so TearDown can restore it.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    site_->Start();
  }
  void TearDown() override {
    // Restores TZ exactly as found, and removes it if it was unset, so later tests see the
    // original time zone.
    if (saved_tz_)
      setenv("TZ", saved_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    if (connection_)
      connection_->Disconnect(true);
    if (HasFailure()) {
      for (const std::string& line : log_.Lines())
        std::cout << line << "\n";
    }
  }

  // Each call replaces connection_, which destroys the previous connection.
  TFtpConnection& Open(std::uint8_t list_type = kListTypeNormal) {
    TFtpOptions options;
    options.Server = site_->HostAndPort();
    options.User = "web";
    options.Password = "secret";
    options.Passive = true;
    options.ListType = list_type;
    options.Session.Logger = &log_;
    options.Session.ListingLog = listing_log_.get();
    options.Session.Cancel = &cancel_;
    // A fixed clock at kT0, in local time, so the clock tests know exactly what this side calls
    // "now".
    options.Clock = [] { return UnixToLocalDateTime(kT0); };
    connection_ = std::make_unique<TFtpConnection>(options);
    connection_->Open();
    return *connection_;
  }

  std::vector<std::string> Commands() const { return site_->Commands(); }

  TRemoteErrorKind KindOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const ERemoteError& error) {
      return error.Kind();
    }
    ADD_FAILURE() << "no error";
    return TRemoteErrorKind::Refused;
  }

  std::optional<std::string> saved_tz_;
  // Every blocking wait in a test fails after 20 seconds instead of hanging.
  TBlockingDeadline deadline_{std::chrono::seconds(20)};
  std::unique_ptr<TScriptedSite> site_ = std::make_unique<TScriptedSite>();
  TRecordingLogger log_;
  TTempDir dir_{"quillmar-ftp-connection"};
  // Declared after dir_ and before listing_log_, because members are initialised in declaration
  // order and each one uses the one before it.
  std::string listing_file_ = (dir_.path() / "FTP-Protokoll.txt").string();
  std::unique_ptr<TFileLogger> listing_log_ = std::make_unique<TFileLogger>(listing_file_, false);
  std::atomic<bool> cancel_{false};
  std::unique_ptr<TFtpConnection> connection_;
};

TEST_F(FtpConnectionTest, EachListTypeSendsItsListing) {
  struct TCase {
    std::uint8_t Type;
    bool Tree;
    const char* Command;
    const char* Name;
  };
  const TCase cases[] = {
      {kListTypeConservative, false, "LIST /d/", "Konservativ"},
      {kListTypeNormal, false, "LIST -la /d/", "Normal"},
      // One directory of a "Schnell" profile is listed as "Normal" lists it.
      {kListTypeFast, false, "LIST -la /d/", "Normal"},
      {kListTypeFast, true, "LIST -laR /d/", "Schnell"},
      {kListTypeExact, false, "MLSD /d/", "Genau"},
  };
  // MLST is offered in every case, so ExactListingOffered holds whichever list type is chosen.
  site_->Features = {kMlst};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    // Only the exact type gets a machine-listing line. The others get a LIST line in the usual
    // Unix form.
    site_->Listings[c.Command] = c.Type == kListTypeExact
                                     ? "type=file;size=5;modify=20240105123456; a.txt\r\n"
                                     : ListLine("a.txt", "Jan  5 12:34");
    // Cleared for each case, so the "Listung:" check only sees the line this case's connection
    // logged.
    log_.Entries.clear();
    TFtpConnection& ftp = Open(c.Type);
    const TRemoteListing listing = c.Tree ? ftp.ListTree("/d/") : ftp.ListDir("/d/");
    ASSERT_EQ(listing.Entries.size(), 1u);
    EXPECT_EQ(listing.Entries[0].Name, "a.txt");
    EXPECT_THAT(log_.Lines(), Contains(std::string("Listung: ") + c.Name));
    // Only the fast type claims tree listings, and only the exact type claims exact times.
    EXPECT_EQ(ftp.Capabilities().TreeListing, c.Type == kListTypeFast);
    EXPECT_EQ(ftp.Capabilities().ExactTimes, c.Type == kListTypeExact);
    EXPECT_TRUE(ftp.Capabilities().ExactListingOffered);
    connection_->Disconnect(true);
  }
  // The listing log collects the raw text from every case, including the MLSD line exactly as
  // received.
  EXPECT_THAT(ReadFile(listing_file_), HasSubstr("Inhaltsverzeichnis von /d/"));
  EXPECT_THAT(ReadFile(listing_file_), HasSubstr("modify=20240105123456; a.txt"));
}

TEST_F(FtpConnectionTest, ExactListingNeedsMachineListingsAndSaysSoInGerman) {
  site_->Listings["MLSD /d/"] = "type=file;size=5;modify=20240105123456; a.txt\r\n";
  TFtpConnection& ftp = Open(kListTypeExact);
  // FEAT offers nothing here, so the exact type must refuse before sending MLSD.
  EXPECT_FALSE(ftp.Capabilities().ExactListingOffered);
  try {
    ftp.ListDir("/d/");
    FAIL() << "no error";
  } catch (const ERemoteError& error) {
    EXPECT_EQ(error.Kind(), TRemoteErrorKind::Refused);
    EXPECT_THAT(error.UserText(), HasSubstr("keine Maschinenlistung (MLST/MLSD)"));
  }
  EXPECT_THAT(log_.LinesAt(llError), Contains(HasSubstr("Maschinenlistung")));
  EXPECT_THAT(Commands(), Not(Contains("MLSD /d/")));
  // Nor is a test file stored for a clock test that could not read it.
  EXPECT_THROW(ftp.MeasureClockOffset("/d/timeslip.txt"), ERemoteError);
  EXPECT_THAT(Commands(), Not(Contains(HasSubstr("STOR"))));
  connection_->Disconnect(true);

  // The other list types do without machine listings.
  site_->Listings["LIST /d/"] = ListLine("a.txt", "Mar  4  2023");
  EXPECT_EQ(Open(kListTypeConservative).ListDir("/d/").Entries.size(), 1u);
}

TEST_F(FtpConnectionTest, TreeListingKeepsSectionsAndGrains) {
  // In a recursive listing, a blank line followed by a "./path:" header opens each new section.
  // The sections here are "", then "sub", then "sub/deep".
  site_->Listings["LIST -laR /d/"] = ListLine("a.txt", "Jan  5 12:34") +
                                     ListLine("sub", "Feb  1  2020", 'd') + "\r\n" + "./sub:\r\n" +
                                     ListLine("b.txt", "Mar  3  2021") + "\r\n" +
                                     "./sub/deep:\r\n" + ListLine("c d.txt", "Jan  5 12:34");
  const TRemoteListing listing = Open(kListTypeFast).ListTree("/d/");
  EXPECT_THAT(listing.Sections, ElementsAre("", "sub", "sub/deep"));
  ASSERT_EQ(listing.Entries.size(), 4u);
  const auto& e = listing.Entries;
  EXPECT_EQ(e[0].Section, 0u);
  // A date with a time of day gives minute grain. A date with a year, as for sub, gives only day
  // grain.
  EXPECT_EQ(e[0].Grain, TTimeGrain::Minute);
  EXPECT_EQ(e[0].Mode, 0640);
  EXPECT_TRUE(e[1].IsDir);
  EXPECT_EQ(e[1].Grain, TTimeGrain::Day);
  EXPECT_EQ(e[2].Section, 1u);
  EXPECT_EQ(e[2].Time, EncodeDate(2021, 3, 3));
  EXPECT_EQ(e[3].Name, "c d.txt");
  EXPECT_EQ(e[3].Section, 2u);
  EXPECT_FALSE(e[3].Utc);
}

TEST_F(FtpConnectionTest, TruncatedListingIsReported) {
  site_->Listings["LIST -la /d/"] = ListLine("a.txt", "Jan  5 12:34");
  site_->FinalReplies["LIST -la /d/"] = "226-Output truncated to 10000 matches\r\n226 Done\r\n";
  const TRemoteListing listing = Open().ListDir("/d/");
  EXPECT_EQ(listing.Truncated, "226-Output truncated to 10000 matches");
  EXPECT_EQ(listing.Entries.size(), 1u);
}

TEST_F(FtpConnectionTest, MachineListingGivesUtcSecondsAndDropsUntimedFiles) {
  site_->Features = {kMlst};
  // The "." cdir line and the file without a modify fact are dropped, leaving the timed file and
  // the directory. UntimedDirs is expected to name the listed directory "".
  site_->Listings["MLSD /d/"] =
      "type=cdir;modify=20240105123456; .\r\n"
      "type=file;size=5;modify=20240105123456;UNIX.mode=0640; Gr\u00FC\u00DFe.txt\r\n"
      "type=file;size=7; ohne Zeit.txt\r\n"
      "type=dir; ordner\r\n";
  const TRemoteListing listing = Open(kListTypeExact).ListDir("/d/");
  ASSERT_EQ(listing.Entries.size(), 2u);
  const TRemoteEntry& file = listing.Entries[0];
  EXPECT_EQ(file.Name, "Gr\u00FC\u00DFe.txt");
  EXPECT_EQ(file.Grain, TTimeGrain::Second);
  EXPECT_TRUE(file.Utc);
  // The modify fact is taken as it stands, as a UTC value to the second.
  EXPECT_DOUBLE_EQ(file.Time, EncodeDate(2024, 1, 5) + EncodeTime(12, 34, 56, 0));
  EXPECT_EQ(file.Mode, 0640);
  EXPECT_TRUE(listing.Entries[1].IsDir);
  EXPECT_THAT(listing.UntimedDirs, ElementsAre(""));
}

TEST_F(FtpConnectionTest, ClockTestFindsAServerListingInUtc) {
  const TDateTime t0 = UnixToLocalDateTime(kT0);
  const TDateTime utc_wall = static_cast<double>(kT0) / 86400.0 + 25569.0;
  // The server lists the test file at UTC wall time, while this side's clock reads local time, two
  // hours ahead in July.
  site_->Listings["LIST /d/timeslip.txt"] = ListLine("timeslip.txt", ListDate(utc_wall));
  site_->Listings["LIST -la /d/"] = ListLine("a.txt", "Jan  5 12:34");
  TFtpConnection& ftp = Open();

  const TDateTime offset = ftp.MeasureClockOffset("/d/timeslip.txt");

  // Offset in minutes, with local time minus the server's time. 120 minutes means the server lists
  // in UTC, which ListsUtc then reports.
  EXPECT_EQ(std::llround(offset * 1440.0), 120);
  EXPECT_EQ(std::llround((t0 - utc_wall) * 1440.0), 120);
  EXPECT_TRUE(ftp.ListsUtc());
  EXPECT_THAT(Commands(), Contains("STOR /d/timeslip.txt"));
  EXPECT_THAT(Commands(), Contains("DELE /d/timeslip.txt"));
  // The test file was uploaded with the program's marker text and deleted again afterwards.
  EXPECT_TRUE(site_->Uploads().at("/d/timeslip.txt").starts_with("Timeslip-Test by Quillmar."));
  // Listings after it carry the finding.
  EXPECT_TRUE(ftp.ListDir("/d/").Entries.at(0).Utc);
}

TEST_F(FtpConnectionTest, ClockTestMeasuresAServerClockThatIsBehind) {
  // The server's local clock, five minutes behind ours.
  const TDateTime wall = UnixToLocalDateTime(kT0) - 5.0 / 1440;
  site_->Listings["LIST /d/"] = ListLine("timeslip.txt", ListDate(wall));
  TFtpOptions options;
  Open();
  connection_->Disconnect(true);
  // The directory instead of the file alone.
  options.Server = site_->HostAndPort();
  options.User = "web";
  options.Password = "secret";
  options.Passive = true;
  // With ListTestFileOnly false, the clock test lists the whole directory (LIST /d/) instead of
  // the test file alone.
  options.ListTestFileOnly = false;
  options.Clock = [] { return UnixToLocalDateTime(kT0); };
  connection_ = std::make_unique<TFtpConnection>(options);
  connection_->Open();

  const TDateTime offset = connection_->MeasureClockOffset("/d/timeslip.txt");
  EXPECT_EQ(std::llround(offset * 1440.0), 5);
  EXPECT_FALSE(connection_->ListsUtc());
  EXPECT_THAT(Commands(), Contains("DELE /d/timeslip.txt"));
}

// The test file's entry in the listing: the last one under its name or its full path counts,
// another spelling does not; none gives no offset.
TEST_F(FtpConnectionTest, ClockTestReadsTheLastEntryOfTheTestFile) {
  const TDateTime wall = UnixToLocalDateTime(kT0);
  // before(n) is a LIST date n minutes behind this side's clock. A negative n puts the server
  // ahead.
  const auto before = [&](int minutes) { return ListDate(wall - minutes * kOneMinute); };
  struct TCase {
    const char* Name;
    std::string Listing;
    std::int64_t Minutes;
  };
  const TCase cases[] = {
      {"behind", ListLine("timeslip.txt", before(2)), 2},
      {"ahead", ListLine("timeslip.txt", before(-3)), -3},
      {"in step", ListLine("timeslip.txt", before(0)), 0},
      {"last match, full path",
       ListLine("timeslip.txt", before(9)) + ListLine("other.txt", before(200)) +
           ListLine("/d/timeslip.txt", before(5)) + ListLine("TIMESLIP.TXT", before(300)),
       5},
      {"missing", "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    site_->Listings["LIST /d/timeslip.txt"] = c.Listing;
    const TDateTime offset = Open().MeasureClockOffset("/d/timeslip.txt");
    EXPECT_EQ(std::llround(offset * 1440.0), c.Minutes);
    connection_->Disconnect(true);
  }
  std::vector<std::string> steps;
  for (const std::string& command : Commands()) {
    if (command.ends_with("/d/timeslip.txt"))
      steps.push_back(command);
  }
  // Only the first case's steps are checked. The test file is stored, then listed, then deleted.
  EXPECT_THAT(std::vector<std::string>(steps.begin(), steps.begin() + 3),
              ElementsAre("STOR /d/timeslip.txt", "LIST /d/timeslip.txt", "DELE /d/timeslip.txt"));
}

TEST_F(FtpConnectionTest, ExactClockTestCountsWholeSecondsFromMlst) {
  site_->Features = {kMlst};
  site_->Facts["/d/timeslip.txt"] =
      "type=file;size=58;modify=" + Modify(kT0 - 125) + "; /d/timeslip.txt";
  const TDateTime offset = Open(kListTypeExact).MeasureClockOffset("/d/timeslip.txt");
  // Counted in seconds, not minutes, because MLST gives the time to the second.
  EXPECT_EQ(std::llround(offset * 86400.0), 125);
  EXPECT_THAT(log_.Lines(), Contains("Uhrenabstand (Lokal minus Server): 125 s"));
  EXPECT_THAT(Commands(), Contains("DELE /d/timeslip.txt"));
}

// The clock test of "Genau": the stamp cut to the second gives whole seconds, and clocks that
// agree within that cut give no offset. MLST is read in each form servers send; one refused
// although FEAT names it leaves the time to the directory's machine listing. Where neither
// gives the test file's time there is no offset, and the test file goes all the same.
TEST_F(FtpConnectionTest, ExactClockTestReadsMlstOrTheDirectorysListing) {
  struct TCase {
    const char* Name;
    std::int64_t Stamp;
    double Seconds;
    std::string MlstReply;  // empty: the usual form from Facts
    std::string Listing;    // of MLSD /d/; empty: none (550)
    std::vector<std::string> Commands;
  };
  const std::string facts = "type=file;size=56;modify=";
  const auto fact_line = [&](std::int64_t stamp) {
    return facts + Modify(stamp) + "; /d/timeslip.txt";
  };
  const std::vector<std::string> by_mlst = {"STOR /d/timeslip.txt", "MLST /d/timeslip.txt",
                                            "DELE /d/timeslip.txt"};
  const std::vector<std::string> by_mlsd = {"STOR /d/timeslip.txt", "MLST /d/timeslip.txt",
                                            "MLSD /d/", "DELE /d/timeslip.txt"};
  const TCase cases[] = {
      {"equal clocks", kT0, 0, "", "", by_mlst},
      {"server behind", kT0 - 125, 125, "", "", by_mlst},
      {"server ahead", kT0 + 3, -3, "", "", by_mlst},
      {"MLST refused", kT0 - 7, 7, "550 Could not get file status\r\n",
       "type=cdir; .\r\n" + facts + Modify(kT0 - 999) + "; other.txt\r\n" + facts +
           Modify(kT0 - 7) + "; timeslip.txt\r\n",
       by_mlsd},
      {"facts without the blank", kT0 - 8, 8,
       "250-Listing\r\n" + fact_line(kT0 - 8) + "\r\n250 End\r\n", "", by_mlst},
      {"facts on the only line", kT0 - 9, 9, "250 " + fact_line(kT0 - 9) + "\r\n", "", by_mlst},
      {"a directory, and the listing lacks the file", kT0, 0,
       "250-Listing\r\n type=dir;modify=20230304010000; /d/timeslip.txt\r\n250 End\r\n",
       facts + Modify(kT0 - 30) + "; other.txt\r\n", by_mlsd},
  };
  site_->Features = {kMlst};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The site is stopped before its script changes and started again afterwards, so each case
    // runs against its own script.
    site_->Stop();
    site_->Facts["/d/timeslip.txt"] = fact_line(c.Stamp);
    site_->MlstReplies.clear();
    if (!c.MlstReply.empty())
      site_->MlstReplies["/d/timeslip.txt"] = c.MlstReply;
    site_->Listings.clear();
    if (!c.Listing.empty())
      site_->Listings["MLSD /d/"] = c.Listing;
    site_->Start();
    const TDateTime offset = Open(kListTypeExact).MeasureClockOffset("/d/timeslip.txt");
    // A tolerance of 1e-4 seconds absorbs the floating-point error of the day fraction.
    EXPECT_NEAR(offset * 86400.0, c.Seconds, 1e-4);
    connection_->Disconnect(true);
    std::vector<std::string> steps;
    for (const std::string& command : Commands()) {
      // Keeps only the verbs involved in the clock test, in the order they were sent.
      for (const char* verb : {"STOR", "MLST", "MLSD", "DELE"}) {
        if (command.starts_with(verb))
          steps.push_back(command);
      }
    }
    EXPECT_EQ(steps, c.Commands);
  }
}

// Neither MLST nor MLSD give the time: the measurement fails, but not with the test file left
// on the server.
TEST_F(FtpConnectionTest, ExactClockTestDeletesItsFileWhenNoTimeCanBeRead) {
  site_->Features = {kMlst};
  // Neither MLST facts nor an MLSD listing are scripted, so both lookups fail.
  TFtpConnection& ftp = Open(kListTypeExact);
  EXPECT_THROW(ftp.MeasureClockOffset("/d/timeslip.txt"), ERemoteError);
  std::vector<std::string> steps;
  for (const std::string& command : Commands()) {
    for (const char* verb : {"STOR", "MLST", "MLSD", "DELE"}) {
      if (command.starts_with(verb))
        steps.push_back(command);
    }
  }
  EXPECT_THAT(steps, ElementsAre("STOR /d/timeslip.txt", "MLST /d/timeslip.txt", "MLSD /d/",
                                 "DELE /d/timeslip.txt"));
}

TEST_F(FtpConnectionTest, ClockTestDeletesItsFileWhenTheListingFails) {
  // The data connection fails on the test file's LIST. The measurement throws, but DELE is still
  // sent.
  site_->Replies["LIST /d/timeslip.txt"] = "425 Can't open data connection\r\n";
  TFtpConnection& ftp = Open();
  EXPECT_THROW(ftp.MeasureClockOffset("/d/timeslip.txt"), ERemoteError);
  EXPECT_THAT(Commands(), Contains("DELE /d/timeslip.txt"));
}

TEST_F(FtpConnectionTest, ClockTestWithoutATestFileGoesOnWithoutOffset) {
  // STOR of the test file is refused. The test returns 0, logs an error and keeps the connection.
  site_->RefusedUploads = {"/d/timeslip.txt"};
  TFtpConnection& ftp = Open();
  EXPECT_EQ(ftp.MeasureClockOffset("/d/timeslip.txt"), 0.0);
  EXPECT_THAT(log_.LinesAt(llError), Contains("Kann Datei f\u00FCr Uhrenvergleich nicht anlegen."));
  EXPECT_TRUE(ftp.Connected());
}

TEST_F(FtpConnectionTest, LoginFailuresHaveTheirKinds) {
  struct TCase {
    const char* Name;
    std::function<void(TScriptedSite&)> Script;
    TRemoteErrorKind Kind;
  };
  const TCase cases[] = {
      {"wrong password", [](TScriptedSite& site) { site.Password = "anders"; },
       TRemoteErrorKind::IdentityRejected},
      {"530 too many",
       [](TScriptedSite& site) {
         // The password is right, but a 530 that mentions too many connections counts as
         // TooManyConnections, not a rejected identity.
         site.Replies["PASS secret"] = "530 Sorry, too many connections from your address\r\n";
       },
       TRemoteErrorKind::TooManyConnections},
      {"421 greeting", [](TScriptedSite& site) { site.Greeting = "421 Too many users, try later"; },
       TRemoteErrorKind::TooManyConnections},
      {"closed at once", [](TScriptedSite& site) { site.Closing = {"USER web"}; },
       TRemoteErrorKind::ConnectionLost},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The old connection is dropped before its server stops. A new site is then scripted for each
    // case.
    connection_.reset();
    site_->Stop();
    site_ = std::make_unique<TScriptedSite>();
    c.Script(*site_);
    site_->Start();
    EXPECT_EQ(KindOf([&] { Open(); }), c.Kind);
  }
}

TEST_F(FtpConnectionTest, CommandFailuresHaveTheirKinds) {
  struct TCase {
    const char* Name;
    std::function<void(TScriptedSite&)> Script;
    TRemoteErrorKind Kind;
    // Whether the connection survives the failure. If it does, a following MakeDir must succeed.
    bool StillConnected;
  };
  const TCase cases[] = {
      {"missing file",
       [](TScriptedSite& site) {
         site.Replies["DELE /a.txt"] = "550 /a.txt: No such file or directory\r\n";
       },
       TRemoteErrorKind::NotFound, true},
      {"refused",
       [](TScriptedSite& site) { site.Replies["DELE /a.txt"] = "550 Permission denied\r\n"; },
       TRemoteErrorKind::Refused, true},
      {"421 idle", [](TScriptedSite& site) { site.Replies["DELE /a.txt"] = "421 Timeout.\r\n"; },
       TRemoteErrorKind::ConnectionLost, true},
      {"closed", [](TScriptedSite& site) { site.Closing = {"DELE /a.txt"}; },
       TRemoteErrorKind::ConnectionLost, false},
      {"no answer", [](TScriptedSite& site) { site.Unanswered = {"DELE /a.txt"}; },
       TRemoteErrorKind::TimedOut, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    connection_.reset();
    site_->Stop();
    site_ = std::make_unique<TScriptedSite>();
    c.Script(*site_);
    site_->Start();
    TFtpConnection& ftp = Open();
    {
      // Inside this block waits give up after 500 ms, so the unanswered DELE ends as TimedOut
      // quickly. Later calls fall back to the fixture's 20-second limit.
      TBlockingDeadline limit(std::chrono::milliseconds(500));
      EXPECT_EQ(KindOf([&] { ftp.DeleteFile("/a.txt"); }), c.Kind);
    }
    if (c.StillConnected) {
      EXPECT_NO_THROW(ftp.MakeDir("/neu"));
    } else {
      EXPECT_FALSE(ftp.Connected());
    }
    // Disconnect(false) here, where every other test in this file disconnects with true.
    connection_->Disconnect(false);
  }
}

TEST_F(FtpConnectionTest, LocalFileAndCancelHaveTheirKinds) {
  TFtpConnection& ftp = Open();
  TUploadJob job;
  job.LocalPath = (dir_.path() / "fehlt.txt").string();
  job.RemoteDir = "/";
  job.Name = "fehlt.txt";
  job.Atomic = false;
  // A missing local file fails as Local before any STOR is sent.
  EXPECT_EQ(KindOf([&] { ftp.Upload(job); }), TRemoteErrorKind::Local);
  EXPECT_THAT(Commands(), Not(Contains(HasSubstr("STOR")))) << "nothing sent for a missing file";

  // The token is set before the call, so DeleteFile is expected to end as Cancelled.
  cancel_ = true;
  EXPECT_EQ(KindOf([&] { ftp.DeleteFile("/a.txt"); }), TRemoteErrorKind::Cancelled);
  // The token belongs to the calls of the connection, not to the thread.
  EXPECT_FALSE(BlockingCancelled());
  EXPECT_EQ(ThreadAbortFlag(), nullptr);
}

TEST_F(FtpConnectionTest, SetsTimesOnlyWhereTheServerOffersMfmt) {
  TFtpConnection& plain = Open();
  EXPECT_FALSE(plain.Capabilities().SetTime);
  // Without MFMT in FEAT, SetTime is refused without sending anything.
  EXPECT_EQ(KindOf([&] { plain.SetTime("/a.txt", EncodeDate(2024, 1, 5)); }),
            TRemoteErrorKind::Refused);
  EXPECT_THAT(Commands(), Not(Contains(HasSubstr("MFMT"))));
  plain.Disconnect(true);

  site_->Features = {"MFMT", "UTF8"};
  TFtpConnection& ftp = Open();
  EXPECT_TRUE(ftp.Capabilities().SetTime);
  const std::int64_t when = kT0;
  ftp.SetTime("/a b.txt", UnixToLocalDateTime(when));
  // The local time passed in goes out as the UTC stamp of kT0. The path with a blank is sent as it
  // stands.
  EXPECT_THAT(Commands(), Contains("MFMT " + Modify(when) + " /a b.txt"));
  // OPTS UTF8 ON is sent when FEAT offers UTF8.
  EXPECT_THAT(Commands(), Contains("OPTS UTF8 ON"));
}

}  // namespace
}  // namespace quillmar::testing
