// The comparison's listings over several connections to a site in memory: the same list, in the
// same order, as over one connection, whatever the listing, the server's limit, a broken or
// refused lister connection, a directory that cannot be listed; and the cancel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "remote/remote_error.h"
#include "support/memory_remote.h"
#include "sync/engine.h"

namespace quillmar::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

TDateTime Old() {
  return EncodeDate(2024, 3, 9) + EncodeTime(9, 0, 0, 0);
}

// What a comparison came to: every entry in list order with its action, the log lines of the
// engine, and the site's figures.
struct TScanResult {
  bool Completed = false;
  std::vector<std::string> Entries;
  std::vector<std::string> Errors;
  int Connects = 0;
  int MostOpen = 0;
  std::vector<std::string> Listed;
};

class ParallelListingTest : public EngineTest {
 protected:
  ParallelListingTest() { engine.LoginSpacing = std::chrono::milliseconds(0); }

  // 8 directories of 4 subdirectories, with files on both sides: 41 directories in all.
  void LocalTree() {
    for (int d = 0; d < 8; ++d) {
      for (int s = 0; s < 4; ++s) {
        const std::string dir = "d" + std::to_string(d) + "/s" + std::to_string(s) + "/";
        WriteLocal(dir + "local.txt", "new");
        if (s == 0)
          WriteLocal(dir + "both.txt", "local copy");
      }
    }
  }
  static void SiteTree(TMemoryRemote& site) {
    site.AddDir("/htdocs/");
    for (int d = 0; d < 8; ++d) {
      const std::string top = "/htdocs/d" + std::to_string(d) + "/";
      site.AddFile(top + "top.txt", "top", Old());
      for (int s = 0; s < 4; ++s) {
        const std::string dir = top + "s" + std::to_string(s) + "/";
        site.AddFile(dir + "remote.txt", "remote " + dir, Old());
        site.AddFile(dir + "both.txt", "remote", Old());
      }
    }
  }

  // Compares against a fresh site as `prepare` sets it up, over `connections`.
  TScanResult Compare(int connections, const std::function<void(TMemoryRemote&)>& prepare) {
    TMemoryRemote site;
    SiteTree(site);
    site.CallPause = std::chrono::milliseconds(1);
    prepare(site);
    engine.ConnectionFactory = site.Factory();
    Profile().Connections = connections;
    host.Log.clear();
    TScanResult result;
    // Unsorted: the list stands in the order the scan took the entries.
    result.Completed = engine.CompareTrees();
    for (const TFileNode* node : engine.FileList.FileNodes()) {
      result.Entries.push_back(node->RelDir + node->Name + " " +
                               std::string(ActionNames[node->Action]));
    }
    for (const TLogEntry& entry : host.Log) {
      if (entry.Level == llError)
        result.Errors.push_back(entry.Line);
    }
    result.Connects = site.Connects;
    result.MostOpen = site.MostOpenConnections();
    result.Listed = site.CallsOf("ListDir");
    std::sort(result.Listed.begin(), result.Listed.end());
    EXPECT_EQ(site.OpenConnections(), 0);
    return result;
  }
};

TEST_F(ParallelListingTest, FourConnectionsGiveTheListOfOne) {
  struct TCase {
    const char* name;
    bool tree_listing;
    bool ignores_tree;
    TTimeGrain grain;
  };
  const TCase cases[] = {
      {"Konservativ", false, false, TTimeGrain::Day},
      {"Normal", false, false, TTimeGrain::Minute},
      {"Genau", false, false, TTimeGrain::Second},
      {"Schnell, the server ignores the tree request", true, true, TTimeGrain::Day},
  };
  LocalTree();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepare = [&](TMemoryRemote& site) {
      site.Capabilities.TreeListing = c.tree_listing;
      site.IgnoresTreeRequest = c.ignores_tree;
      site.Grain = c.grain;
    };
    const TScanResult one = Compare(1, prepare);
    const TScanResult four = Compare(4, prepare);

    ASSERT_TRUE(one.Completed);
    ASSERT_TRUE(four.Completed);
    EXPECT_EQ(four.Entries, one.Entries);
    EXPECT_THAT(one.Entries, Contains("d3/s0/local.txt Pumpen"));
    EXPECT_THAT(one.Entries, Contains("d3/s0/remote.txt Saugen"));
    EXPECT_TRUE(four.Errors.empty()) << four.Errors.front();
    // Every directory listed once, whoever listed it.
    EXPECT_EQ(four.Listed, one.Listed);
    EXPECT_EQ(one.Connects, 1);
    EXPECT_EQ(one.MostOpen, 1);
    EXPECT_GT(four.MostOpen, 1);
    EXPECT_LE(four.MostOpen, 4);
  }
}

// Whatever befalls the other connections, the list is the one a single connection gives.
TEST_F(ParallelListingTest, TroubleOnTheOtherConnectionsCostsNothing) {
  struct TCase {
    const char* name;
    std::function<void(TMemoryRemote&)> prepare;
    int most_open;           // at most this many open at once (0: any)
    int connects;            // exactly this many logins (0: any)
    const char* info_line;   // logged once at level 4 (nullptr: none)
    const char* error_part;  // in an error line (nullptr: no error line)
  };
  const TCase cases[] = {
      {"the server allows two", [](TMemoryRemote& site) { site.MaxOpenConnections = 2; }, 2, 0,
       "Der Server l\u00E4sst nur 2 Verbindungen zu; der Vergleich arbeitet mit 2 weiter.",
       nullptr},
      {"a lister's connection breaks",
       [](TMemoryRemote& site) {
         site.LoseAtCall = [](int connection) { return connection == 2 ? 3 : 0; };
       },
       0, 0, nullptr, nullptr},
      {"the server refuses the password of another login",
       [](TMemoryRemote& site) {
         site.OnConnect = [](int connection) {
           if (connection > 1)
             throw ERemoteError(TRemoteErrorKind::IdentityRejected, "530 Login incorrect.");
         };
       },
       1, 2, nullptr, "Eine weitere Verbindung zum Server kam nicht zustande"},
      {"a directory cannot be listed",
       [](TMemoryRemote& site) {
         site.Refuse("ListDir", "/htdocs/d5/s2/", TRemoteErrorKind::Refused,
                     "550 Permission denied.");
       },
       0, 0, nullptr, "\u201E/htdocs/d5/s2/\u201C kann nicht gelistet werden"},
  };
  LocalTree();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TScanResult one = Compare(1, c.prepare);
    const TScanResult four = Compare(4, c.prepare);
    const auto info_lines = std::count_if(host.Log.begin(), host.Log.end(), [&](const auto& e) {
      return c.info_line != nullptr && e.Level == llInfo && e.Line == c.info_line;
    });

    ASSERT_TRUE(four.Completed);
    EXPECT_EQ(four.Entries, one.Entries);
    // Besides the failed login, if any, the errors of one connection.
    std::vector<std::string> scan_errors = four.Errors;
    std::erase_if(scan_errors, [](const std::string& line) {
      return line.find("Eine weitere Verbindung") != std::string::npos;
    });
    EXPECT_EQ(scan_errors, one.Errors);
    if (c.most_open > 0) {
      EXPECT_LE(four.MostOpen, c.most_open);
    }
    if (c.connects > 0) {
      EXPECT_EQ(four.Connects, c.connects);
    }
    EXPECT_EQ(info_lines, c.info_line != nullptr ? 1 : 0);
    if (c.error_part != nullptr) {
      EXPECT_THAT(four.Errors, Contains(HasSubstr(c.error_part)));
    } else {
      EXPECT_TRUE(four.Errors.empty()) << four.Errors.front();
    }
  }
}

TEST_F(ParallelListingTest, CancelEndsEveryListerWithinASecond) {
  LocalTree();
  TMemoryRemote site;
  SiteTree(site);
  site.CallPause = std::chrono::milliseconds(30);
  std::chrono::steady_clock::time_point pressed;
  int listings = 0;
  site.OnCall = [&](const std::string& call) {
    if (call.rfind("ListDir ", 0) == 0 && ++listings == 8) {
      pressed = std::chrono::steady_clock::now();
      engine.AbortRequested = true;
    }
  };
  engine.ConnectionFactory = site.Factory();
  Profile().Connections = 4;

  EXPECT_FALSE(engine.CompareTrees());

  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(1));
  EXPECT_TRUE(engine.LastComparison.Aborted);
  EXPECT_GT(site.MostOpenConnections(), 1);
  EXPECT_EQ(site.OpenConnections(), 0);
  EXPECT_EQ(engine.FileList.Count, 0);
  EXPECT_THAT(site.CallsOf("ListDir"), Not(Contains("ListDir /htdocs/d7/s3/")));
}

}  // namespace
}  // namespace quillmar::testing
