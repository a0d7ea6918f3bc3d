#include "ui/statistics_box.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <algorithm>

#include "ui/qt_text.h"

namespace quillmar {
namespace {

constexpr const char* kActionCaptions[6] = {
    "Keine Aktion", "Pumpen", "Saugen", "L\u00F6schen Lokal", "L\u00F6schen Remote", "Zeitsync"};
// The rows from top to bottom, as TFileAction codes.
constexpr int kRowOrder[6] = {1, 2, 3, 4, 5, 0};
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

  int row = 0;
  for (int action : kRowOrder) {
    grid->addWidget(NewCaption(ToQt(kActionCaptions[action]), this), row, 0, 1, 2);
    LblCount[action] = NamedValue(this, kObjectNames[action][0]);
    LblBytes[action] = NamedValue(this, kObjectNames[action][1]);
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

  grid->setColumnMinimumWidth(2, count_width);
  grid->setColumnMinimumWidth(3, bytes_width);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(row, 1);
}

void TStatisticsBox::ShowStatistics(const TStatisticsView& view) {
  for (int action = 0; action < 6; ++action) {
    LblCount[action]->setText(ToQt(view.ActionCount[action]));
    LblBytes[action]->setText(ToQt(view.ActionBytes[action]));
    // Only the four actions that move or delete bytes carry their total as a tool-tip.
    if (!view.ActionHint[action].empty())
      LblCount[action]->setToolTip(ToQt(view.ActionHint[action]));
  }
  LblFiles->setText(ToQt(view.Files));
  if (!view.FilesHint.empty())
    LblFiles->setToolTip(ToQt(view.FilesHint));
  LblFilesLocal->setText(ToQt(view.FilesLocal));
  LblFilesRemote->setText(ToQt(view.FilesRemote));
  LblBytesLocal->setText(ToQt(view.BytesLocal));
  LblBytesRemote->setText(ToQt(view.BytesRemote));
  repaint();
}

}  // namespace quillmar
