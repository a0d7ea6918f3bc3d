// A run over several connections to a site in memory: the same results and tree as over one,
// directories before their files, remote deletions after the uploads, a server that allows
// fewer connections, connections that break, and the cancel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "support/memory_remote.h"
#include "sync/engine.h"

namespace quillmar::testing {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::string ReadLocal(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TDateTime Old() {
  return EncodeDate(2024, 3, 9) + EncodeTime(9, 0, 0, 0);
}

class ParallelRunTest : public EngineTest {
 protected:
  ParallelRunTest() {
    engine.ConnectionFactory = site.Factory();
    engine.LoginSpacing = std::chrono::milliseconds(0);
    // Long enough for the connections to overlap.
    site.CallPause = std::chrono::milliseconds(2);
  }

  // `dirs` directories of `files` files each to upload, one file in each to download and one
  // to delete on the server.
  void Trees(int dirs, int files) {
    for (int d = 0; d < dirs; ++d) {
      const std::string dir = "d" + std::to_string(d) + "/";
      for (int f = 0; f < files; ++f)
        WriteLocal(dir + "f" + std::to_string(f) + ".txt", dir + std::to_string(f));
      site.AddFile("/htdocs/" + dir + "down.txt", "down " + dir, Old());
      site.AddFile("/htdocs/" + dir + "zz_gone.txt", "gone", Old());
    }
  }
  // Compares, deletes the files named "zz_gone.txt" on the server and carries out the rest of
  // what the comparison proposes.
  // The comparison lists over one connection, so that the connections counted are the run's.
  void CompareAndRun() {
    const int connections = Profile().Connections;
    Profile().Connections = 1;
    engine.RunComparison(false);
    Profile().Connections = connections;
    for (TFileNode* node : engine.FileList.FileNodes()) {
      if (node->Name == "zz_gone.txt")
        node->Action = faDelRemote;
    }
    engine.ExecuteActions(faNoAction, false);
  }

  std::map<std::string, std::string> ResultsByPath() const {
    std::map<std::string, std::string> results;
    for (const TFileNode* node : engine.FileList.FileNodes())
      results[node->RelDir + node->Name] = node->ResultText;
    return results;
  }
  std::map<std::string, std::string> SiteFiles() const {
    std::map<std::string, std::string> files;
    for (const std::string& path : site.FilePaths())
      files[path] = site.File(path).Content;
    return files;
  }
  std::vector<std::string> ResultTexts() const {
    std::vector<std::string> texts;
    for (const auto& [path, text] : ResultsByPath())
      texts.push_back(text);
    return texts;
  }
  TMemoryRemote site;
};

// Uploads, downloads and deletions in ten directories give the same tree and results over four
// connections as over one, and four really work at once.
class ParallelResultsTest : public ParallelRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(ParallelResultsTest, TheTreeAndTheResultsDoNotDependOnTheConnections) {
  Profile().Connections = GetParam();
  Trees(10, 5);

  CompareAndRun();

  EXPECT_THAT(ResultTexts(), Each(std::string("OK")));
  EXPECT_EQ(ResultTexts().size(), 70u);
  EXPECT_EQ(engine.LastRun.ErrorCount, 0);
  std::map<std::string, std::string> expected;
  for (int d = 0; d < 10; ++d) {
    const std::string dir = "d" + std::to_string(d) + "/";
    for (int f = 0; f < 5; ++f)
      expected["/htdocs/" + dir + "f" + std::to_string(f) + ".txt"] = dir + std::to_string(f);
    expected["/htdocs/" + dir + "down.txt"] = "down " + dir;
    EXPECT_EQ(ReadLocal(LocalRoot() / dir / "down.txt"), "down " + dir);
  }
  EXPECT_EQ(SiteFiles(), expected);
  EXPECT_EQ(site.OpenConnections(), 0) << "every connection is closed after the run";
  if (GetParam() == 1) {
    EXPECT_EQ(site.MostOpenConnections(), 1);
  } else {
    EXPECT_GT(site.MostOpenConnections(), 1);
  }
  EXPECT_LE(site.MostOpenConnections(), GetParam() + 1) << "the comparison's and the run's";
  // The figures count every transfer together and never step back.
  int last_percent = 0;
  std::size_t most_in_flight = 0;
  for (const TProgressView& view : host.Progress) {
    EXPECT_GE(view.OverallPercent, last_percent);
    last_percent = view.OverallPercent;
    most_in_flight = std::max(most_in_flight, view.Transfers.size());
  }
  EXPECT_EQ(last_percent, 100);
  EXPECT_EQ(host.Progress.back().Files, "70 / 70");
  if (GetParam() > 1) {
    EXPECT_GT(most_in_flight, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Connections, ParallelResultsTest, ::testing::Values(1, 4));

// Each remote directory is made once, before any file goes into it, by whichever connection
// gets there first; the deletions start when every upload is done and leave out a directory
// where an upload failed.
TEST_F(ParallelRunTest, DirectoriesComeFirstAndDeletionsLast) {
  Profile().Connections = 4;
  Trees(6, 4);
  WriteLocal("d0/deep/er/f.txt", "deep");
  site.Refuse("Upload", "/htdocs/d3/f2.txt");

  CompareAndRun();

  const std::vector<std::string>& calls = site.Calls;
  std::map<std::string, int> made;
  std::size_t last_upload = 0;
  std::size_t first_deletion = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string& call = calls[i];
    if (call.rfind("MakeDir ", 0) == 0)
      ++made[call.substr(8)];
    if (call.rfind("Upload ", 0) == 0) {
      last_upload = i;
      const std::string path = call.substr(7, call.find(' ', 7) - 7);
      for (std::size_t slash = path.find('/', 8); slash != std::string::npos;
           slash = path.find('/', slash + 1))
        EXPECT_EQ(made[path.substr(0, slash + 1)], 1) << call << " before its directory";
    }
    if (call.rfind("DeleteFile ", 0) == 0)
      first_deletion = std::min(first_deletion, i);
  }
  for (const auto& [dir, count] : made)
    EXPECT_EQ(count, 1) << dir;
  EXPECT_GT(first_deletion, last_upload);
  const auto results = ResultsByPath();
  EXPECT_THAT(results.at("d3/zz_gone.txt"), HasSubstr("Nicht gel\u00F6scht"));
  EXPECT_TRUE(site.HasFile("/htdocs/d3/zz_gone.txt"));
  EXPECT_FALSE(site.HasFile("/htdocs/d2/zz_gone.txt"));
  EXPECT_EQ(results.at("d2/zz_gone.txt"), "OK");
  EXPECT_EQ(results.at("d0/deep/er/f.txt"), "OK");
  EXPECT_EQ(engine.LastRun.ErrorCount, 2);
}

// A server that allows two connections: the logins beyond are refused, the run goes on with
// two, says so once, and loses no entry; so does a refusal in the middle of an entry.
TEST_F(ParallelRunTest, AServersLimitLowersTheConnectionsAndLosesNoEntry) {
  struct TCase {
    const char* name;
    int limit;
    bool refuse_in_entry;
    const char* line;
  };
  const TCase cases[] = {
      {"at the login", 2, false,
       "Der Server l\u00E4sst nur 2 Verbindungen zu; der Lauf arbeitet mit 2 weiter."},
      {"during an upload", 0, true,
       "Der Server l\u00E4sst nur 3 Verbindungen zu; der Lauf arbeitet mit 3 weiter."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryRemote fresh;
    fresh.AddDir("/htdocs/");
    engine.ConnectionFactory = fresh.Factory();
    fresh.CallPause = std::chrono::milliseconds(2);
    fresh.MaxOpenConnections = c.limit;
    bool refused = false;
    if (c.refuse_in_entry) {
      fresh.OnCall = [&](const std::string& call) {
        if (!refused && call.rfind("Upload /htdocs/d2/", 0) == 0) {
          refused = true;
          throw ERemoteError(TRemoteErrorKind::TooManyConnections, "421 Too many connections");
        }
      };
    }
    host.Log.clear();
    Profile().Connections = 4;
    for (int f = 0; f < 12; ++f)
      WriteLocal("d" + std::to_string(f % 3) + "/f" + std::to_string(f) + ".txt", "x");
    engine.RunComparison(false);
    engine.ExecuteActions(faNoAction, false);

    EXPECT_THAT(ResultTexts(), Each(std::string("OK")));
    EXPECT_EQ(fresh.FilePaths().size(), 12u);
    if (c.limit > 0) {
      EXPECT_LE(fresh.MostOpenConnections(), c.limit);
    }
    EXPECT_EQ(std::count_if(host.Log.begin(), host.Log.end(),
                            [&](const TLogEntry& entry) {
                              return entry.Level == llInfo && entry.Line == c.line;
                            }),
              1);
  }
}

// A login of another connection that the server refuses is not tried again, not by that
// worker and not by another: the server would count every try against the account.
TEST_F(ParallelRunTest, ARefusedLoginIsNeverTriedAgain) {
  Profile().Connections = 4;
  Trees(3, 10);
  // The comparison's and the run's first connection get in; no other does.
  site.OnConnect = [](int connection) {
    if (connection > 2)
      throw ERemoteError(TRemoteErrorKind::IdentityRejected, "530 Login incorrect.");
  };

  CompareAndRun();

  EXPECT_THAT(ResultTexts(), Each(std::string("OK")));
  EXPECT_EQ(site.Connects, 3);
  EXPECT_TRUE(std::any_of(host.Log.begin(), host.Log.end(), [](const TLogEntry& entry) {
    return entry.Level == llError &&
           entry.Line.find("Eine weitere Verbindung zum Server kam nicht zustande") !=
               std::string::npos;
  }));
}

// A connection that breaks in the middle of an entry costs no entry: it is tried once more on a
// fresh connection. A slot whose fresh connections break twice in a row is given up; the run
// ends with the others.
TEST_F(ParallelRunTest, BrokenConnectionsCostNoEntryAndTwoInARowEndTheSlot) {
  Trees(4, 5);
  Profile().Connections = 2;
  // The comparison's connection is the first; the run's second breaks at its third call.
  site.LoseAtCall = [](int connection) { return connection == 3 ? 3 : 0; };

  CompareAndRun();

  EXPECT_THAT(ResultTexts(), Each(std::string("OK")));
  EXPECT_EQ(site.Connects, 4);

  TMemoryRemote flaky;
  flaky.AddDir("/htdocs/");
  engine.ConnectionFactory = flaky.Factory();
  flaky.CallPause = std::chrono::milliseconds(2);
  for (int f = 0; f < 10; ++f)
    WriteLocal("e/g" + std::to_string(f) + ".txt", "y");
  // Every connection after the run's first breaks at once.
  flaky.LoseAtCall = [](int connection) { return connection > 2 ? 1 : 0; };
  host.Log.clear();
  engine.RunComparison(false);
  engine.ExecuteActions(faNoAction, false);

  EXPECT_EQ(flaky.Connects, 4) << "the comparison's, the run's first, two for the second slot";
  std::vector<std::string> failed;
  for (const auto& [path, text] : ResultsByPath()) {
    EXPECT_THAT(text, Not(IsEmpty())) << path;
    if (text != "OK")
      failed.push_back(path);
  }
  EXPECT_EQ(failed.size(), 1u) << "the entry whose second try broke too";
  EXPECT_EQ(engine.LastRun.ErrorCount, static_cast<int>(failed.size()));
  EXPECT_TRUE(std::any_of(host.Log.begin(), host.Log.end(), [](const TLogEntry& entry) {
    return entry.Level == llError && entry.Line.find("zweimal") != std::string::npos;
  }));
}

// "Abbruch" in the middle of a run over four connections ends it at once: no entry gets an
// error, those not begun keep no result, and no temporary file stays.
TEST_F(ParallelRunTest, CancelStopsEveryConnection) {
  Profile().Connections = 4;
  Trees(10, 10);
  site.CallPause = std::chrono::milliseconds(5);
  int uploads = 0;
  site.OnCall = [&](const std::string& call) {
    if (call.rfind("Upload ", 0) == 0 && ++uploads == 20)
      engine.AbortRequested = true;
  };
  engine.RunComparison(false);
  engine.AbortRequested = false;
  const auto start = std::chrono::steady_clock::now();

  engine.ExecuteActions(faNoAction, false);

  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(engine.LastRun.Aborted);
  EXPECT_EQ(engine.LastRun.ErrorCount, 0);
  int done = 0, cancelled = 0, untouched = 0;
  for (const std::string& text : ResultTexts()) {
    if (text == "OK")
      ++done;
    else if (text == "Abgebrochen")
      ++cancelled;
    else if (text.empty())
      ++untouched;
  }
  EXPECT_EQ(done + cancelled + untouched, 120);
  EXPECT_GE(cancelled, 1);
  EXPECT_GT(untouched, 50);
  EXPECT_EQ(site.OpenConnections(), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(LocalRoot()))
    EXPECT_THAT(entry.path().string(), Not(HasSubstr(".memory-part")));
}

}  // namespace
}  // namespace quillmar::testing
