// Times the file grid over a list of 100,000 entries: the fill after a comparison with every
// column fitted, a heading click (sort and fill) for several columns, and painting one full
// page of the shown grid into an image. Also, without a target, selecting every second row one
// by one as "Alle auswählen mit" does, and a page with that scattered selection.
// Prints one figure a line with its target; exits with 1 when a target is missed.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "sync/file_list.h"
#include "ui/application_setup.h"
#include "ui/file_grid.h"
#include "util/date_time.h"

namespace quillmar {
namespace {

constexpr int kEntries = 100'000;
constexpr int kRepeats = 5;

// Best time of `run` over `repeats` rounds, in milliseconds: wall time, and the thread's CPU
// time (which other load on the machine disturbs less); `reset` runs untimed before each, and
// pending events are handled inside the timing.
struct TTiming {
  double WallMs = 1e300;
  double CpuMs = 1e300;
};

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

TTiming BestMs(int repeats, const std::function<void()>& reset, const std::function<void()>& run) {
  TTiming best;
  for (int i = 0; i < repeats; ++i) {
    reset();
    QCoreApplication::processEvents();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = ThreadCpuMs();
    run();
    QCoreApplication::processEvents();
    best.CpuMs = std::min(best.CpuMs, ThreadCpuMs() - cpu_start);
    best.WallMs =
        std::min(best.WallMs,
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  return best;
}

// A web site's tree: a few hundred directories, names of varied length, both sides mostly,
// every action, a result text on some.
void FillList(TFileList& list) {
  const char* stems[] = {"index",           "bild",    "IMG_",     "style",   "skript",
                         "Preisliste_2024", "kontakt", "über_uns", "download"};
  const char* endings[] = {".html", ".jpg", ".png", ".css", ".js", ".pdf", ".php"};
  const TDateTime base = EncodeDate(2024, 1, 1);
  for (int i = 0; i < kEntries; ++i) {
    auto node = std::make_unique<TFileNode>();
    node->RelDir = "bereich_" + std::to_string(i % 23) + "/unter_" + std::to_string(i % 311) + "/";
    node->Name = std::string(stems[i % 9]) + std::to_string(i * 7919 % 100'003) + endings[i % 7];
    const bool local = i % 13 != 0;
    const bool remote = i % 17 != 0;
    const std::int64_t size = static_cast<std::int64_t>(i) * 104'729 % 50'000'000;
    if (local) {
      node->LocalSize = size;
      node->LocalDate = base + (i % 365) + (i % 86'400) / 86'400.0;
    }
    if (remote) {
      node->SetRemoteName(node->Name);
      node->RemoteSize = size + i % 3;
      node->RemoteDate = base + (i % 360) + (i % 1'440) / 1'440.0;
      node->HasTime = i % 29 != 0;
    }
    node->Action = static_cast<TFileAction>(i % kActionCount);
    if (i % 10 == 0)
      node->ResultText = i % 20 == 0 ? "OK" : "550 Permission denied.";
    list.Append(std::move(node));
  }
}

bool Report(const char* what, TTiming timing, double target) {
  const bool ok = target <= 0 || timing.WallMs < target;
  // Padded by characters, not bytes, so "Größe" lines up.
  const int pad = std::max(0, 40 - static_cast<int>(QString::fromUtf8(what).size()));
  std::printf("%s%*s %7.1f ms wall %7.1f ms cpu", what, pad, "", timing.WallMs, timing.CpuMs);
  if (target > 0)
    std::printf("  (target < %g ms) %s", target, ok ? "ok" : "MISSED");
  std::printf("\n");
  return ok;
}

}  // namespace
}  // namespace quillmar

int main(int argc, char** argv) {
  using namespace quillmar;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  SetUpApplication(app);

  TFileList list;
  FillList(list);
  TFileGrid grid(list);
  grid.resize(1000, 700);
  grid.show();
  QCoreApplication::processEvents();

  std::printf("bench_ui_grid: %d entries, offscreen, best of %d\n", kEntries, kRepeats);
  bool ok = Report("FillGrid(true) with column fitting",
                   BestMs(
                       kRepeats, [&] { grid.ClearGrid(); }, [&] { grid.FillGrid(true); }),
                   300);

  // Each click sorts a list that another column ordered just before.
  struct TClick {
    const char* What;
    int Column;
  };
  for (const TClick click :
       {TClick{"heading click: Dateiname (text)", 2}, TClick{"heading click: Größe lokal", 4},
        TClick{"heading click: Aktion", 7}, TClick{"heading click: Ergebnis (text)", 8}}) {
    const int other = click.Column == 3 ? 5 : 3;
    ok = Report(click.What,
                BestMs(
                    kRepeats, [&] { grid.HeadingClick(other); },
                    [&] { grid.HeadingClick(click.Column); }),
                200) &&
         ok;
  }
  const auto reverse = [&] { grid.HeadingClick(std::abs(grid.SortColumn())); };
  ok = Report("heading click: reverse",
              BestMs(
                  kRepeats, [] {}, reverse),
              200) &&
       ok;
  // The parts of a click by name: the list's own sort, and the fill that follows it.
  const auto by_date = [&] {
    list.SortKey = skLocalDate;
    list.Sort();
  };
  const auto by_name = [&] {
    list.SortKey = skPath;
    list.Sort();
  };
  Report("  of a click by name: the list's sort", BestMs(kRepeats, by_date, by_name), 0);
  Report("  of a click: FillGrid(false)",
         BestMs(
             kRepeats, [] {}, [&] { grid.FillGrid(false); }),
         0);

  QImage page(grid.size(), QImage::Format_ARGB32_Premultiplied);
  grid.scrollTo(grid.model()->index(kEntries / 2, 0));
  ok = Report("paint one page (grid with headings)",
              BestMs(
                  20, [] {}, [&] { grid.render(&page); }),
              16) &&
       ok;

  const TTiming select_ms = BestMs(
      3, [&] { grid.DeselectAllRows(); },
      [&] {
        for (int row = 0; row < kEntries; row += 2)
          grid.SetRowSelected(row, true);
      });
  Report("select every second row one by one", select_ms, 0);
  Report("paint one page, scattered selection",
         BestMs(
             20, [] {}, [&] { grid.render(&page); }),
         0);
  Report("SelectedRows of 50000",
         BestMs(
             5, [] {}, [&] { (void)grid.SelectedRows(); }),
         0);
  // "Nur Änderungen" with the scattered selection kept across the refill.
  ok =
      Report("filter \"Nur \u00C4nderungen\" on",
             BestMs(
                 kRepeats, [&] { grid.SetChangesOnly(false); }, [&] { grid.SetChangesOnly(true); }),
             100) &&
      ok;
  std::printf("  %d rows shown, %d hidden\n", grid.model()->rowCount(), grid.HiddenRowCount());
  ok =
      Report("filter \"Nur \u00C4nderungen\" off",
             BestMs(
                 kRepeats, [&] { grid.SetChangesOnly(true); }, [&] { grid.SetChangesOnly(false); }),
             100) &&
      ok;
  return ok ? 0 : 1;
}
