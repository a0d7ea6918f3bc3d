/*
 * Builds the main window: a top panel for profiles and roots, a draggable splitter, the file grid
 * with its filter bar and selection line, and a bottom panel with action buttons, statistics,
 * progress, start buttons and the log. The window owns the sync engine, which runs operations on
 * an engine thread reporting through a bridge object; Busy combines both states. On the first
 * show, FormShow loads the last profile, the stored placement and the settings; FormHide stores
 * them on close, while a close during an operation cancels it and waits. The placement methods
 * hand the stored settings the window's normal geometry and state.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "settings/global_keys.h"
#include "settings/global_settings.h"
#include "settings/home_profile.h"
#include "settings/program_paths.h"
#include "sync/engine.h"
#include "ui/engine_thread.h"
#include "ui/file_grid.h"
#include "ui/log_view.h"
#include "ui/panel_splitter.h"
#include "ui/pictures.h"
#include "ui/progress_box.h"
#include "ui/qt_text.h"
#include "ui/statistics_box.h"
#include "ui/window_bridge.h"
#include "util/collation.h"
#include "util/message_box.h"

namespace quillmar {
namespace {

// The first size, before a placement is stored: wider than the classic 822 x 729 so that the
// protocol pane beside the progress box shows whole lines; a smaller screen shrinks it.
constexpr int kFirstWidth = 1060;
constexpr int kFirstHeight = 760;
constexpr int kDesignTopPanelHeight = 65;
// kBottomPanelHeight is the least height of the bottom panel, even when its layout asks for less.
constexpr int kBottomPanelHeight = 205;
constexpr int kActionButtonWidth = 121;

QLabel* NewCaptionLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

// A value label of the top panel: stretches to the room it gets and never widens the window.
QLabel* NewPathLabel(QWidget* parent, const char* name) {
  QLabel* label = NewValueLabel(parent, Qt::AlignLeft | Qt::AlignVCenter);
  label->setObjectName(QString::fromLatin1(name));
  label->setText(QString());
  label->setMinimumWidth(1);
  // With the Ignored policy the label's size hint does not count, so a long path is cut at the
  // label's edge instead of widening the window.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  return label;
}

}  // namespace

QString HelpFilePath() {
  const QString beside = ToQt(ProgramDir()) + QStringLiteral("Quillmar.htm");
  // An installed program finds its page among the installation's documents.
  const QString installed =
      ToQt(ProgramDir()) + QStringLiteral("../share/doc/quillmar/Quillmar.htm");
  // The page beside the program wins whenever it exists. The installed one is taken only when it
  // exists and that one does not; otherwise the beside path is returned, and FormShow tests it
  // before enabling the help menu.
  if (!QFileInfo(beside).isFile() && QFileInfo(installed).isFile())
    return QFileInfo(installed).canonicalFilePath();
  return beside;
}

TFrmMain::TFrmMain(QWidget* parent)
    : QMainWindow(parent), engine_(std::make_unique<TSyncEngine>(*this)) {
  setObjectName(QStringLiteral("FrmMain"));
  bridge_ = new TWindowBridge(this);
  // The bridge must exist before the thread, which takes it by reference.
  engine_thread_ = std::make_unique<TEngineThread>(*bridge_);
  setWindowTitle(ToQt(kProgramCaption));
  setWindowIcon(ProgramIcon());
  QSize first(kFirstWidth, kFirstHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The size is the client's: the frame and the title bar come on top and must fit too.
    const QRect area = screen->availableGeometry();
    // Title and frame sizes are the style's metrics plus 8 pixels each. E.g. a 1366 x 728 area
    // with title 30 and frame 10 gives 1060 x 688, placed 148 pixels from the left and at the top.
    const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8;
    const int frame = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 8;
    first = first.boundedTo(QSize(area.width() - frame, area.height() - title - frame));
    move(area.x() + std::max(0, (area.width() - first.width() - frame) / 2),
         area.y() + std::max(0, (area.height() - first.height() - title - frame) / 2));
  }
  resize(first);

  auto* client = new QWidget(this);
  auto* column = new QVBoxLayout(client);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  CreateTopPanel(client);
  // The splitter resizes PnlTop, so the top panel is created first.
  Splitter1 = new TPanelSplitter(PnlTop, client);
  Splitter1->MinPanelHeight = kTopPanelMinHeight;
  QWidget* grid_bar = CreateGridBar(client);
  Grid = new TFileGrid(engine_->FileList, client);
  Grid->setObjectName(QStringLiteral("Grid"));
  // The grid asks the window, through Busy, whether an operation runs.
  Grid->IsBusy = [this] { return Busy(); };
  LblSelection = new QLabel(client);
  LblSelection->setObjectName(QStringLiteral("LblSelection"));
  LblSelection->setContentsMargins(6, 2, 6, 2);
  CreateBottomPanel(client);
  // Dragging the top panel down leaves the grid some rows above the bottom panel, whose height
  // its content sets.
  Splitter1->MinRemaining = PnlBottom->minimumHeight() + 60;
  column->addWidget(PnlTop);
  column->addWidget(Splitter1);
  column->addWidget(grid_bar);
  column->addWidget(Grid, 1);
  column->addWidget(LblSelection);
  column->addWidget(PnlBottom);
  setCentralWidget(client);

  // The actions, menus and button bindings use the widgets built above; the tab order needs all of
  // them, Log included, so it comes last.
  CreateActions();
  CreateMenus();
  BindButtons();
  SetTabOrder();

  engine_->LogDirectory = ConfigDir();
  // The engine gets the default locale's group separator for the texts it formats.
  engine_->ThousandsSeparator = FromQt(QLocale().groupSeparator());
  OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  // Both run once here so the selection line and the commands are right before the first show.
  UpdateSelectionLine();
  UpdateCommandStates();
}

TFrmMain::~TFrmMain() {
  // An operation still under way (the window went without closing) is cancelled; its questions
  // get no answer and its events are dropped, so that it ends without the window.
  if (engine_thread_->Running())
    engine_->Cancel();
  // Join returns when the thread has ended; only then may the grid and the engine go.
  bridge_->Close();
  engine_thread_->Join();
  // The grid is bound to the engine's file list: it goes first.
  delete Grid;
  Grid = nullptr;
  engine_.reset();
}

THomeProfile* TFrmMain::Profile() const {
  return engine_->Profile();
}

bool TFrmMain::Busy() const {
  // While the engine's thread runs, its own state is not read here.
  return engine_thread_->Running() || engine_->Busy();
}

int TFrmMain::TopPanelHeight() const {
  return PnlTop->height();
}

void TFrmMain::CreateTopPanel(QWidget* parent) {
  PnlTop = new QWidget(parent);
  PnlTop->setObjectName(QStringLiteral("PnlTop"));
  // The height is fixed; the splitter changes it later, and FormShow applies the stored height
  // through it.
  PnlTop->setFixedHeight(kDesignTopPanelHeight);
  auto* row = new QHBoxLayout(PnlTop);
  row->setContentsMargins(8, 4, 4, 4);
  row->setSpacing(8);

  Image1 = new QLabel(PnlTop);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(ProgramPixmap(32));
  Image1->setFixedSize(32, 32);
  Image1->setCursor(Qt::PointingHandCursor);
  Image1->setToolTip(QStringLiteral("Info"));
  // Image1, LstProfiles and LblLocalRoot send their clicks and keys through eventFilter.
  Image1->installEventFilter(this);
  row->addWidget(Image1, 0, Qt::AlignTop);

  LstProfiles = new QListWidget(PnlTop);
  LstProfiles->setObjectName(QStringLiteral("LstProfiles"));
  LstProfiles->setFixedWidth(229);
  LstProfiles->setSelectionMode(QAbstractItemView::SingleSelection);
  LstProfiles->setContextMenuPolicy(Qt::CustomContextMenu);
  LstProfiles->installEventFilter(this);
  row->addWidget(LstProfiles);

  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(4);
  BtnNewProfile = new QPushButton(QStringLiteral("&Neu..."), PnlTop);
  BtnNewProfile->setObjectName(QStringLiteral("BtnNewProfile"));
  BtnEditProfile = new QPushButton(QStringLiteral("B&earbeiten..."), PnlTop);
  BtnEditProfile->setObjectName(QStringLiteral("BtnEditProfile"));
  buttons->addWidget(BtnNewProfile);
  buttons->addWidget(BtnEditProfile);
  buttons->addStretch(1);
  row->addLayout(buttons);

  auto* labels = new QGridLayout;
  labels->setHorizontalSpacing(8);
  labels->setVerticalSpacing(2);
  LblLocalRoot = NewPathLabel(PnlTop, "LblLocalRoot");
  LblLocalRoot->setCursor(Qt::PointingHandCursor);
  LblLocalRoot->installEventFilter(this);
  LblRemoteRoot = NewPathLabel(PnlTop, "LblRemoteRoot");
  LblFtp = NewPathLabel(PnlTop, "LblFtp");
  labels->addWidget(NewCaptionLabel(QStringLiteral("Lokal"), PnlTop), 0, 0);
  labels->addWidget(LblLocalRoot, 0, 1);
  labels->addWidget(NewCaptionLabel(QStringLiteral("Remote"), PnlTop), 1, 0);
  labels->addWidget(LblRemoteRoot, 1, 1);
  LblProtocol = NewCaptionLabel(QStringLiteral("Server"), PnlTop);
  LblProtocol->setObjectName(QStringLiteral("LblProtocol"));
  labels->addWidget(LblProtocol, 2, 0);
  labels->addWidget(LblFtp, 2, 1);
  labels->setColumnStretch(1, 1);
  // Stretching the empty fourth row keeps the three label rows together at the top.
  labels->setRowStretch(3, 1);
  row->addLayout(labels, 1);

  auto* compare = new QVBoxLayout;
  compare->setSpacing(4);
  BtnGetDir = new QPushButton(QStringLiteral("&Vergleich"), PnlTop);
  BtnGetDir->setObjectName(QStringLiteral("BtnGetDir"));
  LblTimeSlip = new QLabel(QStringLiteral("(Zeitversatz)"), PnlTop);
  LblTimeSlip->setObjectName(QStringLiteral("LblTimeSlip"));
  LblTimeSlip->setToolTip(QStringLiteral("Differenz Lokal- und Remote-Uhrzeit"));
  LblTimeSlip->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  compare->addWidget(BtnGetDir);
  compare->addWidget(LblTimeSlip);
  compare->addStretch(1);
  row->addLayout(compare);
}

QWidget* TFrmMain::CreateGridBar(QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setObjectName(QStringLiteral("PnlGridBar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(6, 2, 6, 2);
  ChkChangesOnly = new QCheckBox(ToQt("Nur \u00C4nderungen"), bar);
  ChkChangesOnly->setObjectName(QStringLiteral("ChkChangesOnly"));
  ChkChangesOnly->setToolTip(ToQt("Zeigt nur die Dateien mit einer Aktion [Strg+H]"));
  row->addWidget(ChkChangesOnly);
  row->addStretch(1);
  return bar;
}

void TFrmMain::SetTabOrder() {
  // Reading order: the top panel left to right, the grid, then the bottom panel.
  QWidget* chain[] = {LstProfiles,
                      BtnNewProfile,
                      BtnEditProfile,
                      BtnGetDir,
                      ChkChangesOnly,
                      Grid,
                      BtnAction[faPump],
                      BtnAction[faSuck],
                      BtnAction[faDelLocal],
                      BtnAction[faDelRemote],
                      BtnAction[faTimeSync],
                      BtnAction[faNoAction],
                      GrpProgress->BtnCancelTransfer,
                      BtnGo,
                      BtnPumpOnly,
                      BtnSuckOnly,
                      Log};
  // Each widget is chained to the one before it, so this must run after every listed widget
  // exists.
  for (std::size_t i = 1; i < std::size(chain); ++i)
    setTabOrder(chain[i - 1], chain[i]);
}

void TFrmMain::CreateBottomPanel(QWidget* parent) {
  PnlBottom = new QWidget(parent);
  PnlBottom->setObjectName(QStringLiteral("PnlBottom"));
  auto* column = new QVBoxLayout(PnlBottom);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(4);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(2);
  auto* caption = new QLabel(QStringLiteral("Aktion"), PnlBottom);
  // The caption is fixed to its text width plus 6 pixels, leaving all spare room to the stretch at
  // the end.
  caption->setFixedWidth(caption->sizeHint().width() + 6);
  actions->addWidget(caption);
  // BtnAction is indexed by the action constant, so the tab order and the bindings find each
  // button by its action.
  for (int action : {faPump, faSuck, faDelLocal, faDelRemote, faTimeSync, faNoAction}) {
    auto* button = new QToolButton(PnlBottom);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFixedWidth(kActionButtonWidth);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    BtnAction[action] = button;
    actions->addWidget(button);
  }
  actions->addStretch(1);
  column->addLayout(actions);

  auto* boxes = new QHBoxLayout;
  boxes->setSpacing(6);
  GrpStats = new TStatisticsBox(PnlBottom);
  GrpStats->setMinimumWidth(253);
  GrpStats->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  GrpProgress = new TProgressBox(PnlBottom);
  GrpProgress->setFixedWidth(293);
  boxes->addWidget(GrpStats);
  boxes->addWidget(GrpProgress);

  auto* start = new QVBoxLayout;
  start->setSpacing(4);
  start->setContentsMargins(0, 6, 0, 0);
  BtnGo = new QPushButton(QStringLiteral("&Start"), PnlBottom);
  BtnGo->setObjectName(QStringLiteral("BtnGo"));
  BtnPumpOnly = new QPushButton(QStringLiteral("Nur Pumpen"), PnlBottom);
  BtnPumpOnly->setObjectName(QStringLiteral("BtnPumpOnly"));
  BtnSuckOnly = new QPushButton(QStringLiteral("Nur Saugen"), PnlBottom);
  BtnSuckOnly->setObjectName(QStringLiteral("BtnSuckOnly"));
  for (QPushButton* button : {BtnGo, BtnPumpOnly, BtnSuckOnly})
    start->addWidget(button);
  start->addStretch(1);
  boxes->addLayout(start);

  Log = new TLogCtrl(PnlBottom);
  Log->setObjectName(QStringLiteral("Log"));
  // With MaxLines equal to MinLines, each line beyond 5000 cuts just one at the front, so the log
  // keeps exactly its last 5000 lines.
  Log->MaxLines = 5000;
  Log->MinLines = 5000;
  Log->setMinimumWidth(120);
  boxes->addWidget(Log, 1);
  column->addLayout(boxes, 1);

  // As tall as its content asks. On a low screen the list of transfers gives way, down to one
  // row, rather than the window growing past the screen; the panel never grows beyond that.
  PnlBottom->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  // The minimum is the larger of 205 pixels and what the layout needs.
  PnlBottom->setMinimumHeight(std::max(kBottomPanelHeight, column->minimumSize().height()));
}

void TFrmMain::showEvent(QShowEvent* event) {
  // shown_ makes FormShow run on the first show only; later show events skip it.
  if (!shown_) {
    shown_ = true;
    try {
      // An error while loading is reported, and the window still shows.
      FormShow();
    } catch (const std::exception& error) {
      MsgBox(error.what(), kMbIconExclamation);
    }
  }
  QMainWindow::showEvent(event);
}

void TFrmMain::FormShow() {
  engine_->ResetProgress();
  engine_->ClearStatistics();
  Log->Clear();
  quillmar::SetApplicationTitle(kProgramCaption);

  help_file_ = HelpFilePath();
  // The help menu is enabled only when the path HelpFilePath chose names an existing file.
  MnuHelp->setEnabled(QFileInfo(help_file_).isFile());

  FillProfileList();
  std::unique_ptr<THomeProfile> profile;
  if (LstProfiles->count() > 0) {
    const std::string last = ProgramIni().ReadSpecString(kSpecLastProfile);
    // Without a row matching the stored name (compared with SameText), the first row is selected;
    // with no rows, MakeCurrent gets null.
    int row = 0;
    for (int i = 0; i < LstProfiles->count(); ++i) {
      if (SameText(FromQt(LstProfiles->item(i)->text()), last)) {
        row = i;
        break;
      }
    }
    SelectProfileRow(row);
    profile = THomeProfile::Create(FromQt(LstProfiles->item(row)->text()));
  }
  MakeCurrent(std::move(profile));

  // ReadFormPlacement gets the work area's width and height from the window's screen, or from the
  // primary screen when the window has none yet.
  if (QScreen* screen =
          this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    ProgramIni().ReadFormPlacement(kSpecMainFormSize, *this, area.width(), area.height());
  }
  Splitter1->SetPanelHeight(ProgramIni().ReadSpecInteger(kSpecTopPanelHeight));

  ActFileLog->setChecked(ProgramIni().ReadSpecBool(kSpecFileLog));
  ActLogLocalDirs->setChecked(ProgramIni().ReadSpecBool(kSpecLogLocalDirs));
  // The engine takes its flags from the checked actions, so engine and menu start in agreement.
  engine_->FileLog = ActFileLog->isChecked();
  engine_->LogLocalDirs = ActLogLocalDirs->isChecked();
  engine_->DeleteLimits = ReadDeleteLimits(ProgramIni());

  // The grid is cleared and the command states updated once the profile and settings are in place.
  Grid->ClearGrid();
  UpdateCommandStates();
}

void TFrmMain::FormHide() {
  // hidden_ keeps the settings from being written again when a close is processed a second time.
  if (hidden_)
    return;
  hidden_ = true;
  try {
    ProgramIni().WriteFormPlacement(kSpecMainFormSize, *this);
    ProgramIni().WriteSpecString(kSpecLastProfile, Profile() != nullptr ? Profile()->Name : "");
    ProgramIni().WriteSpecInteger(kSpecTopPanelHeight, TopPanelHeight());
  } catch (const std::exception& error) {
    MsgBox(error.what(), kMbIconExclamation);
  }
}

void TFrmMain::closeEvent(QCloseEvent* event) {
  if (Busy()) {
    // The operation ends first; the window closes when its thread has ended.
    event->ignore();
    // close_pending_ makes further close requests during the cancel merely ignored, not cancelled
    // again.
    if (!close_pending_) {
      close_pending_ = true;
      engine_->Cancel();
      // A question of the operation that is open now gets its refusing answer.
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
        dialog->reject();
    }
    return;
  }
  FormHide();
  event->accept();
}

// Only the widgets this filter was installed on reach it; every unhandled event passes to the base
// class.
bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == LstProfiles && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Insert and Delete without modifiers are consumed even when the action is disabled, so the
    // list does not handle them as well.
    if (key->key() == Qt::Key_Insert && key->modifiers() == Qt::NoModifier) {
      if (ActProfileNew->isEnabled())
        ActProfileNew->trigger();
      return true;
    }
    if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
      if (ActProfileDelete->isEnabled())
        ActProfileDelete->trigger();
      return true;
    }
  }
  // The release, not the press, counts as the click on the picture and on the local root label.
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (watched == Image1) {
      ShowAbout();
      return true;
    }
    if (watched == LblLocalRoot) {
      LblLocalRootClick();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// --- Placement ---------------------------------------------------------------------------

int TFrmMain::PlacementLeft() const {
  // normalGeometry is the restored size of a maximised window, so a maximised close still stores
  // the normal placement; when it is invalid, the current geometry is used.
  return normalGeometry().isValid() ? normalGeometry().x() : geometry().x();
}

int TFrmMain::PlacementTop() const {
  return normalGeometry().isValid() ? normalGeometry().y() : geometry().y();
}

int TFrmMain::PlacementWidth() const {
  return normalGeometry().isValid() ? normalGeometry().width() : width();
}

int TFrmMain::PlacementHeight() const {
  return normalGeometry().isValid() ? normalGeometry().height() : height();
}

int TFrmMain::PlacementState() const {
  if (isMinimized())
    return kWindowStateMinimised;
  return isMaximized() ? kWindowStateMaximised : kWindowStateNormal;
}

// Minimised and normal both clear the maximised and minimised bits; only maximised sets one.
void TFrmMain::SetPlacementState(int state) {
  // A program that starts minimised is lost to the user: it comes back as a normal window.
  if (state == kWindowStateMaximised)
    setWindowState(windowState() | Qt::WindowMaximized);
  else
    setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
}

void TFrmMain::SetPlacementBounds(int left, int top, int width, int height) {
  // The bounds are applied with setGeometry, the counterpart of the geometry() and
  // normalGeometry() values the placement getters read.
  setGeometry(left, top, width, height);
}

}  // namespace quillmar
