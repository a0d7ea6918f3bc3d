// vsftpd and pyftpdlib list their times in UTC. Under a time zone with daylight-saving time,
// files of both seasons must come out in step with their local copies: an offset measured now
// and applied to every date would put the files of the other season an hour off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "integration/sync_rig.h"
#include "settings/profile_store.h"
#include "support/ftp_servers.h"
#include "sync/engine.h"

namespace quillmar::testing {
namespace {

// The local clock's offset from UTC at a moment, in minutes.
int UtcOffsetMinutes(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return static_cast<int>(tm.tm_gmtoff / 60);
}

struct TUtcSetup {
  TServerKind Kind;
  int ListType;
};

std::string SetupName(const ::testing::TestParamInfo<TUtcSetup>& info) {
  return ServerKindName(info.param.Kind) + "List" + std::to_string(info.param.ListType);
}

class SyncUtcListingTest : public ::testing::TestWithParam<TUtcSetup> {
 protected:
  void SetUp() override {
    const std::string reason = ServerSkipReason(GetParam().Kind);
    if (!reason.empty())
      GTEST_SKIP() << reason;
    if (const char* zone = std::getenv("TZ"))
      saved_zone_ = zone;
    // The test fixtures run both servers on local time; a server started under UTC lists in
    // UTC, as both do by default.
    setenv("TZ", "UTC", 1);
    server_ = StartServer(GetParam().Kind);
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_zone_)
      setenv("TZ", saved_zone_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  std::unique_ptr<TTestFtpServer> server_;

 private:
  std::optional<std::string> saved_zone_;
};

TEST_P(SyncUtcListingTest, FilesOfBothSeasonsAreInStepWithTheirLocalCopies) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // Listings give the time of day for the last six months only; the other season must fall
  // into them.
  const std::int64_t recent = now / 60 * 60 - 2 * 86400;
  std::int64_t other = 0;
  for (int days = 3; days < 170 && other == 0; ++days) {
    const std::int64_t t = recent - days * 86400;
    if (UtcOffsetMinutes(t) != UtcOffsetMinutes(recent))
      other = t;
  }
  if (other == 0)
    GTEST_SKIP() << "no change of daylight-saving time within the last six months";

  TSyncRig rig(*server_);
  rig.profile().PasvMode = true;
  rig.profile().ListType = static_cast<std::uint8_t>(GetParam().ListType);
  for (const auto& [name, time] : {std::pair<std::string, std::int64_t>{"this_season.txt", recent},
                                   {"other_season.txt", other}}) {
    PlaceFile(rig.Local() / name, "same content", time);
    PlaceFile(rig.Remote() / name, "same content", time);
  }
  TSyncRig::GiveTreeToServer(rig.Remote());

  rig.engine.RunComparison(false);

  ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.Protocol();
  const int offset = UtcOffsetMinutes(now);
  EXPECT_THAT(rig.host.TimeSlips,
              ::testing::ElementsAre(offset == 0 ? std::string("L = R")
                                                 : "L = R+" + std::to_string(offset) + " min"));
  for (const TFileNode* node : rig.engine.FileList.FileNodes()) {
    SCOPED_TRACE(node->Name);
    EXPECT_EQ(FormatDateTime("YYYY-MM-DD HH:NN", node->RemoteDate),
              FormatDateTime("YYYY-MM-DD HH:NN", node->LocalDate));
    EXPECT_EQ(node->Action, faNoAction);
  }
  EXPECT_EQ(rig.engine.FileList.Count, 2);
  if (HasFailure())
    std::cout << "--- protocol\n" << rig.Protocol();
}

// Files older than six months are listed with their day on the server's clock only. One changed
// just after local midnight lies on the day before in UTC, and is in step all the same.
TEST_P(SyncUtcListingTest, OldFilesChangedJustAfterLocalMidnightAreInStep) {
  const std::time_t year_ago = std::time(nullptr) - 400 * 86400;
  std::tm day{};
  localtime_r(&year_ago, &day);
  day.tm_hour = 0;
  day.tm_min = 30;
  day.tm_sec = 0;
  day.tm_isdst = -1;
  const std::int64_t after_midnight = std::mktime(&day);
  day.tm_hour = 12;
  day.tm_isdst = -1;
  const std::int64_t midday = std::mktime(&day);

  TSyncRig rig(*server_);
  rig.profile().PasvMode = true;
  rig.profile().ListType = static_cast<std::uint8_t>(GetParam().ListType);
  for (const auto& [name, time] :
       {std::pair<std::string, std::int64_t>{"after_midnight.txt", after_midnight},
        {"midday.txt", midday}}) {
    PlaceFile(rig.Local() / name, "same content", time);
    PlaceFile(rig.Remote() / name, "same content", time);
  }
  TSyncRig::GiveTreeToServer(rig.Remote());

  rig.engine.RunComparison(false);

  ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.Protocol();
  EXPECT_EQ(rig.engine.FileList.Count, 2);
  for (const TFileNode* node : rig.engine.FileList.FileNodes()) {
    SCOPED_TRACE(node->Name);
    EXPECT_FALSE(node->HasTime);
    EXPECT_EQ(node->Action, faNoAction);
  }
  if (HasFailure())
    std::cout << "--- protocol\n" << rig.Protocol();
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncUtcListingTest,
                         ::testing::Values(TUtcSetup{TServerKind::Vsftpd, 1},
                                           TUtcSetup{TServerKind::Vsftpd, 2},
                                           TUtcSetup{TServerKind::Pyftpd, 0}),
                         SetupName);

}  // namespace
}  // namespace quillmar::testing
