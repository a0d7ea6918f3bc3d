// The main window against real servers (pyftpdlib and vsftpd): a comparison fills the grid and
// the statistics, actions change by buttons and keys, "&Start" and "Vollautomatik" carry them
// out, and "Abbruch" or closing the window ends a large transfer promptly while the window
// keeps handling its events.
#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "integration/sync_rig.h"
#include "settings/home_profile.h"
#include "support/ftp_servers.h"
#include "sync/engine.h"
#include "ui/about_dialog.h"
#include "ui/file_grid.h"
#include "ui/gui_test_support.h"
#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui/main_window_test_support.h"
#include "ui/progress_bar.h"
#include "ui/progress_box.h"
#include "ui/qt_text.h"
#include "ui/statistics_box.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using testing::TServerKind;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kLargeFile = 100 * 1024 * 1024;

// A server, a local root and a stored profile for both; the window is shown on demand.
class TWindowRig {
 public:
  TWindowRig(TServerKind kind, std::int64_t max_rate, bool passive) {
    server = testing::StartServer(kind, max_rate);
    const std::string home = server->remote_home() == "/" ? "" : server->remote_home();
    remote = server->root() / (home.empty() ? "site" : home.substr(1) + "/site");
    fs::create_directories(remote);
    testing::TSyncRig::GiveToServer(remote);
    THomeProfile profile("Site");
    profile.FtpServer = server->host_port();
    profile.UserName = server->user();
    profile.Password = server->password();
    profile.SavePassword = true;
    profile.PasvMode = passive;
    profile.LocalRoot = local.path().string() + "/";
    profile.RemoteRoot = home + "/site";
    // No clock comparison: the label then reads "L = R" whatever the server's clock says.
    profile.TestFilename = "";
    profile.Save();
  }

  void Show() {
    window = test::ShowMainWindow();
    ASSERT_NE(window->Profile(), nullptr);
  }

  int RowOf(const std::string& path) const {
    for (int row = 0; row < window->Grid->model()->rowCount(); ++row) {
      const TFileNode* node = window->Grid->NodeAt(row);
      if (node != nullptr && node->RelDir + node->Name == path)
        return row;
    }
    return -1;
  }

  void Select(const std::string& path) {
    window->Grid->DeselectAllRows();
    window->Grid->SetRowSelected(RowOf(path), true);
    QApplication::processEvents();
  }

  std::string ActionText(const std::string& path) const {
    return FromQt(window->Grid->CellText(RowOf(path), 7));
  }

  test::TWindowConfig config;
  std::unique_ptr<testing::TTestFtpServer> server;
  testing::TTempDir local{"quillmar-window-local"};
  fs::path remote;
  std::unique_ptr<TFrmMain> window;
};

// Three files: newer locally, only locally, only on the server.
void PlaceSmallSite(TWindowRig& rig) {
  using testing::PlaceFile;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  PlaceFile(rig.local.path() / "index.html", "<h1>neu</h1>", now - 3600);
  PlaceFile(rig.remote / "index.html", "<h1>alt</h1>", now - 3 * 86400);
  PlaceFile(rig.local.path() / "css" / "neu.css", "body {}", now - 3600);
  PlaceFile(rig.remote / "news.html", "vom Server", now - 7200);
  testing::TSyncRig::GiveTreeToServer(rig.remote);
}

class MainWindowServerTest : public ::testing::TestWithParam<TServerKind> {
 protected:
  void SetUp() override {
    if (const std::string reason = testing::ServerSkipReason(GetParam()); !reason.empty())
      GTEST_SKIP() << reason;
    rig = std::make_unique<TWindowRig>(GetParam(), 0, true);
    PlaceSmallSite(*rig);
    rig->Show();
  }

  std::unique_ptr<TWindowRig> rig;
};

TEST_P(MainWindowServerTest, ComparisonFillsGridStatisticsAndClockLabel) {
  TFrmMain& w = *rig->window;
  test::TRecordingMessageBox boxes;
  QTest::keyClick(&w, Qt::Key_F5);
  ASSERT_TRUE(test::WaitForOperation(w));
  EXPECT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
  ASSERT_EQ(w.Grid->model()->rowCount(), 3) << rig->server->LogText();
  EXPECT_EQ(rig->ActionText("index.html"), "Pumpen");
  EXPECT_EQ(rig->ActionText("css/neu.css"), "Pumpen");
  EXPECT_EQ(rig->ActionText("news.html"), "Saugen");
  EXPECT_EQ(w.LblTimeSlip->text(), QStringLiteral("L = R"));
  EXPECT_EQ(w.GrpStats->LblFiles->text(), QStringLiteral("3"));
  EXPECT_EQ(w.GrpStats->LblCount[faPump]->text(), QStringLiteral("2"));
  EXPECT_EQ(w.GrpStats->LblBytes[faPump]->text(), QStringLiteral("19 Bytes"));
  EXPECT_EQ(w.GrpStats->LblCount[faPump]->toolTip(), QStringLiteral("19 Bytes"));
  EXPECT_EQ(w.GrpStats->LblCount[faSuck]->text(), QStringLiteral("1"));
  EXPECT_EQ(w.GrpStats->LblFilesLocal->text(), QStringLiteral("2"));
  EXPECT_EQ(w.GrpStats->LblFilesRemote->text(), QStringLiteral("2"));
  EXPECT_EQ(w.GrpStats->LblFiles->toolTip(), QStringLiteral("Zu \u00FCbertragende Bytes: 29"));
  EXPECT_EQ(FromQt(w.windowTitle()), "Quillmar 1.1.4 - Site");
  EXPECT_EQ(w.Grid->SortColumn(), 1);
  EXPECT_TRUE(w.Grid->hasFocus());

  // Buttons and keys change actions under the validity rule; the statistics follow.
  rig->Select("news.html");
  w.BtnAction[faPump]->click();  // no local file to upload
  EXPECT_EQ(rig->ActionText("news.html"), "Saugen");
  w.BtnAction[faDelRemote]->click();
  EXPECT_EQ(rig->ActionText("news.html"), "L\u00F6schen Remote");
  rig->Select("css/neu.css");
  QTest::keyClick(w.Grid, Qt::Key_Minus, Qt::KeypadModifier);  // nothing to download
  EXPECT_EQ(rig->ActionText("css/neu.css"), "Pumpen");
  QTest::keyClick(w.Grid, Qt::Key_Space);
  EXPECT_EQ(w.Grid->NodeAt(rig->RowOf("css/neu.css"))->Action, faNoAction);
  EXPECT_EQ(w.GrpStats->LblCount[faPump]->text(), QStringLiteral("1"));
  EXPECT_EQ(w.GrpStats->LblCount[faDelRemote]->text(), QStringLiteral("1"));
  EXPECT_EQ(w.GrpStats->LblCount[faNoAction]->text(), QStringLiteral("1"));
  test::Screenshot(&w, QStringLiteral("main_window_after_comparison_") +
                           ToQt(testing::ServerKindName(GetParam())));
}

TEST_P(MainWindowServerTest, StartGivesEveryRowItsResult) {
  TFrmMain& w = *rig->window;
  test::TRecordingMessageBox boxes;
  w.ActCompare->trigger();
  ASSERT_TRUE(test::WaitForOperation(w));
  ASSERT_EQ(w.Grid->model()->rowCount(), 3) << rig->server->LogText();
  w.BtnGo->click();
  ASSERT_TRUE(test::WaitForOperation(w));
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Text, "\u00DCbertragung erfolgreich");
  EXPECT_EQ(boxes.Boxes[0].Caption, "Quillmar 1.1.4");
  for (int row = 0; row < 3; ++row)
    EXPECT_EQ(FromQt(w.Grid->CellText(row, 8)), "OK") << row;
  EXPECT_EQ(testing::FileText(rig->remote / "css" / "neu.css"), "body {}");
  EXPECT_EQ(testing::FileText(rig->remote / "index.html"), "<h1>neu</h1>");
  EXPECT_EQ(testing::FileText(rig->local.path() / "news.html"), "vom Server");
  EXPECT_EQ(FromQt(w.windowTitle()), "Quillmar 1.1.4 - Site");
  // The figures of the run stay until the next comparison.
  EXPECT_EQ(w.GrpProgress->LblBytesXferred->text(), QStringLiteral("29  /  29"));
  EXPECT_EQ(w.GrpProgress->LblFiles->text(), QStringLiteral("3 / 3 Dateien"));
  test::Screenshot(
      &w, QStringLiteral("main_window_after_run_") + ToQt(testing::ServerKindName(GetParam())));
  EXPECT_FALSE(w.Busy());
}

TEST_P(MainWindowServerTest, AutomagicEndsWithTheBeepAndNoBox) {
  TFrmMain& w = *rig->window;
  test::TRecordingMessageBox boxes;
  QTest::keyClick(&w, Qt::Key_F9);
  ASSERT_TRUE(test::WaitForOperation(w));
  EXPECT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
  EXPECT_EQ(w.BeepCount(), 1);
  EXPECT_EQ(testing::FileText(rig->remote / "css" / "neu.css"), "body {}");
  EXPECT_EQ(testing::FileText(rig->local.path() / "news.html"), "vom Server");
}

INSTANTIATE_TEST_SUITE_P(Servers, MainWindowServerTest,
                         ::testing::Values(TServerKind::Pyftpd, TServerKind::Vsftpd),
                         [](const auto& info) { return testing::ServerKindName(info.param); });

// An empty local root with "Zusätzliche Remote-Dateien löschen" on proposes deleting the whole
// site: "Vollautomatik" stops with the box and leaves the proposals for review; "&Start" then
// carries them out.
TEST(MainWindowDeletionGuardTest, AutomagicStopsBeforeWipingTheSiteAndStartCarriesItOut) {
  if (const std::string reason = testing::ServerSkipReason(TServerKind::Pyftpd); !reason.empty())
    GTEST_SKIP() << reason;
  TWindowRig rig(TServerKind::Pyftpd, 0, true);
  const std::int64_t yesterday = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count() -
                                 86400;
  for (int i = 0; i < 20; ++i)
    testing::PlaceFile(rig.remote / ("page" + std::to_string(i) + ".html"), "p", yesterday);
  {
    THomeProfile profile("Site");
    profile.DeleteRemote = true;
    profile.Save();
  }
  rig.Show();
  TFrmMain& w = *rig.window;
  const auto remote_files = [&] {
    return std::distance(fs::directory_iterator(rig.remote), fs::directory_iterator());
  };
  test::TRecordingMessageBox boxes;

  QTest::keyClick(&w, Qt::Key_F9);
  ASSERT_TRUE(test::WaitForOperation(w));

  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_NE(boxes.Boxes[0].Text.find("20 von 20 Dateien auf dem Server l\u00F6schen"),
            std::string::npos)
      << boxes.Boxes[0].Text;
  EXPECT_NE(boxes.Boxes[0].Text.find("\u201EStart\u201C"), std::string::npos);
  EXPECT_EQ(w.Grid->model()->rowCount(), 20);
  EXPECT_EQ(rig.ActionText("page7.html"), "L\u00F6schen Remote");
  EXPECT_EQ(remote_files(), 20);
  EXPECT_EQ(w.BeepCount(), 0);

  // After the guard stopped the automatic run, "&Start" asks before it deletes.
  boxes.Answer = kIdYes;
  w.BtnGo->click();
  ASSERT_TRUE(test::WaitForOperation(w));

  ASSERT_EQ(boxes.Boxes.size(), 3u);
  EXPECT_EQ(boxes.Boxes[1].Text, "Es werden 20 Dateien auf dem Server gel\u00F6scht. Fortfahren?");
  EXPECT_EQ(boxes.Boxes[2].Text, "\u00DCbertragung erfolgreich");
  EXPECT_EQ(remote_files(), 0);
  EXPECT_FALSE(w.Busy());
}

// The engine asks its questions from its own thread and waits: the window shows them on its
// thread and keeps handling events until the answer is given.
TEST(MainWindowQuestionTest, PasswordAndBoxAreAnsweredOnTheWindowThreadWhileTheEngineWaits) {
  if (const std::string reason = testing::ServerSkipReason(TServerKind::Pyftpd); !reason.empty())
    GTEST_SKIP() << reason;
  TWindowRig rig(TServerKind::Pyftpd, 0, true);
  {
    THomeProfile profile("Site");
    profile.Password = "";
    profile.SavePassword = false;
    profile.Save();
  }
  PlaceSmallSite(rig);
  rig.Show();
  TFrmMain& w = *rig.window;
  std::vector<bool> asked_on_window_thread;
  bool engine_waited = true;
  const auto on_window_thread = [] {
    return QThread::currentThread() == QApplication::instance()->thread();
  };
  w.PasswordDialog = [&](const std::string& profile_name) {
    EXPECT_EQ(profile_name, "Site");
    asked_on_window_thread.push_back(on_window_thread());
    // Events go on meanwhile, and the operation waits for the answer.
    QTest::qWait(200);
    engine_waited = engine_waited && w.Busy() && w.Grid->model()->rowCount() == 0;
    return rig.server->password();
  };
  test::TRecordingMessageBox boxes;
  boxes.OnShow = [&](const test::TRecordingMessageBox::TBox&) {
    asked_on_window_thread.push_back(on_window_thread());
    engine_waited = engine_waited && w.Busy();
  };

  w.ActCompare->trigger();
  ASSERT_TRUE(test::WaitForOperation(w));
  ASSERT_EQ(w.Grid->model()->rowCount(), 3) << rig.server->LogText();
  w.BtnGo->click();
  ASSERT_TRUE(test::WaitForOperation(w));

  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Text, "\u00DCbertragung erfolgreich");
  EXPECT_EQ(asked_on_window_thread, (std::vector<bool>{true, true}));
  EXPECT_TRUE(engine_waited);
  EXPECT_EQ(testing::FileText(rig.remote / "index.html"), "<h1>neu</h1>");
}

// --- A large transfer, cancelled -----------------------------------------------------------

struct TLargeCase {
  TServerKind Kind;
  bool Passive;
  bool Upload;
};

std::string CaseName(const ::testing::TestParamInfo<TLargeCase>& info) {
  return testing::ServerKindName(info.param.Kind) + (info.param.Passive ? "Passive" : "Active") +
         (info.param.Upload ? "Upload" : "Download");
}

// Watches an operation: counts its own ticks while the operation is under way and acts once it
// has been for half a second.
class TRunWatch {
 public:
  TRunWatch(std::function<bool()> under_way, std::function<void()> act)
      : under_way_(std::move(under_way)), act_(std::move(act)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start(10);
  }

  // The big file of a run is on its way.
  static std::function<bool()> Transferring(TFrmMain& window) {
    return [&window] { return window.Busy() && window.GrpProgress->PrgCurrent->Progress() >= 1; };
  }

  int TicksWhileTransferring = 0;
  // The longest time between two ticks while the operation was under way, before the test
  // acted: how long the window's event loop was held up at worst.
  std::chrono::milliseconds LongestGap{0};
  Clock::time_point ActedAt{};
  bool Acted = false;

 private:
  void Tick() {
    if (Acted || !under_way_())
      return;
    const auto now = Clock::now();
    if (TicksWhileTransferring++ == 0)
      started_ = now;
    else
      LongestGap =
          std::max(LongestGap, std::chrono::duration_cast<std::chrono::milliseconds>(now - last_));
    last_ = now;
    if (Clock::now() - started_ < std::chrono::milliseconds(500))
      return;
    Acted = true;
    ActedAt = Clock::now();
    act_();
  }

  std::function<bool()> under_way_;
  std::function<void()> act_;
  QTimer timer_;
  Clock::time_point started_{};
  Clock::time_point last_{};
};

// The event loop of a window whose engine works on its own thread answers at once; the 10 ms
// timer is late by scheduling only. The figure is printed; bench_ui_window holds it to 50 ms on
// a quiet machine. The bound here only catches a window that waits on the engine, and leaves
// room for a machine loaded with the other tests and the sanitizers.
void ExpectLiveEventLoop(const TRunWatch& watch, const char* during) {
  std::printf("Longest pause of the event loop during %s: %lld ms\n", during,
              static_cast<long long>(watch.LongestGap.count()));
  EXPECT_GE(watch.TicksWhileTransferring, 20);
  EXPECT_LT(watch.LongestGap, std::chrono::milliseconds(400));
}

bool HasTemporaryFile(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename().string().find(".quillmar-") != std::string::npos)
      return true;
  }
  return false;
}

class MainWindowCancelTest : public ::testing::TestWithParam<TLargeCase> {
 protected:
  void SetUp() override {
    const TLargeCase& c = GetParam();
    if (const std::string reason = testing::ServerSkipReason(c.Kind); !reason.empty())
      GTEST_SKIP() << reason;
    // Slow enough that the transfer is still under way when the test acts.
    rig = std::make_unique<TWindowRig>(c.Kind, 8 * 1024 * 1024, c.Passive);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // The side that sends holds the big file; the other side an older small one, which a
    // failed download must leave as it was.
    const fs::path big = (c.Upload ? rig->local.path() : rig->remote) / "film.bin";
    const fs::path old = (c.Upload ? rig->remote : rig->local.path()) / "film.bin";
    testing::PlaceFile(big, "", now - 3600);
    fs::resize_file(big, kLargeFile);
    testing::PlaceFile(old, "alte Fassung", now - 5 * 86400);
    testing::TSyncRig::GiveTreeToServer(rig->remote);
    rig->Show();
    test::TRecordingMessageBox boxes;
    rig->window->ActCompare->trigger();
    ASSERT_TRUE(test::WaitForOperation(*rig->window));
    ASSERT_EQ(rig->window->Grid->model()->rowCount(), 1) << rig->server->LogText();
    ASSERT_EQ(rig->ActionText("film.bin"), c.Upload ? "Pumpen" : "Saugen");
  }

  void ExpectNothingLeftBehind() {
    EXPECT_FALSE(HasTemporaryFile(rig->local.path()));
    EXPECT_FALSE(HasTemporaryFile(rig->remote));
    if (!GetParam().Upload) {
      EXPECT_EQ(testing::FileText(rig->local.path() / "film.bin"), "alte Fassung");
    }
  }

  std::unique_ptr<TWindowRig> rig;
};

TEST_P(MainWindowCancelTest, AbbruchEndsTheTransferWithinASecond) {
  TFrmMain& w = *rig->window;
  test::TRecordingMessageBox boxes;
  bool cancel_had_focus = false;
  bool info_beside_the_run = false;
  QString title_during_run, bytes_during_run;
  TRunWatch watch(TRunWatch::Transferring(w), [&] {
    cancel_had_focus = w.GrpProgress->BtnCancelTransfer->hasFocus();
    // "&Info ..." opens beside the run: a modal loop inside the socket wait would hold the
    // transfer (and this test) until the dialog closed.
    w.MnuInfo->trigger();
    const TFrmAbout* about = w.findChild<TFrmAbout*>();
    info_beside_the_run =
        about != nullptr && about->isVisible() && QApplication::activeModalWidget() == nullptr;
    title_during_run = w.windowTitle();
    bytes_during_run = w.GrpProgress->LblBytesXferred->text();
    // A second start, a comparison and a heading click meanwhile are refused.
    QTest::keyClick(&w, Qt::Key_F5);
    w.ActStart->trigger();
    w.Grid->HeadingClick(2);
    w.GrpProgress->BtnCancelTransfer->click();
  });
  w.BtnGo->click();
  ASSERT_TRUE(test::WaitForOperation(w));
  const auto ended = Clock::now();
  ASSERT_TRUE(watch.Acted) << "the transfer ended before the test could act";
  EXPECT_LT(ended - watch.ActedAt, std::chrono::seconds(1));
  ExpectLiveEventLoop(watch, "a transfer");
  EXPECT_TRUE(cancel_had_focus);
  EXPECT_TRUE(info_beside_the_run);
  EXPECT_TRUE(title_during_run.endsWith(QStringLiteral(" % Quillmar"))) << FromQt(title_during_run);
  EXPECT_TRUE(bytes_during_run.endsWith(QStringLiteral("  /  104,857,600")) ||
              bytes_during_run.endsWith(QStringLiteral("  /  104.857.600")))
      << FromQt(bytes_during_run);
  EXPECT_EQ(FromQt(w.windowTitle()), "Quillmar 1.1.4 - Site");
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_NE(boxes.Boxes[0].Text.find("\u00DCbertragung durch Benutzer abgebrochen."),
            std::string::npos);
  // A cancel is no error: the row says so, and the bars show what really moved.
  EXPECT_EQ(w.Grid->CellText(0, 8), QStringLiteral("Abgebrochen"));
  EXPECT_EQ(boxes.Boxes[0].Text, "\u00DCbertragung durch Benutzer abgebrochen.");
  EXPECT_LT(w.GrpProgress->PrgAll->Progress(), 100);
  test::Screenshot(&w, QStringLiteral("main_window_after_cancel"));
  EXPECT_EQ(w.Grid->SortColumn(), 1);
  ExpectNothingLeftBehind();
}

TEST_P(MainWindowCancelTest, ClosingTheWindowWhileBusyCancelsAndClosesAfterwards) {
  TFrmMain& w = *rig->window;
  test::TRecordingMessageBox boxes;
  bool close_refused = false;
  TRunWatch watch(TRunWatch::Transferring(w), [&] { close_refused = !w.close(); });
  w.BtnGo->click();
  ASSERT_TRUE(test::WaitForOperation(w));
  ASSERT_TRUE(watch.Acted);
  EXPECT_TRUE(close_refused);
  EXPECT_LT(Clock::now() - watch.ActedAt, std::chrono::seconds(1));
  // The closing message is not shown as a box: the user asked the window to go.
  EXPECT_TRUE(boxes.Boxes.empty());
  for (int i = 0; i < 200 && w.isVisible(); ++i)
    QTest::qWait(10);
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(rig->config.HasLine("Last Profile=Site"));
  ExpectNothingLeftBehind();
}

// A listing that the server sends slowly: "Abbruch" ends the comparison at once, without a box,
// with an empty grid and the statistics at "---". The button has the focus during the
// operation, so the space bar presses it as well as the mouse does.
class MainWindowListingCancelTest : public ::testing::TestWithParam<bool> {};

TEST_P(MainWindowListingCancelTest, AbbruchEndsASlowListing) {
  if (const std::string reason = testing::ServerSkipReason(TServerKind::Pyftpd); !reason.empty())
    GTEST_SKIP() << reason;
  const bool by_key = GetParam();
  TWindowRig rig(TServerKind::Pyftpd, 20000, true);
  for (int i = 0; i < 3000; ++i)
    testing::PlaceFile(rig.remote / ("seite" + std::to_string(i) + ".html"), "x", 1700000000);
  rig.Show();
  TFrmMain& w = *rig.window;
  test::TRecordingMessageBox boxes;
  TRunWatch watch([&w] { return w.Busy(); },
                  [&w, by_key] {
                    QPushButton* cancel = w.GrpProgress->BtnCancelTransfer;
                    if (!by_key) {
                      cancel->click();
                      return;
                    }
                    ASSERT_EQ(QApplication::focusWidget(), cancel);
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
                  });
  w.ActCompare->trigger();
  ASSERT_TRUE(test::WaitForOperation(w));
  ASSERT_TRUE(watch.Acted) << "the listing ended before the test could act";
  EXPECT_LT(Clock::now() - watch.ActedAt, std::chrono::seconds(1));
  ExpectLiveEventLoop(watch, "a listing");
  EXPECT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
  EXPECT_EQ(w.Grid->model()->rowCount(), 0);
  EXPECT_EQ(w.GrpStats->LblFiles->text(), QStringLiteral("---"));
  EXPECT_FALSE(w.Busy());
  bool logged = false;
  for (int line = 0; line < w.Log->LineCount(); ++line)
    logged |= w.Log->LineText(line) == "ABBRUCH ANGEFORDERT";
  EXPECT_TRUE(logged);
}

INSTANTIATE_TEST_SUITE_P(Ways, MainWindowListingCancelTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Key" : "Button"; });

std::vector<TLargeCase> LargeCases() {
  std::vector<TLargeCase> cases;
  for (TServerKind kind : {TServerKind::Pyftpd, TServerKind::Vsftpd})
    for (bool passive : {true, false})
      for (bool upload : {true, false})
        cases.push_back({kind, passive, upload});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Transfers, MainWindowCancelTest, ::testing::ValuesIn(LargeCases()),
                         CaseName);

}  // namespace
}  // namespace quillmar
