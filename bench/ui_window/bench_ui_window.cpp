// The main window beside quillmar-cli, against vsftpd on loopback, in the same run:
//
//   bench_ui_window [repeats]     default: best of 3
//
// Cases and targets (time of the window / time of quillmar-cli; throughput the other way):
//   compare 20,000 identical files in 1,000 directories, LIST type 2      <= 1.2
//   "Vollautomatik" uploading one file of 256 MiB: throughput ratio       >= 0.95
//   "Vollautomatik" downloading one file of 256 MiB: throughput ratio     >= 0.95
// The window runs on Qt's offscreen platform and handles its events as it does on screen.
// Needs root (vsftpd); says so and exits 0 without it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "best_time.h"
#include "settings/home_profile.h"
#include "settings/program_paths.h"
#include "support/temp_dir.h"
#include "support/vsftpd_server.h"
#include "sync/engine.h"
#include "ui/application_setup.h"
#include "ui/file_grid.h"
#include "ui/main_window.h"
#include "util/message_box.h"

using quillmar::bench::BestSeconds;

namespace {

namespace fs = std::filesystem;
using quillmar::testing::TTempDir;
using quillmar::testing::TVsftpdServer;

constexpr std::int64_t kBigFile = 256LL * 1024 * 1024;

void Expect(bool condition, const std::string& what) {
  if (!condition)
    throw std::runtime_error(what);
}

void Run(const std::string& command) {
  Expect(std::system(command.c_str()) == 0, "failed: " + command);
}

// Starts the window's operation and handles the window's events until it has ended, as the
// event loop on screen would. A 10 ms timer measures the longest pause of the loop meanwhile.
double RunOperation(quillmar::TFrmMain& window, QAction* command) {
  using Clock = std::chrono::steady_clock;
  QEventLoop loop;
  QTimer tick;
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    longest = std::max(longest, now - last);
    last = now;
    if (!window.Busy())
      loop.quit();
  });
  command->trigger();
  last = Clock::now();
  tick.start(10);
  loop.exec();
  return std::chrono::duration<double, std::milli>(longest).count();
}

// Message boxes answered at once and kept, so an error shows in the figures' place.
class TQuietBoxes : public quillmar::TMessageBoxHandler {
 public:
  std::vector<std::string> Texts;
  int ShowMessageBox(const std::string&, const std::string& text, int) override {
    Texts.push_back(text);
    return quillmar::kIdOk;
  }
};

void BuildTree(const fs::path& root, int dirs, int files) {
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  for (int d = 0; d < dirs; ++d) {
    const fs::path dir = root / ("dir" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < files; ++f) {
      const std::string path = (dir / ("file" + std::to_string(f) + ".html")).string();
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      Expect(fd >= 0, "cannot create " + path);
      Expect(::write(fd, "<p>quillmar</p>", 15) == 15, "cannot write " + path);
      ::futimens(fd, times);
      ::close(fd);
    }
  }
}

void BigFile(const fs::path& path) {
  Run("head -c " + std::to_string(kBigFile) + " /dev/urandom > '" + path.string() + "'");
}

class TBench {
 public:
  explicit TBench(int repeats) : repeats_(repeats) {
    ::setenv("QUILLMAR_CONFIG_DIR", config_.path().c_str(), 1);
    quillmar::InitProgramIni();
    quillmar::SetMessageBoxHandler(&boxes_);
  }
  ~TBench() {
    quillmar::SetMessageBoxHandler(nullptr);
    quillmar::ShutdownProgramIni();
  }

  // The one stored profile, which both programs use.
  void StoreProfile(const fs::path& local, const std::string& remote_dir) {
    quillmar::THomeProfile profile("Bench");
    profile.FtpServer = server_.host_port();
    profile.UserName = server_.user();
    profile.Password = server_.password();
    profile.SavePassword = true;
    profile.PasvMode = true;
    profile.ListType = quillmar::kListTypeFast;
    profile.LocalRoot = local.string() + "/";
    profile.RemoteRoot = server_.remote_home() + "/" + remote_dir;
    profile.TestFilename = "";
    profile.Save();
  }

  std::string Cli(const std::string& command) const {
    return std::string(QUILLMAR_CLI) + " --config-dir '" + config_.path().string() + "' " +
           command + " Bench >/dev/null 2>&1";
  }

  void CompareCase() {
    const fs::path local = work_.path() / "cmp-local";
    BuildTree(local, 1000, 20);
    Run("cp -al '" + local.string() + "' '" + (server_.local_home() / "cmp").string() + "'");
    StoreProfile(local, "cmp");
    std::vector<double> pauses;
    quillmar::TFrmMain window;
    window.show();
    QApplication::processEvents();
    const auto [ours, theirs] = BestSeconds(
        repeats_, [&] { boxes_.Texts.clear(); },
        [&] {
          pauses.push_back(RunOperation(window, window.ActCompare));
          // The rows in step are there, hidden by "Nur Änderungen".
          const int rows = window.Grid->model()->rowCount() + window.Grid->HiddenRowCount();
          Expect(rows == 20000, "the grid lacks rows: " + std::to_string(rows) +
                                    (boxes_.Texts.empty() ? "" : " " + boxes_.Texts[0]));
          Expect(boxes_.Texts == std::vector<std::string>{"Alle Dateien sind synchron."},
                 "unexpected message: " + (boxes_.Texts.empty() ? "" : boxes_.Texts[0]));
        },
        [&] { Run(Cli("compare")); });
    Report("compare 20000 files, LIST type 2", "time", ours / theirs, "<= 1.20",
           ours / theirs <= 1.2, ours, theirs);
    ReportPauses("compare 20000 files", pauses);
  }

  void TransferCase(bool upload) {
    const fs::path local = work_.path() / (upload ? "up-local" : "down-local");
    const fs::path remote = server_.local_home() / (upload ? "up" : "down");
    fs::create_directories(local);
    fs::create_directories(remote);
    Run("chown ftp:ftp '" + remote.string() + "'");
    const fs::path source = (upload ? local : remote) / "big.bin";
    const fs::path target = (upload ? remote : local) / "big.bin";
    BigFile(source);
    StoreProfile(local, upload ? "up" : "down");
    std::vector<double> pauses;
    quillmar::TFrmMain window;
    window.show();
    QApplication::processEvents();
    const auto check = [&] {
      Expect(fs::exists(target) && fs::file_size(target) == kBigFile, "transfer incomplete");
    };
    const auto [ours, theirs] = BestSeconds(
        repeats_, [&] { fs::remove(target); },
        [&] {
          pauses.push_back(RunOperation(window, window.ActAutomagic));
          check();
        },
        [&] {
          Run(Cli("sync"));
          check();
        });
    const std::string what = std::string(upload ? "upload" : "download") + " 256 MiB";
    // Throughput ratio: window over quillmar-cli.
    Report(what, "throughput", theirs / ours, ">= 0.95", theirs / ours >= 0.95, ours, theirs);
    std::printf("%s: window %.0f MB/s, quillmar-cli %.0f MB/s\n", what.c_str(),
                kBigFile / ours / 1e6, kBigFile / theirs / 1e6);
    ReportPauses(what, pauses);
  }

 private:
  // The window's event loop must never stall for long, whatever the engine does.
  static void ReportPauses(const std::string& what, const std::vector<double>& pauses) {
    const double longest = pauses.empty() ? 0 : *std::max_element(pauses.begin(), pauses.end());
    std::printf("%s: longest pause of the window's event loop %.0f ms (target < 50 ms)%s\n",
                what.c_str(), longest, longest < 50 ? "" : "  NOT MET");
  }

  static void Report(const std::string& what, const char* measure, double ratio, const char* target,
                     bool met, double ours, double theirs) {
    std::printf("%s: window %.3f s, quillmar-cli %.3f s\n", what.c_str(), ours, theirs);
    std::printf("%s: %s ratio %.2f (target %s) %s\n", what.c_str(), measure, ratio, target,
                met ? "ok" : "MISSED");
    std::fflush(stdout);
  }

  int repeats_;
  TTempDir work_{"quillmar-bench-window"};
  TTempDir config_{"quillmar-bench-window-config"};
  TVsftpdServer server_;
  TQuietBoxes boxes_;
};

}  // namespace

int main(int argc, char** argv) {
  if (const std::string reason = TVsftpdServer::SkipReason(); !reason.empty()) {
    std::printf("bench_ui_window: skipped (%s)\n", reason.c_str());
    return 0;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  quillmar::SetUpApplication(app);
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  try {
    TBench bench(repeats);
    bench.CompareCase();
    bench.TransferCase(true);
    bench.TransferCase(false);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_ui_window: %s\n", error.what());
    return 1;
  }
  return 0;
}
