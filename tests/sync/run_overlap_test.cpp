// Workers tell their connection which transfer follows: the hint names the job the next call
// on that connection carries out, only small transfers are paired, and a claimed transfer that
// was not begun goes back untouched when its connection breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "engine_fixture.h"
#include "remote/remote_error.h"
#include "support/memory_remote.h"
#include "sync/engine.h"
#include "sync/run_workers.h"
#include "util/collation.h"

namespace quillmar::testing {
namespace {

constexpr std::int64_t kLarge = 1024 * 1024 + 1;

// What a connection was told and asked, in order.
struct TEvent {
  int Connection = 0;
  enum class TWhat { Hint, Upload, Download } What = TWhat::Hint;
  TNextTransfer Transfer;  // with Hint: the hint; otherwise the call as a hint would name it
};

bool SameTransfer(const TNextTransfer& a, const TNextTransfer& b) {
  const auto job = [](const TUploadJob& j) {
    return std::tie(j.LocalPath, j.RemoteDir, j.Name, j.Exists, j.Mode, j.Atomic);
  };
  return a.Kind == b.Kind && job(a.Upload) == job(b.Upload) && a.RemotePath == b.RemotePath;
}

std::string Describe(const TNextTransfer& transfer) {
  switch (transfer.Kind) {
    case TNextTransfer::TKind::Upload:
      return "upload " + transfer.Upload.Target();
    case TNextTransfer::TKind::Download:
      return "download " + transfer.RemotePath;
    default:
      return "none";
  }
}

class TEventLog {
 public:
  void Add(TEvent event) {
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<TEvent> Events() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TEvent> events_;
};

// Passes every call on to the memory site's connection and records hints and transfers.
class TRecordingConnection : public TRemoteConnection {
 public:
  TRecordingConnection(std::unique_ptr<TRemoteConnection> inner, TEventLog& log, int number)
      : inner_(std::move(inner)), log_(log), number_(number) {}

  TRemoteCapabilities Capabilities() const override { return inner_->Capabilities(); }
  bool Connected() const override { return inner_->Connected(); }
  void Disconnect(bool polite) noexcept override { inner_->Disconnect(polite); }
  TRemoteListing ListDir(const std::string& path) override { return inner_->ListDir(path); }
  TRemoteListing ListTree(const std::string& path) override { return inner_->ListTree(path); }
  void Download(const std::string& remote_path, const std::string& local_path,
                std::int64_t expected_size) override {
    TNextTransfer call;
    call.Kind = TNextTransfer::TKind::Download;
    call.RemotePath = remote_path;
    log_.Add({number_, TEvent::TWhat::Download, call});
    inner_->Download(remote_path, local_path, expected_size);
  }
  void Upload(const TUploadJob& job) override {
    TNextTransfer call;
    call.Kind = TNextTransfer::TKind::Upload;
    call.Upload = job;
    log_.Add({number_, TEvent::TWhat::Upload, call});
    inner_->Upload(job);
  }
  void Rename(const std::string& from, const std::string& to) override { inner_->Rename(from, to); }
  void DeleteFile(const std::string& path) override { inner_->DeleteFile(path); }
  void MakeDir(const std::string& path) override { inner_->MakeDir(path); }
  void SetPermissions(const std::string& path, int mode) override {
    inner_->SetPermissions(path, mode);
  }
  void SetTime(const std::string& path, TDateTime time) override { inner_->SetTime(path, time); }
  TDateTime MeasureClockOffset(const std::string& path) override {
    return inner_->MeasureClockOffset(path);
  }
  void ExpectNext(const TNextTransfer& next) override {
    log_.Add({number_, TEvent::TWhat::Hint, next});
  }
  void SetProgress(TRemoteProgress progress) override { inner_->SetProgress(std::move(progress)); }

 private:
  std::unique_ptr<TRemoteConnection> inner_;
  TEventLog& log_;
  int number_;
};

class RunLookaheadTest : public EngineTest, public ::testing::WithParamInterface<int> {
 protected:
  RunLookaheadTest() {
    engine.ConnectionFactory = [this](THomeProfile&, TLoginQuestions&,
                                      const TSiteSession& session) {
      return std::make_unique<TRecordingConnection>(site.Connect(session), log, ++connections);
    };
    engine.LoginSpacing = std::chrono::milliseconds(0);
    site.CallPause = std::chrono::milliseconds(2);
  }

  TMemoryRemote site;
  TEventLog log;
  std::atomic<int> connections{0};
};

// Small uploads and downloads in several directories, under lower case, with one file the
// server has already and one large file between them: every hint names exactly the transfer
// that the same connection carries out next, and the large file is neither hinted nor given
// a hint.
TEST_P(RunLookaheadTest, TheHintNamesTheNextTransferOfTheConnection) {
  Profile().Connections = GetParam();
  Profile().Lowercase = true;
  for (int d = 0; d < 3; ++d) {
    const std::string dir = "Dir" + std::to_string(d) + "/";
    for (int f = 0; f < 5; ++f)
      WriteLocal(dir + "File" + std::to_string(f) + ".TXT", dir + std::to_string(f));
    site.AddFile("/htdocs/dir" + std::to_string(d) + "/down.txt", "down", 45000.0);
  }
  WriteLocal("Dir1/Big.bin", std::string(kLarge, 'b'));
  site.AddFile("/htdocs/dir2/file3.txt", "old", 45000.0, 0640);
  engine.RunComparison(false);
  engine.ExecuteActions(faNoAction, false);
  ASSERT_EQ(engine.LastRun.ErrorCount, 0);

  std::map<int, std::vector<TEvent>> by_connection;
  for (const TEvent& event : log.Events())
    by_connection[event.Connection].push_back(event);
  int hints = 0;
  int transfers = 0;
  bool saw_existing = false;
  for (const auto& [connection, events] : by_connection) {
    SCOPED_TRACE(connection);
    for (std::size_t i = 0; i < events.size(); ++i) {
      const TEvent& event = events[i];
      if (event.What != TEvent::TWhat::Hint) {
        ++transfers;
        // Every transfer is told what follows it, right before it starts.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(events[i - 1].What, TEvent::TWhat::Hint) << Describe(event.Transfer);
        continue;
      }
      if (event.Transfer.Kind == TNextTransfer::TKind::None)
        continue;
      ++hints;
      const std::string hinted = Describe(event.Transfer);
      EXPECT_EQ(hinted.find("big.bin"), std::string::npos);
      ASSERT_LT(i + 1, events.size()) << hinted;
      const TEvent& current = events[i + 1];
      EXPECT_EQ(Describe(current.Transfer).find("big.bin"), std::string::npos) << hinted;
      // The transfer the hint came with, then the one it named, on the same connection.
      ASSERT_LT(i + 3, events.size()) << hinted;
      EXPECT_EQ(events[i + 2].What, TEvent::TWhat::Hint);
      EXPECT_TRUE(SameTransfer(events[i + 3].Transfer, event.Transfer))
          << hinted << " but " << Describe(events[i + 3].Transfer);
      if (event.Transfer.Kind == TNextTransfer::TKind::Upload) {
        EXPECT_TRUE(event.Transfer.Upload.Atomic);
        EXPECT_EQ(event.Transfer.Upload.Name, LowerCase(event.Transfer.Upload.Name));
        if (event.Transfer.Upload.Target() == "/htdocs/dir2/file3.txt") {
          saw_existing = true;
          EXPECT_TRUE(event.Transfer.Upload.Exists);
          EXPECT_EQ(event.Transfer.Upload.Mode, 0640);
        }
      }
    }
  }
  EXPECT_EQ(transfers, 19);
  if (GetParam() == 1) {
    // Every pair of neighbours in list order, less the two beside the large file.
    EXPECT_EQ(hints, transfers - 1 - 2);
    EXPECT_TRUE(saw_existing);
  } else {
    EXPECT_GT(hints, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Connections, RunLookaheadTest, ::testing::Values(1, 4));

// The workers alone, with a carrier that breaks the connection under chosen attempts.
class RunWorkersLookaheadTest : public ::testing::Test {
 protected:
  struct TAttempt {
    std::string Name;
    std::string Next;
    bool Retried = false;
    bool operator==(const TAttempt&) const = default;
  };

  void AddTask(const std::string& name, std::int64_t size) {
    auto task = std::make_unique<TRunTask>();
    task->Entry = std::make_unique<TFileNode>();
    task->Entry->Name = name;
    task->Entry->Action = faPump;
    task->Entry->LocalSize = size;
    tasks.push_back(std::move(task));
  }

  // Runs the tasks over one connection; the attempts named in `lose` break it.
  void Run(const std::vector<TAttempt>& lose) {
    TRunWorkers::TSetup setup;
    setup.Connections = 1;
    setup.LoginSpacing = std::chrono::milliseconds(0);
    setup.Login = [this](int) { return site.Connect(TSiteSession{}); };
    setup.Carry = [&](TRunTask& task, const TRunTask* next, TRemoteConnection&, int) {
      const TAttempt attempt{task.Entry->Name, next != nullptr ? next->Entry->Name : "",
                             task.Retried};
      attempts.push_back(attempt);
      task.Failed = std::find(lose.begin(), lose.end(), attempt) != lose.end();
      return task.Failed ? TTaskEnd::ConnectionLost : TTaskEnd::Done;
    };
    setup.Finish = [&](TRunTask& task) { finished[task.Entry->Name] = task.Failed; };
    setup.Log = [](int, const std::string&) {};
    TRunWorkers workers(std::move(setup));
    for (auto& task : tasks)
      workers.Add(std::move(task));
    const std::unique_ptr<TRemoteConnection> first = site.Connect(TSiteSession{});
    workers.Start(first.get());
    workers.Wait();
    EXPECT_TRUE(workers.Unserved().empty());
  }

  TMemoryRemote site;
  std::vector<std::unique_ptr<TRunTask>> tasks;
  std::vector<TAttempt> attempts;
  std::map<std::string, bool> finished;
};

// The transfer claimed behind one whose connection broke was not begun: it goes back without
// its one retry used up, and a break under its own first attempt still gets that retry.
TEST_F(RunWorkersLookaheadTest, AClaimedTaskGoesBackUntriedWhenTheConnectionBreaks) {
  AddTask("a", 10);
  AddTask("b", 10);
  AddTask("c", 10);

  Run({{"a", "b", false}, {"b", "c", false}});

  const std::vector<TAttempt> expected = {
      {"a", "b", false}, {"a", "b", true}, {"b", "c", false}, {"b", "c", true}, {"c", "", false}};
  EXPECT_EQ(attempts, expected);
  EXPECT_EQ(finished, (std::map<std::string, bool>{{"a", false}, {"b", false}, {"c", false}}));
}

// A file over 1 MiB is never claimed behind another, nor claims one.
TEST_F(RunWorkersLookaheadTest, LargeFilesAreNotPaired) {
  AddTask("a", 1024 * 1024);
  AddTask("b", 10);
  AddTask("big", kLarge);
  AddTask("c", 10);
  AddTask("d", 0);

  Run({});

  const std::vector<TAttempt> expected = {
      {"a", "b", false}, {"b", "", false}, {"big", "", false}, {"c", "d", false}, {"d", "", false}};
  EXPECT_EQ(attempts, expected);
}

}  // namespace
}  // namespace quillmar::testing
