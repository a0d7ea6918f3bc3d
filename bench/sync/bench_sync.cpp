// The comparison and the run against vsftpd on loopback, beside lftp's mirror on the same trees
// in the same run, and the peak memory of a large comparison.
//
//   bench_sync [repeats]           default: best of 3
//   bench_sync --exact [repeats]   list type "Genau" beside "Konservativ" against pyftpdlib
//
// Cases and targets (time of quillmar / time of lftp):
//   compare 20,000 identical files in 1,000 directories, LIST type 2   <= 0.5
//   the same with LIST type 1                                           <= 1.0
//   upload 2,000 new files of 4 KiB in 100 directories ("Vollautomatik") <= 1.0
//   peak resident memory of a comparison of 100,000 files (type 2)     < 150 MB
// Needs root (vsftpd) and lftp; says so and exits 0 without them.
//
// --exact compares 20,000 identical files in 1,000 directories with MLSD ("Genau") and with the
// plain LIST ("Konservativ"), both one listing per directory, on the same pyftpdlib server in
// UTC; it prints both times and their ratio. Needs python3-pyftpdlib only.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_tree.h"
#include "best_time.h"
#include "log/logger.h"
#include "quiet_host.h"
#include "settings/home_profile.h"
#include "settings/profile.h"
#include "support/pyftpd_server.h"
#include "support/temp_dir.h"
#include "support/vsftpd_server.h"
#include "sync/engine.h"
#include "sync/host.h"
#include "util/message_box.h"
#include "util/path.h"

using quillmar::bench::BestSeconds;
using quillmar::bench::TQuietHost;

namespace {

namespace fs = std::filesystem;
using quillmar::testing::TPyftpdServer;
using quillmar::testing::TTempDir;
using quillmar::testing::TVsftpdServer;
using Clock = std::chrono::steady_clock;

using quillmar::bench::BuildTree;
using quillmar::bench::Expect;

// Counts regular files at any depth under root; directories add nothing. The upload check expects
// 2,000 from it (100 directories of 20 files). A missing root makes the standard iterator throw.
int CountFiles(const fs::path& root) {
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    count += entry.is_regular_file() ? 1 : 0;
  return count;
}

// The command goes through the shell, so quoting is the caller's job; any non-zero status,
// including a shell that could not start, becomes a failure that names the command.
void Run(const std::string& command) {
  Expect(std::system(command.c_str()) == 0, "failed: " + command);
}

// Lower is better: the ratio is our time over lftp's, so 0.8 s against 2.0 s gives 0.40, which
// meets a 0.5 target.
void Report(const std::string& what, double ours, double theirs, double target) {
  const double ratio = ours / theirs;
  std::printf("%s: quillmar %.3f s\n", what.c_str(), ours);
  std::printf("%s: lftp %.3f s\n", what.c_str(), theirs);
  std::printf("%s: ratio %.2f (target <= %.2f) %s\n", what.c_str(), ratio, target,
              ratio <= target ? "ok" : "MISSED");
  std::fflush(stdout);
}

// One comparison or "Vollautomatik" run with a fresh engine, as the program makes it.
struct TSyncSetup {
  std::string Server;  // host:port
  std::string User;
  std::string Password;
  std::string LocalRoot;
  std::string RemoteRoot;
  // Fast listing is the default; the upload and memory cases and the memory child rely on it.
  int ListType = quillmar::kListTypeFast;
};

// Each call builds a new engine and profile on ini_path, so no engine state carries from one
// repeat to the next. Returns the number of actions the comparison found; with automatic set, the
// engine also carries them out, and the run must end with no errors and no failed connect.
int RunEngine(const TSyncSetup& setup, bool automatic, const fs::path& ini_path) {
  quillmar::TProfile ini(ini_path.string());
  TQuietHost host;
  quillmar::TSyncEngine engine(host);
  auto profile = std::make_unique<quillmar::THomeProfile>("", ini);
  profile->Name = "Bench";
  profile->FtpServer = setup.Server;
  profile->UserName = setup.User;
  profile->Password = setup.Password;
  profile->LocalRoot = setup.LocalRoot;
  profile->RemoteRoot = setup.RemoteRoot;
  profile->PasvMode = true;
  profile->ListType = static_cast<std::uint8_t>(setup.ListType);
  engine.SetProfile(std::move(profile));
  engine.RunComparison(automatic);
  Expect(engine.LastComparison.Completed, "comparison failed: " + engine.LastComparison.Error);
  if (automatic)
    Expect(engine.LastRun.ErrorCount == 0 && !engine.LastRun.ConnectFailed, "run failed");
  // For an automatic run this is the work found by the comparison, not what remains after the run.
  return engine.LastComparison.Actions;
}

// The peak resident memory of this process so far, in KiB.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

class TBench {
 public:
  explicit TBench(int repeats) : repeats_(repeats) {}

  // fail-exit makes lftp return non-zero when a command fails, which Run turns into a failure; one
  // retry keeps a dead server from stalling the run. The output is discarded.
  std::string Lftp(const std::string& mirror) const {
    return "lftp -c 'set ftp:passive-mode on; set net:max-retries 1; set cmd:fail-exit yes; "
           "open -u " +
           server_.user() + "," + server_.password() +
           " ftp://127.0.0.1:" + std::to_string(server_.port()) + "; " + mirror + "' >/dev/null";
  }

  TSyncSetup Setup(const fs::path& local, const std::string& remote_dir, int list_type) const {
    return {server_.host_port(),
            server_.user(),
            server_.password(),
            local.string(),
            server_.remote_home() + "/" + remote_dir,
            list_type};
  }

  // 1,000 directories of 20 files of 64 bytes. Hard links give the server's copy the same sizes
  // and modification times, so a correct comparison finds no actions; lftp's --dry-run does its
  // own comparison without transferring anything.
  void CompareCases() {
    const fs::path local = work_.path() / "cmp-local";
    BuildTree(local, 1000, 20, 64);
    // The server's copy shares the files: same sizes, same dates.
    Run("cp -al '" + local.string() + "' '" + (server_.local_home() / "cmp").string() + "'");
    const std::string lftp =
        Lftp("mirror -R --dry-run " + local.string() + " " + server_.remote_home() + "/cmp");
    for (const int list_type : {quillmar::kListTypeFast, quillmar::kListTypeNormal}) {
      const TSyncSetup setup = Setup(local, "cmp", list_type);
      int actions = -1;
      // The contenders run in this order, so the pair is ours first, then lftp's; actions holds
      // the count from the last of our runs.
      const auto [ours, theirs] = BestSeconds(
          repeats_, [] {}, [&] { actions = RunEngine(setup, false, Ini()); }, [&] { Run(lftp); });
      // Any action on identical trees means the listing was misread, so the time would not be a
      // comparison's.
      Expect(actions == 0, "identical trees, yet " + std::to_string(actions) + " actions");
      Report("compare 20000 files, LIST type " + std::to_string(list_type), ours, theirs,
             list_type == quillmar::kListTypeFast ? 0.5 : 1.0);
    }
  }

  void UploadCase() {
    const fs::path local = work_.path() / "up-local";
    BuildTree(local, 100, 20, 4096);
    const fs::path remote = server_.local_home() / "up";
    // Runs untimed before each run of either contender; the new directory must belong to ftp so
    // that vsftpd's user can write into it.
    const auto reset = [&] {
      fs::remove_all(remote);
      fs::create_directory(remote);
      Run("chown ftp:ftp '" + remote.string() + "'");
    };
    const auto check = [&] { Expect(CountFiles(remote) == 2000, "upload incomplete"); };
    const TSyncSetup setup = Setup(local, "up", quillmar::kListTypeFast);
    const std::string lftp =
        Lftp("mirror -R " + local.string() + " " + server_.remote_home() + "/up");
    // The check sits inside the timed lambdas, so counting the 2,000 files is part of both
    // figures.
    const auto [ours, theirs] = BestSeconds(
        repeats_, reset,
        [&] {
          RunEngine(setup, true, Ini());
          check();
        },
        [&] {
          Run(lftp);
          check();
        });
    Report("upload 2000 files of 4 KiB", ours, theirs, 1.0);
  }

  // In a child process of its own, so that the figure is the comparison's alone.
  void MemoryCase() {
    const fs::path local = work_.path() / "mem-local";
    // 1,000 directories of 100 files of 16 bytes, 100,000 in all.
    BuildTree(local, 1000, 100, 16);
    Run("cp -al '" + local.string() + "' '" + (server_.local_home() / "mem").string() + "'");
    const TSyncSetup setup = Setup(local, "mem", quillmar::kListTypeFast);
    // The child is this same executable; main passes it on only when there are exactly eight
    // arguments. The arguments are joined with single spaces and not quoted, so none of them may
    // contain a blank.
    const std::string command = quillmar::ExecutablePath() + " --memory-child " + setup.Server +
                                " " + setup.User + " " + setup.Password + " " + setup.LocalRoot +
                                " " + setup.RemoteRoot + " " + Ini().string();
    FILE* child = ::popen(command.c_str(), "r");
    Expect(child != nullptr, "cannot start " + command);
    long before = -1, after = -1;
    // The child prints its peak before and after the comparison, both in KiB; the target is
    // checked on the second against 150 × 1024 KiB.
    Expect(std::fscanf(child, "%ld %ld", &before, &after) == 2, "no figure from the child");
    // pclose returns 0 only when the child exits with status 0, so a child that printed its
    // figures and then failed still fails here.
    Expect(::pclose(child) == 0, "the child failed");
    std::printf("compare 100000 files, LIST type 2: peak resident %.1f MB (%.1f MB before)\n",
                after / 1024.0, before / 1024.0);
    std::printf("compare 100000 files: target < 150 MB %s\n", after < 150 * 1024 ? "ok" : "MISSED");
    std::fflush(stdout);
  }

 private:
  // Every engine run of the instance reads and writes the same settings file.
  fs::path Ini() const { return work_.path() / "Quillmar.ini"; }

  int repeats_;
  TVsftpdServer server_;
  TTempDir work_{"quillmar-bench-sync"};
};

// argv already starts after the flag: server, user, password, local root, remote root and ini
// path. The first figure shows what startup alone took, so the second can be read against it.
int MemoryChild(char** argv) {
  const TSyncSetup setup{argv[0], argv[1], argv[2], argv[3], argv[4], quillmar::kListTypeFast};
  const long before = PeakResidentKiB();
  RunEngine(setup, false, argv[5]);
  std::printf("%ld %ld\n", before, PeakResidentKiB());
  return 0;
}

// Both list types on the same server in the same run, alternating, best of `repeats`.
int ExactBench(int repeats) {
  // Needs only pyftpdlib, not root or lftp.
  const std::string reason = TPyftpdServer::SkipReason();
  if (!reason.empty()) {
    std::printf("bench_sync --exact: skipped: %s\n", reason.c_str());
    return 0;
  }
  TPyftpdServer::TOptions options;
  options.UtcTimes = true;
  TPyftpdServer server(options);
  TTempDir work("quillmar-bench-exact");
  const fs::path local = work.path() / "local";
  BuildTree(local, 1000, 20, 64);
  Run("cp -al '" + local.string() + "' '" + (server.local_home() / "cmp").string() + "'");
  // A home of "/" becomes empty so that the remote root is "/cmp" rather than "//cmp".
  const std::string home = server.remote_home() == "/" ? "" : server.remote_home();
  const auto setup = [&](int list_type) {
    return TSyncSetup{server.host_port(), server.user(), server.password(),
                      local.string(),     home + "/cmp", list_type};
  };
  const TSyncSetup exact = setup(quillmar::kListTypeExact);
  const TSyncSetup conservative = setup(quillmar::kListTypeConservative);
  const fs::path ini = work.path() / "Quillmar.ini";
  int exact_actions = -1, conservative_actions = -1;
  std::printf("bench_sync --exact: pyftpdlib on 127.0.0.1, passive, best of %d\n", repeats);
  // The two list types alternate within each repeat, so drift on the machine touches both alike.
  const auto [exact_seconds, conservative_seconds] = BestSeconds(
      repeats, [] {}, [&] { exact_actions = RunEngine(exact, false, ini); },
      [&] { conservative_actions = RunEngine(conservative, false, ini); });
  Expect(exact_actions == 0 && conservative_actions == 0,
         "identical trees, yet " + std::to_string(exact_actions) + " / " +
             std::to_string(conservative_actions) + " actions");
  // A ratio below 1 means the MLSD listing was faster than the plain LIST on the same tree.
  std::printf("compare 20000 files in 1000 directories: Genau (MLSD) %.3f s\n", exact_seconds);
  std::printf("compare 20000 files in 1000 directories: Konservativ (LIST) %.3f s\n",
              conservative_seconds);
  std::printf("compare 20000 files in 1000 directories: ratio Genau/Konservativ %.2f\n",
              exact_seconds / conservative_seconds);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Checked first so that the child never starts a server of its own or repeats the skip checks.
    if (argc == 8 && std::strcmp(argv[1], "--memory-child") == 0)
      return MemoryChild(argv + 2);
    // Comes before the vsftpd and lftp checks, so --exact runs without root; a repeat count of 0
    // or a non-number becomes 1.
    if (argc >= 2 && std::strcmp(argv[1], "--exact") == 0)
      return ExactBench(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
    const std::string reason = TVsftpdServer::SkipReason();
    // Either condition skips the whole run with exit code 0; the message names the vsftpd reason
    // when there is one and lftp otherwise.
    if (!reason.empty() || std::system("lftp --version >/dev/null 2>&1") != 0) {
      std::printf("bench_sync: skipped: %s\n", reason.empty() ? "lftp is missing" : reason.c_str());
      return 0;
    }
    // As with --exact, a count that parses to less than 1 becomes 1.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    TBench bench(repeats);
    std::printf("bench_sync: vsftpd on 127.0.0.1, passive, best of %d\n", repeats);
    // The cases share one vsftpd and one work directory, each in a subdirectory of its own (cmp,
    // up, mem).
    bench.CompareCases();
    bench.UploadCase();
    bench.MemoryCase();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_sync: %s\n", error.what());
    return 1;
  }
  return 0;
}
