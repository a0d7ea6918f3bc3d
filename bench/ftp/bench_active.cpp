// Many small active-mode downloads in a row against vsftpd on loopback, as a deployment of a
// large site does them: every failed transfer is printed with its error and the protocol lines
// before it, and the run counts them.
//
//   bench_active [files] [runs]     defaults: 20000 files, 3 runs
//
// The target is no failure in any run. Needs root (vsftpd); says so and exits 0 without it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "ftp/ftp_socket.h"
#include "log/logger.h"
#include "support/temp_dir.h"
#include "support/vsftpd_server.h"

namespace {

namespace fs = std::filesystem;
using quillmar::testing::TTempDir;
using quillmar::testing::TVsftpdServer;
using Clock = std::chrono::steady_clock;

// Keeps the last lines of the protocol, to show what led to a failure.
class TTailLogger : public quillmar::TLogger {
 public:
  void WriteLine(int Level, std::string_view Line) override {
    lines_.push_back(std::to_string(Level) + " " + std::string(Line));
    if (lines_.size() > 12)
      lines_.pop_front();
  }
  std::string Text() const {
    std::string text;
    for (const std::string& line : lines_)
      text += "    " + line + "\n";
    return text;
  }

 private:
  std::deque<std::string> lines_;
};

int RunOnce(TVsftpdServer& server, const fs::path& local, int files) {
  auto logger = std::make_unique<TTailLogger>();
  TTailLogger* tail = logger.get();
  quillmar::TFtpSocket ftp(std::move(logger));
  ftp.SetPeer(server.host_port());
  ftp.User = server.user();
  ftp.Password = server.password();
  ftp.Connect("");
  ftp.SetPassive(false);
  ftp.SetTransferType(quillmar::ttBinary);
  int failures = 0;
  for (int i = 0; i < files; ++i) {
    const std::string name = "f" + std::to_string(i) + ".html";
    try {
      if (!ftp.Connected) {
        ftp.Close();
        ftp.Connect("");
        ftp.SetPassive(false);
        ftp.SetTransferType(quillmar::ttBinary);
      }
      ftp.Retrieve((local / name).string(), server.remote_home() + "/files/" + name);
    } catch (const std::exception& error) {
      ++failures;
      std::printf("  %s failed: %s\n%s", name.c_str(), error.what(), tail->Text().c_str());
      std::fflush(stdout);
    }
  }
  try {
    ftp.Quit();
    ftp.Close();
  } catch (const std::exception&) {
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string reason = TVsftpdServer::SkipReason();
  if (!reason.empty()) {
    std::printf("bench_active: skipped: %s\n", reason.c_str());
    return 0;
  }
  const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  try {
    TVsftpdServer server;
    const fs::path remote = server.local_home() / "files";
    fs::create_directories(remote);
    const std::string content(2048, 'q');
    for (int i = 0; i < files; ++i)
      std::ofstream(remote / ("f" + std::to_string(i) + ".html"), std::ios::binary) << content;
    std::printf(
        "bench_active: %d active-mode downloads of 2 KiB from vsftpd on 127.0.0.1, %d runs\n",
        files, runs);
    int total = 0;
    for (int run = 1; run <= runs; ++run) {
      TTempDir local("quillmar-bench-active");
      const auto start = Clock::now();
      const int failures = RunOnce(server, local.path(), files);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      std::printf("run %d: %d failures, %.1f s, %.0f transfers/s\n", run, failures, seconds,
                  files / seconds);
      std::fflush(stdout);
      total += failures;
    }
    std::printf("failures in all runs: %d (target 0)\n", total);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_active: %s\n", error.what());
    return 1;
  }
  return 0;
}
