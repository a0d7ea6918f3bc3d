// Times the window's protocol pane and progress bar under the load of a long run: 100,000 log
// lines into a view that holds 450 to 500 of them, and 1,000,000 progress values. Both widgets
// are shown, so the immediate and the scheduled paints are part of the figures.
// Prints one figure a line with its target; exits with 1 when a target is missed.

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ui/application_setup.h"
#include "ui/log_view.h"
#include "ui/progress_bar.h"

namespace quillmar {
namespace {

constexpr int kLines = 100'000;
constexpr int kValues = 1'000'000;
constexpr int kRepeats = 3;

// Best wall time of `run` over kRepeats rounds, in seconds; pending events are handled inside
// the timing, so the paints that were only scheduled count too.
double BestSeconds(const std::function<void()>& reset, const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < kRepeats; ++i) {
    reset();
    QCoreApplication::processEvents();
    const auto start = std::chrono::steady_clock::now();
    run();
    QCoreApplication::processEvents();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Lines as a transfer writes them: commands, replies, file names, now and then a long one.
std::vector<std::pair<int, std::string>> MakeLines() {
  std::vector<std::pair<int, std::string>> lines;
  for (int i = 0; i < 1000; ++i) {
    const std::string name =
        "bilder/galerie_" + std::to_string(i % 37) + "/IMG_" + std::to_string(1000 + i) + ".jpg";
    switch (i % 5) {
      case 0:
        lines.emplace_back(1, "STOR " + name + "^M^J");
        break;
      case 1:
        lines.emplace_back(2, "150 Opening BINARY mode data connection for " + name + "^M^J");
        break;
      case 2:
        lines.emplace_back(2, "226 Transfer complete.^M^J");
        break;
      case 3:
        lines.emplace_back(4, "Pumpe " + name);
        break;
      default:
        lines.emplace_back(i % 50 == 4 ? 3 : 0,
                           std::string(static_cast<std::size_t>(40 + i % 160), 'x'));
        break;
    }
  }
  return lines;
}

bool Report(const char* what, double seconds, double target) {
  const bool ok = seconds < target;
  std::printf("%-38s %8.3f s (target < %g s) %s\n", what, seconds, target, ok ? "ok" : "MISSED");
  return ok;
}

}  // namespace
}  // namespace quillmar

int main(int argc, char** argv) {
  using namespace quillmar;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  SetUpApplication(app);

  TLogCtrl log;
  log.resize(560, 160);
  log.show();
  const auto lines = MakeLines();
  const double log_seconds = BestSeconds([&] { log.Clear(); },
                                         [&] {
                                           for (int i = 0; i < kLines; ++i) {
                                             const auto& line = lines[i % lines.size()];
                                             log.AddLine(line.first, line.second);
                                           }
                                         });

  TProgress bar;
  bar.resize(273, 21);
  bar.SetTextAlign(TTextAlign::abLeft);
  bar.show();
  const double bar_seconds = BestSeconds([&] { bar.SetProgress(0); },
                                         [&] {
                                           for (int i = 1; i <= kValues; ++i)
                                             bar.SetProgress(i % 101);
                                         });

  std::printf("bench_ui_controls: offscreen, best of %d\n", kRepeats);
  bool ok = Report("100000 log lines (500/450)", log_seconds, 1.0);
  ok = Report("1000000 progress values", bar_seconds, 0.5) && ok;
  return ok ? 0 : 1;
}
