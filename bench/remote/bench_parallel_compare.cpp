// A comparison of 2,000 files in 200 directories with the listing "Normal" against pyftpdlib
// with every reply held back 20 ms, as over a link with that round trip: over four connections
// and over one, best of a few runs each.
//
//   bench_parallel_compare [runs] [delay ms]     defaults: 2 runs, 20 ms
//
// Prints both times and their ratio; the target is at most 0.3. Needs pyftpdlib; says so and
// exits 0 without it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "best_time.h"
#include "quiet_host.h"
#include "settings/home_profile.h"
#include "settings/profile.h"
#include "settings/profile_store.h"
#include "support/pyftpd_server.h"
#include "support/temp_dir.h"
#include "sync/engine.h"

namespace {

namespace fs = std::filesystem;
using quillmar::bench::TQuietHost;
using quillmar::testing::TPyftpdServer;
using quillmar::testing::TTempDir;

constexpr int kDirs = 200;
constexpr int kFilesPerDir = 10;

void PlaceTree(const fs::path& root) {
  for (int d = 0; d < kDirs; ++d) {
    const fs::path dir = root / ("d" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < kFilesPerDir; ++f)
      std::ofstream(dir / ("f" + std::to_string(f) + ".txt")) << "file " << d << "/" << f;
  }
}

// One comparison; the number of entries it listed.
int Compare(const TPyftpdServer& server, const fs::path& local, const fs::path& ini_path,
            int connections) {
  quillmar::TProfile ini(ini_path.string());
  TQuietHost host;
  quillmar::TSyncEngine engine(host);
  auto profile = std::make_unique<quillmar::THomeProfile>("", ini);
  profile->Name = "Bench";
  profile->FtpServer = server.host_port();
  profile->UserName = server.user();
  profile->Password = server.password();
  profile->LocalRoot = local.string();
  const std::string home = server.remote_home() == "/" ? "" : server.remote_home();
  profile->RemoteRoot = home + "/site";
  profile->PasvMode = true;
  profile->ListType = quillmar::kListTypeNormal;
  profile->Connections = connections;
  engine.SetProfile(std::move(profile));
  if (!engine.CompareTrees()) {
    std::fprintf(stderr, "comparison failed: %s\n", engine.LastComparison.Error.c_str());
    std::exit(1);
  }
  return engine.FileList.Count;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 2;
  const int delay = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::string reason = TPyftpdServer::SkipReason();
  if (!reason.empty()) {
    std::printf("skipped: %s\n", reason.c_str());
    return 0;
  }
  TPyftpdServer::TOptions options;
  options.ReplyDelayMs = delay;
  TPyftpdServer server(options);
  TTempDir dir("quillmar-bench-parallel");
  const fs::path local = dir.path() / "local";
  fs::create_directories(local);
  PlaceTree(server.local_home() / "site");

  int entries[2] = {0, 0};
  const auto [four, one] = quillmar::bench::BestSeconds(
      runs, [] {},
      [&] { entries[0] = Compare(server, local, dir.path() / "a.ini", 4); },
      [&] { entries[1] = Compare(server, local, dir.path() / "b.ini", 1); });
  if (entries[0] != kDirs * kFilesPerDir || entries[1] != entries[0]) {
    std::fprintf(stderr, "listed %d and %d entries, expected %d\n", entries[0], entries[1],
                 kDirs * kFilesPerDir);
    return 1;
  }
  std::printf("comparison of %d files in %d directories, Normal, replies %d ms late:\n",
              kDirs * kFilesPerDir, kDirs, delay);
  std::printf("  4 connections %.2f s, 1 connection %.2f s, ratio %.2f (target <= 0.30)\n", four,
              one, four / one);
  return 0;
}
