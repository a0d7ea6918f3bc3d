/*
 * Builds the "Statistik" grid and fills it from a TStatisticsView. The constructor lays out one
 * row per file action in kRowOrder's order, then a separator line, the local and remote totals,
 * the file count and a hidden row for filtered directories. It stores each value label in the
 * members indexed by action code. Every action label carries its code in an "action" property and
 * has the box as its event filter, so eventFilter turns a left-button release on any of them into
 * ActionRowClicked. ShowStatistics overwrites the texts and tool-tips on each call.
 */
#include "ui/statistics_box.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <algorithm>

#include "ui/qt_text.h"

namespace quillmar {
namespace {

// This table is indexed by action code, not by row. kActionCaptions[0] is the caption of code 0,
// and kRowOrder puts that row last.
constexpr const char* kActionCaptions[6] = {
    "Keine Aktion", "Pumpen", "Saugen", "L\u00F6schen Lokal", "L\u00F6schen Remote", "Zeitsync"};
// The rows from top to bottom, as TFileAction codes.
constexpr int kRowOrder[6] = {1, 2, 3, 4, 5, 0};
// The object names per action code: [code][0] names the count label and [code][1] the bytes label.
constexpr const char* kObjectNames[6][2] = {{"LblFilesNone", "LblFilesNoneBytes"},
                                            {"LblFilesPump", "LblFilesPumpBytes"},
                                            {"LblFilesSuck", "LblFilesSuckBytes"},
                                            {"LblFilesDeleteLocal", "LblFilesDeleteLocalBytes"},
                                            {"LblFilesDeleteRemote", "LblFilesDeleteRemoteBytes"},
                                            {"LblFilesTimesync", "LblFilesTimeSyncBytes"}};

QLabel* NewCaption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

QLabel* NamedValue(QWidget* parent, const char* name) {
  QLabel* label = NewValueLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

}  // namespace

// Every value starts as "---", so a statistic not yet computed reads as unknown rather than as
// zero. The navy colour goes into the label's own palette as WindowText, so only this label
// changes colour.
QLabel* NewValueLabel(QWidget* parent, Qt::Alignment alignment) {
  auto* label = new QLabel(QStringLiteral("---"), parent);
  label->setAlignment(alignment);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 0, 128));
  label->setPalette(palette);
  return label;
}

TStatisticsBox::TStatisticsBox(QWidget* parent) : QGroupBox(QStringLiteral("Statistik"), parent) {
  setObjectName(QStringLiteral("GrpStats"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 4, 8, 6);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(1);
  // Room for 99.999 files and 999.999.999 bytes; larger numbers widen the box.
  const int count_width = std::max(49, fontMetrics().horizontalAdvance(QStringLiteral("00.000")));
  const int bytes_width =
      std::max(93, fontMetrics().horizontalAdvance(QStringLiteral("000.000.000")));

  // row counts grid rows as they are filled. After the loop it is 6; the separator takes row 6,
  // and "Gesamt"/"Lokal", "Remote", "Dateien" and the filtered directories take rows 7 to 10.
  int row = 0;
  for (int action : kRowOrder) {
    LblCaption[action] = NewCaption(ToQt(kActionCaptions[action]), this);
    LblCount[action] = NamedValue(this, kObjectNames[action][0]);
    LblBytes[action] = NamedValue(this, kObjectNames[action][1]);
    // The hint quotes the row's own caption, for example „Pumpen“.
    const QString hint = ToQt("Klick: alle Dateien mit \u201E") + LblCaption[action]->text() +
                         ToQt("\u201C ausw\u00E4hlen, Strg+Klick: hinzuf\u00FCgen");
    LblCaption[action]->setToolTip(hint);
    // All three labels of a row carry the same code, so a click on the caption, the count or the
    // bytes selects the same action.
    for (QLabel* label : {LblCaption[action], LblCount[action], LblBytes[action]}) {
      label->setCursor(Qt::PointingHandCursor);
      label->setProperty("action", action);
      label->installEventFilter(this);
    }
    // The caption spans columns 0 and 1, the count sits in column 2 and the bytes in column 3.
    // Below the line, column 0 holds "Gesamt" and column 1 names the side.
    grid->addWidget(LblCaption[action], row, 0, 1, 2);
    grid->addWidget(LblCount[action], row, 2);
    grid->addWidget(LblBytes[action], row, 3);
    ++row;
  }
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  grid->addWidget(line, row++, 0, 1, 4);

  grid->addWidget(NewCaption(QStringLiteral("Gesamt"), this), row, 0);
  grid->addWidget(NewCaption(QStringLiteral("Lokal"), this), row, 1);
  LblFilesLocal = NamedValue(this, "LblFilesLocal");
  LblBytesLocal = NamedValue(this, "LblBytesLocal");
  grid->addWidget(LblFilesLocal, row, 2);
  grid->addWidget(LblBytesLocal, row++, 3);
  grid->addWidget(NewCaption(QStringLiteral("Remote"), this), row, 1);
  LblFilesRemote = NamedValue(this, "LblFilesRemote");
  LblBytesRemote = NamedValue(this, "LblBytesRemote");
  grid->addWidget(LblFilesRemote, row, 2);
  grid->addWidget(LblBytesRemote, row++, 3);
  grid->addWidget(NewCaption(QStringLiteral("Dateien"), this), row, 0, 1, 2);
  LblFiles = NamedValue(this, "LblFiles");
  grid->addWidget(LblFiles, row++, 2);
  LblSkippedDirsCaption = NewCaption(QStringLiteral("Verz. gefiltert"), this);
  LblSkippedDirs = NamedValue(this, "LblSkippedDirs");
  grid->addWidget(LblSkippedDirsCaption, row, 0, 1, 2);
  grid->addWidget(LblSkippedDirs, row++, 2);
  // This row stays hidden until ShowStatistics receives a non-empty SkippedDirs.
  LblSkippedDirsCaption->hide();
  LblSkippedDirs->hide();

  // Column 1 takes the spare width, which keeps the numbers right-aligned in their minimum-width
  // columns. Row 11, the first one after the content, takes the spare height, so the rows stay
  // packed at the top.
  grid->setColumnMinimumWidth(2, count_width);
  grid->setColumnMinimumWidth(3, bytes_width);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(row, 1);
}

namespace {

// A size in units where the engine gave one, with the exact bytes as its tool-tip.
void ShowSize(QLabel* label, const std::string& size, const std::string& bytes) {
  // The unit form is shown, or the raw bytes when no unit form was given. With size "321,0 MB" and
  // bytes "336.592.896", the label reads the former and its tool-tip reads "336.592.896 Bytes". An
  // empty or "---" byte count clears the tool-tip.
  label->setText(ToQt(size.empty() ? bytes : size));
  label->setToolTip(bytes.empty() || bytes == "---" ? QString() : ToQt(bytes + " Bytes"));
}

}  // namespace

void TStatisticsBox::ShowStatistics(const TStatisticsView& view) {
  for (int action = 0; action < 6; ++action) {
    LblCount[action]->setText(ToQt(view.ActionCount[action]));
    ShowSize(LblBytes[action], view.ActionSize[action], view.ActionBytes[action]);
    // Only the four actions that move or delete bytes carry their total as a tool-tip.
    if (!view.ActionHint[action].empty())
      LblCount[action]->setToolTip(ToQt(view.ActionHint[action]));
  }
  // The caption and the value share one hint, and they are shown only while SkippedDirs is
  // non-empty.
  LblSkippedDirs->setText(ToQt(view.SkippedDirs));
  for (QLabel* label : {LblSkippedDirsCaption, LblSkippedDirs}) {
    label->setToolTip(ToQt(view.SkippedDirsHint));
    label->setVisible(!view.SkippedDirs.empty());
  }
  // When Done is set, the whole box gets a tool-tip; otherwise the tool-tip is cleared.
  setToolTip(view.Done ? ToQt("Ausgef\u00FChrt im letzten Lauf") : QString());
  LblFiles->setText(ToQt(view.Files));
  if (!view.FilesHint.empty())
    LblFiles->setToolTip(ToQt(view.FilesHint));
  LblFilesLocal->setText(ToQt(view.FilesLocal));
  LblFilesRemote->setText(ToQt(view.FilesRemote));
  ShowSize(LblBytesLocal, view.SizeLocal, view.BytesLocal);
  ShowSize(LblBytesRemote, view.SizeRemote, view.BytesRemote);
  // repaint() draws at once instead of waiting for the event loop to schedule it.
  repaint();
}

// Acts only on a left-button release from a watched object with an "action" property; in this code
// only the eighteen action labels have one. It emits the code together with whether Ctrl was held,
// and returns true so the label never sees that release. Every other event and button goes on to
// QGroupBox.
bool TStatisticsBox::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QVariant action = watched->property("action");
    if (mouse->button() == Qt::LeftButton && action.isValid()) {
      Q_EMIT ActionRowClicked(action.toInt(), mouse->modifiers().testFlag(Qt::ControlModifier));
      return true;
    }
  }
  return QGroupBox::eventFilter(watched, event);
}

}  // namespace quillmar
