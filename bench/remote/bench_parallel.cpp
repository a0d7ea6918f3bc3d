// quillmar-cli over several connections beside lftp, in one run, over a stand-in for a link
// with 20 ms round trips (pyftpdlib holds back every reply), atomic uploads on:
//   upload-300x4k    300 files of 4 KiB in 30 directories uploaded: quillmar-cli sync with 4
//                    and with 1 connection, `lftp mirror -R --parallel=4`;
//                    target quillmar 4 / lftp <= 0.70, and quillmar 1 / quillmar 4 printed
//   download-300x4k  the same tree downloaded: quillmar-cli sync with 4 connections,
//                    `lftp mirror --parallel=4`; target quillmar 4 / lftp <= 0.70
//   compare-2000     2,000 identical files in 200 directories, list type "Normal":
//                    quillmar-cli compare with 4 and with 1 connection; with --baseline also an
//                    earlier quillmar-cli on the same profile (target <= 0.30 of its time)
//
//   bench_parallel [--repeats N] [--only upload|download|compare] [--delay-ms MS]
//                  [--sessions process|thread] [--cli PATH] [--baseline PATH]
//
// The server gives each session a process of its own by default, as vsftpd does; with
// "--sessions thread" they share one interpreter, whose lock delays several busy sessions far
// more than one.
//
// Every time is the best of the repeats; the programs take turns, so that a load from elsewhere
// weighs on all alike. Each run is checked: exit code 0 and the whole tree in place. Without
// pyftpdlib nothing runs, without lftp the two transfer cases; either is said and the exit
// code is 0.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_options.h"
#include "cli_driver.h"
#include "lftp_driver.h"
#include "settings/profile_store.h"
#include "support/pyftpd_server.h"
#include "support/temp_dir.h"
#include "support/test_ftp_server.h"

namespace {

namespace fs = std::filesystem;
using quillmar::bench::CountTree;
using quillmar::bench::Expect;
using quillmar::bench::FindOnPath;
using quillmar::bench::LftpCommand;
using quillmar::bench::MakeEmptyDir;
using quillmar::bench::RunChecked;
using quillmar::bench::TCliHome;
using quillmar::bench::WriteSizedTree;
using quillmar::testing::TPyftpdServer;
using quillmar::testing::TTempDir;

constexpr int kFileSize = 4096;

struct TOptions : quillmar::bench::TBenchOptions {
  TOptions() {
    DelayMs = 20;
    Cli = QUILLMAR_CLI_PATH;
  }
  std::string Sessions = "process";
  std::string Baseline;
};

// One contender of a case: how it runs and what must be true after it.
struct TContender {
  std::string Name;
  std::vector<std::string> Command;
  std::function<void()> Check;
};

// The best wall time of each contender over the repeats; `reset` runs untimed before each run.
std::vector<double> BestSeconds(int repeats, const std::function<void()>& reset,
                                const std::vector<TContender>& contenders) {
  const TTempDir logs("bench-parallel-logs");
  const fs::path log = logs.path() / "output.txt";
  std::vector<double> best(contenders.size(), 1e300);
  for (int i = 0; i < repeats; ++i) {
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      reset();
      const double seconds = RunChecked(contenders[c].Name, contenders[c].Command, log);
      if (contenders[c].Check)
        contenders[c].Check();
      best[c] = std::min(best[c], seconds);
    }
  }
  return best;
}

const char* Verdict(double ratio, double target) {
  return ratio <= target ? "ok" : "MISSED";
}

class TParallelBench {
 public:
  TParallelBench(const TOptions& options, std::string lftp)
      : options_(options), lftp_(std::move(lftp)), home_(options.Cli) {
    TPyftpdServer::TOptions server;
    server.ReplyDelayMs = options.DelayMs;
    server.Processes = options.Sessions == "process";
    server_ = std::make_unique<TPyftpdServer>(server);
    MakeEmptyDir(Remote());
  }

  void UploadCase() {
    MakeEmptyDir(local_.path());
    WriteSizedTree(local_.path(), 30, 10, kFileSize);
    SaveProfile();
    const auto check = [this] { ExpectWholeTree(Remote(), "the server"); };
    const std::vector<double> best = BestSeconds(
        options_.Repeats, [this] { MakeEmptyDir(Remote()); },
        {{"quillmar 4", Quillmar({"--connections", "4", "sync", "Bench", "--only", "pump"}), check},
         {"quillmar 1", Quillmar({"--connections", "1", "sync", "Bench", "--only", "pump"}), check},
         {"lftp", Lftp("mirror -R --parallel=4 " + Quoted(local_.path().string()) + " /site"),
          check}});
    const double ratio = best[0] / best[2];
    std::printf(
        "upload-300x4k: quillmar 4 connections %.2f s, 1 connection %.2f s, lftp --parallel=4 "
        "%.2f s; quillmar 4 / lftp %.2f (target <= 0.70) %s; quillmar 1 / quillmar 4 %.2f\n",
        best[0], best[1], best[2], ratio, Verdict(ratio, 0.70), best[1] / best[0]);
    std::fflush(stdout);
  }

  void DownloadCase() {
    MakeEmptyDir(Remote());
    WriteSizedTree(Remote(), 30, 10, kFileSize);
    SaveProfile();
    const auto check = [this] { ExpectWholeTree(local_.path(), "the local side"); };
    const std::vector<double> best = BestSeconds(
        options_.Repeats, [this] { MakeEmptyDir(local_.path()); },
        {{"quillmar 4", Quillmar({"--connections", "4", "sync", "Bench", "--only", "suck"}), check},
         {"lftp", Lftp("mirror --parallel=4 /site " + Quoted(local_.path().string())), check}});
    const double ratio = best[0] / best[1];
    std::printf(
        "download-300x4k: quillmar 4 connections %.2f s, lftp --parallel=4 %.2f s; "
        "quillmar 4 / lftp %.2f (target <= 0.70) %s\n",
        best[0], best[1], ratio, Verdict(ratio, 0.70));
    std::fflush(stdout);
  }

  void CompareCase() {
    MakeEmptyDir(Remote());
    MakeEmptyDir(local_.path());
    WriteSizedTree(Remote(), 200, 10, 16);
    WriteSizedTree(local_.path(), 200, 10, 16);
    SaveProfile();
    std::vector<TContender> contenders{
        {"quillmar 4", Quillmar({"--connections", "4", "compare", "Bench"}), {}},
        {"quillmar 1", Quillmar({"--connections", "1", "compare", "Bench"}), {}}};
    // An earlier quillmar-cli knows no --connections; it lists one directory after another.
    if (!options_.Baseline.empty())
      contenders.push_back(
          {"baseline", home_.Command({"compare", "Bench"}, options_.Baseline), {}});
    const std::vector<double> best = BestSeconds(
        options_.Repeats, [] {}, contenders);
    std::printf("compare-2000: quillmar 4 connections %.2f s, 1 connection %.2f s (%.2f)", best[0],
                best[1], best[0] / best[1]);
    if (best.size() > 2) {
      const double ratio = best[0] / best[2];
      std::printf("; baseline %.2f s, quillmar 4 / baseline %.2f (target <= 0.30) %s", best[2],
                  ratio, Verdict(ratio, 0.30));
    }
    std::printf("\n");
    std::fflush(stdout);
  }

 private:
  fs::path Remote() const { return server_->root() / "site"; }

  void SaveProfile() {
    home_.SaveProfile(server_->host_port(), server_->user(), server_->password(), local_.path(),
                      "/site", [](quillmar::THomeProfile& profile) {
                        profile.AtomicUpload = true;
                        profile.ListType = quillmar::kListTypeNormal;
                      });
  }

  std::vector<std::string> Quillmar(const std::vector<std::string>& args) const {
    return home_.Command(args);
  }

  static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

  // lftp as a user would call it, told only not to try TLS on a server without it.
  std::vector<std::string> Lftp(const std::string& command) const {
    return LftpCommand(lftp_, "set ftp:ssl-allow no; set ftp:passive-mode yes; ",
                       "-u " + server_->user() + "," + server_->password() + " -p " +
                           std::to_string(server_->port()) + " 127.0.0.1",
                       command);
  }

  static void ExpectWholeTree(const fs::path& root, const std::string& side) {
    const quillmar::bench::TTreeCount count = CountTree(root);
    Expect(count.Files == 300 && count.Bytes == 300u * kFileSize,
           side + " holds " + std::to_string(count.Files) + " files of " +
               std::to_string(count.Bytes) + " bytes, not 300 of " +
               std::to_string(300 * kFileSize));
  }

  TOptions options_;
  std::string lftp_;
  TCliHome home_;
  TTempDir local_{"bench-parallel-local"};
  std::unique_ptr<TPyftpdServer> server_;
};

bool ParseOptions(int argc, char** argv, TOptions& options) {
  const auto extra = [&options](const std::string& arg, const std::string& value) {
    if (arg == "--sessions")
      options.Sessions = value;
    else if (arg == "--baseline")
      options.Baseline = value;
    else
      return false;
    return true;
  };
  return quillmar::bench::ParseBenchOptions(argc, argv, options, {"upload", "download", "compare"},
                                            extra) &&
         (options.Sessions == "process" || options.Sessions == "thread");
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: bench_parallel [--repeats N] [--only upload|download|compare] "
                 "[--delay-ms MS] [--sessions process|thread] [--cli PATH] [--baseline PATH]\n");
    return 64;
  }
  if (const std::string reason = TPyftpdServer::SkipReason(); !reason.empty()) {
    std::printf("skipped: %s\n", reason.c_str());
    return 0;
  }
  const std::string lftp = FindOnPath("lftp");
  std::printf(
      "bench_parallel: pyftpdlib, a %s per session, every reply %d ms late; atomic uploads; "
      "best of %d\n",
      options.Sessions.c_str(), options.DelayMs, options.Repeats);
  try {
    TParallelBench bench(options, lftp);
    if (lftp.empty() && (options.Wants("upload") || options.Wants("download")))
      std::printf(
          "skipped upload and download: lftp is not installed "
          "(scripts/install-deps.sh installs it)\n");
    if (!lftp.empty() && options.Wants("upload"))
      bench.UploadCase();
    if (!lftp.empty() && options.Wants("download"))
      bench.DownloadCase();
    if (options.Wants("compare"))
      bench.CompareCase();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_parallel: %s\n", error.what());
    return 1;
  }
  return 0;
}
