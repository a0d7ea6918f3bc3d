// quillmar-cli of this tree beside the quillmar-cli of an earlier main on the same trees and
// server, in the same run: loopback figures must not get slower, and a hostile listing must stay
// within bounds of memory and time.
//
//   bench_against_main --baseline PATH [--current PATH] [--repeats N] [--only NAME]
//
// bench/against_main.sh builds the baseline from a commit and calls this. Cases (time of this
// tree / time of the baseline, target <= 1.10 each):
//   compare-type1, compare-type2   20,000 identical files in 1,000 directories
//   upload-4k, download-4k         2,000 files of 4 KiB in 100 directories
//   upload-256m, download-256m     one file of 256 MiB
// and hostile-listing: one LIST of 4.7 million entries (about 350 MB) through
// "quillmar-cli compare": peak memory within 3 times the listing, done within 60 s (both printed
// for the baseline too). Needs root (vsftpd); says so and exits 0 without it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli_driver.h"
#include "settings/home_profile.h"
#include "settings/profile.h"
#include "support/fault_server.h"
#include "support/temp_dir.h"
#include "support/vsftpd_server.h"

namespace {

namespace fs = std::filesystem;
using quillmar::testing::TFaultServer;
using quillmar::testing::TFaultSession;
using quillmar::testing::TTempDir;
using quillmar::testing::TVsftpdServer;
using Clock = std::chrono::steady_clock;

using quillmar::bench::BuildTree;
using quillmar::bench::Expect;
using quillmar::bench::WriteTreeFile;

void Empty(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

// Gives a tree on the server to the user the anonymous sessions run as (the owner of the home).
void GiveToServer(const fs::path& tree, const fs::path& home) {
  struct stat st {};
  Expect(::stat(home.c_str(), &st) == 0, "no server home");
  Expect(::chown(tree.c_str(), st.st_uid, st.st_gid) == 0, "cannot chown " + tree.string());
  for (const auto& entry : fs::recursive_directory_iterator(tree))
    Expect(::lchown(entry.path().c_str(), st.st_uid, st.st_gid) == 0, "cannot chown");
}

using quillmar::bench::RunProgram;
using quillmar::bench::TRunResult;

// Runs the program with its output thrown away; the child's own peak memory and wall time.
TRunResult RunCli(const std::string& cli, const std::vector<std::string>& args) {
  std::vector<std::string> argv{cli};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

class TBench {
 public:
  TBench(std::string baseline, std::string current, int repeats)
      : baseline_(std::move(baseline)), current_(std::move(current)), repeats_(repeats) {}

  void Profile(const std::string& server, const std::string& user, const std::string& remote,
               int list_type) {
    quillmar::TProfile ini((config_.path() / "Quillmar.ini").string());
    quillmar::THomeProfile profile("", ini);
    profile.Name = "Bench";
    profile.FtpServer = server;
    profile.UserName = user;
    profile.Password = "bench@example.org";
    profile.SavePassword = true;
    profile.LocalRoot = local_.path().string();
    profile.RemoteRoot = remote;
    profile.PasvMode = true;
    profile.ListType = static_cast<std::uint8_t>(list_type);
    profile.TestFilename.clear();
    profile.Save();
  }

  std::vector<std::string> Args(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--config-dir", config_.path().string()});
    return args;
  }

  // Best of the repeats for each program, alternating so that load weighs on both alike.
  void Case(const std::string& name, const std::function<void()>& reset,
            const std::vector<std::string>& args, int expected_exit) {
    double best[2] = {1e300, 1e300};
    for (int i = 0; i < repeats_; ++i) {
      for (int side = 0; side < 2; ++side) {
        reset();
        const TRunResult run = RunCli(side == 0 ? current_ : baseline_, Args(args));
        Expect(run.Exit == expected_exit, name + ": exit " + std::to_string(run.Exit));
        best[side] = std::min(best[side], run.Seconds);
      }
    }
    const double ratio = best[0] / best[1];
    std::printf("%s: current %.3f s, baseline %.3f s, ratio %.2f (target <= 1.10) %s\n",
                name.c_str(), best[0], best[1], ratio, ratio <= 1.10 ? "ok" : "MISSED");
    std::fflush(stdout);
  }

  fs::path Local() const { return local_.path(); }
  const std::string& Current() const { return current_; }
  const std::string& Baseline() const { return baseline_; }

 private:
  std::string baseline_;
  std::string current_;
  int repeats_;
  TTempDir config_{"bench-main-config"};
  TTempDir local_{"bench-main-local"};
};

void LoopbackCases(TBench& bench, const std::string& only) {
  TVsftpdServer server;
  const fs::path remote = server.root() / "pub" / "site";
  const std::string remote_path = "/pub/site";
  const auto empty_remote = [&] {
    Empty(remote);
    GiveToServer(remote, server.root() / "pub");
  };
  const auto wanted = [&](const char* name) { return only.empty() || only == name; };
  for (int type : {1, 2}) {
    const std::string name = "compare-type" + std::to_string(type);
    if (!wanted(name.c_str()))
      continue;
    empty_remote();
    Empty(bench.Local());
    BuildTree(remote, 1000, 20, 16);
    GiveToServer(remote, server.root() / "pub");
    BuildTree(bench.Local(), 1000, 20, 16);
    bench.Profile(server.host_port(), server.user(), remote_path, type);
    bench.Case(
        name, [] {}, {"compare", "Bench"}, 0);
  }
  bench.Profile(server.host_port(), server.user(), remote_path, 2);
  if (wanted("upload-4k")) {
    Empty(bench.Local());
    BuildTree(bench.Local(), 100, 20, 4096);
    bench.Case("upload-4k", empty_remote, {"sync", "--only", "pump", "Bench"}, 0);
  }
  if (wanted("download-4k")) {
    empty_remote();
    BuildTree(remote, 100, 20, 4096);
    GiveToServer(remote, server.root() / "pub");
    bench.Case(
        "download-4k", [&] { Empty(bench.Local()); }, {"sync", "--only", "suck", "Bench"}, 0);
  }
  if (wanted("upload-256m")) {
    Empty(bench.Local());
    WriteTreeFile(bench.Local() / "big.bin", 256u << 20, 'b');
    bench.Case("upload-256m", empty_remote, {"sync", "--only", "pump", "Bench"}, 0);
  }
  if (wanted("download-256m")) {
    empty_remote();
    WriteTreeFile(remote / "big.bin", 256u << 20, 'b');
    GiveToServer(remote, server.root() / "pub");
    bench.Case(
        "download-256m", [&] { Empty(bench.Local()); }, {"sync", "--only", "suck", "Bench"}, 0);
  }
}

// A server that answers any login and lists one directory of `entries` files in one LIST.
std::string HostileListing(std::int64_t entries) {
  std::string text;
  text.reserve(static_cast<std::size_t>(entries) * 75);
  char line[128];
  for (std::int64_t i = 0; i < entries; ++i) {
    const int n = std::snprintf(line, sizeof line,
                                "-rw-r--r--    1 1000     1000         %6lld Jan 05  2024 "
                                "page-%09lld.html\r\n",
                                static_cast<long long>(i % 100000), static_cast<long long>(i));
    text.append(line, static_cast<std::size_t>(n));
  }
  return text;
}

void ServeHostile(TFaultSession& session, const std::string& listing) {
  session.Login();
  while (std::optional<std::string> command = session.ReadCommand()) {
    const std::string verb = command->substr(0, command->find(' '));
    if (verb == "PASV") {
      session.Send(session.OpenPassive() + "\r\n");
    } else if (verb == "LIST" || verb == "NLST") {
      session.Send("150 Here it comes\r\n");
      session.AcceptData();
      session.SendData(listing);
      session.CloseData();
      session.Send("226 Done\r\n");
    } else if (verb == "PWD") {
      session.Send("257 \"/\"\r\n");
    } else if (verb == "QUIT") {
      session.Send("221 Bye\r\n");
      return;
    } else if (verb == "FEAT" || verb == "MLST" || verb == "MLSD") {
      session.Send("500 Unknown\r\n");
    } else {
      session.Send("200 OK\r\n");
    }
  }
}

void HostileCase(TBench& bench) {
  const std::string listing = HostileListing(4'700'000);
  const double listing_mb = static_cast<double>(listing.size()) / 1e6;
  TFaultServer server([&](TFaultSession& session) { ServeHostile(session, listing); });
  Empty(bench.Local());
  bench.Profile(server.HostAndPort(), "bench", "/site", 0);
  for (const std::string* cli : {&bench.Current(), &bench.Baseline()}) {
    const TRunResult run = RunCli(*cli, bench.Args({"compare", "Bench"}));
    const double peak_mb = static_cast<double>(run.PeakKiB) * 1024 / 1e6;
    std::printf("hostile-listing (%s): listing %.0f MB, peak %.0f MB (%.2f times), %.1f s, exit %d",
                cli == &bench.Current() ? "current" : "baseline", listing_mb, peak_mb,
                peak_mb / listing_mb, run.Seconds, run.Exit);
    if (cli == &bench.Current()) {
      const bool ok = peak_mb <= 3 * listing_mb && run.Seconds <= 60;
      std::printf(" (target <= 3 times, <= 60 s) %s", ok ? "ok" : "MISSED");
    }
    std::printf("\n");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string baseline;
  std::string current = QUILLMAR_CLI_PATH;
  std::string only;
  int repeats = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--baseline")
      baseline = argv[i + 1];
    else if (arg == "--current")
      current = argv[i + 1];
    else if (arg == "--repeats")
      repeats = std::atoi(argv[i + 1]);
    else if (arg == "--only")
      only = argv[i + 1];
  }
  if (baseline.empty()) {
    std::fprintf(stderr,
                 "usage: bench_against_main --baseline PATH [--current PATH] "
                 "[--repeats N] [--only NAME]\n");
    return 64;
  }
  if (const std::string reason = TVsftpdServer::SkipReason(); !reason.empty()) {
    std::printf("skipped: %s\n", reason.c_str());
    return 0;
  }
  try {
    TBench bench(baseline, current, repeats);
    if (only != "hostile-listing")
      LoopbackCases(bench, only);
    if (only.empty() || only == "hostile-listing")
      HostileCase(bench);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_against_main: %s\n", error.what());
    return 1;
  }
  return 0;
}
