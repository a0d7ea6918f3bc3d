/*
 * Builds the "Fortschritt" group box as one column: the current file's label and bar, the transfer
 * list, the overall caption with its file count, the overall bar, a four-row grid of bytes, times
 * and speed, and a right-aligned cancel button. The constructor creates every child and stores it
 * in the public members, so ShowProgress and ShowCurrentFile must come after it. Those two only
 * write texts, tool-tips and percentages into the existing widgets and keep no state of their own
 * between calls.
 */
#include "ui/progress_box.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/progress_bar.h"
#include "ui/qt_text.h"
#include "ui/statistics_box.h"
#include "ui/transfer_list.h"

namespace quillmar {
namespace {

// Both bars share this setup: a range of 0 to 100 for the percentages that ShowProgress passes, a
// blue fill and left-aligned text. The height is the font's line height plus 6 pixels, so a
// 16-pixel line gives a 22-pixel bar. The caller supplies the object name and the tool-tip.
TProgress* NewBar(QWidget* parent, const char* name, const char* hint) {
  auto* bar = new TProgress(parent);
  bar->setObjectName(QString::fromLatin1(name));
  bar->setToolTip(ToQt(hint));
  bar->SetMin(0);
  bar->SetMax(100);
  bar->SetForeColor(QColor(0, 0, 255));
  bar->SetTextAlign(TTextAlign::abLeft);
  bar->SetUpdateMsec(100);
  bar->setFixedHeight(bar->fontMetrics().height() + 6);
  return bar;
}

}  // namespace

// Only text ending in " KByte/s" is changed, and only at its last comma, which becomes the
// locale's decimal point: "12,5 KByte/s" reads "12.5 KByte/s" where the locale uses a point. Any
// other text, such as "---", comes back unchanged, and so does a speed with the unit but no comma,
// because lastIndexOf then gives -1.
QString LocalisedSpeed(const std::string& speed) {
  QString text = ToQt(speed);
  const QString unit = QStringLiteral(" KByte/s");
  const qsizetype comma = text.endsWith(unit) ? text.lastIndexOf(QLatin1Char(',')) : -1;
  if (comma >= 0)
    text.replace(comma, 1, QLocale().decimalPoint());
  return text;
}

TProgressBox::TProgressBox(QWidget* parent) : QGroupBox(QStringLiteral("Fortschritt"), parent) {
  setObjectName(QStringLiteral("GrpProgress"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 4, 8, 6);
  column->setSpacing(3);

  LblCurFilename = NewValueLabel(this, Qt::AlignLeft | Qt::AlignVCenter);
  LblCurFilename->setObjectName(QStringLiteral("LblCurFilename"));
  // A long path must not widen the box; the label shows what fits.
  LblCurFilename->setMinimumWidth(1);
  LblCurFilename->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  column->addWidget(LblCurFilename);
  PrgCurrent = NewBar(this, "PrgCurrent", "Fortschritt aktuelle Datei");
  column->addWidget(PrgCurrent);
  LstTransfers = new TTransferList(this);
  LstTransfers->setObjectName(QStringLiteral("LstTransfers"));
  column->addWidget(LstTransfers);
  // The caption and the file count share one row. Stretch factor 1 gives the count all the spare
  // width.
  auto* overall = new QHBoxLayout;
  overall->addWidget(new QLabel(QStringLiteral("Gesamt-Fortschritt"), this));
  LblFiles = NewValueLabel(this);
  LblFiles->setObjectName(QStringLiteral("LblFiles"));
  LblFiles->setToolTip(QStringLiteral("Erledigte von allen Dateien des Laufs"));
  overall->addWidget(LblFiles, 1);
  column->addLayout(overall);
  PrgAll = NewBar(this, "PrgAll", "Gesamt-Fortschritt");
  column->addWidget(PrgAll);

  auto* values = new QGridLayout;
  values->setHorizontalSpacing(8);
  values->setVerticalSpacing(1);
  // The three arrays run in parallel. Row i gets the caption captions[i] and the object name
  // names[i], and its label is written through labels[i] into the matching member. The rows
  // therefore read bytes, elapsed time, remaining time and speed, in that order.
  const char* captions[4] = {"\u00DCbertragene Bytes", "Gesamt-Zeit", "Restzeit",
                             "Geschwindigkeit"};
  const char* names[4] = {"LblBytesXferred", "LblTimeElapsed", "LblRemaining", "LblSpeed"};
  QLabel** labels[4] = {&LblBytesXferred, &LblTimeElapsed, &LblRemaining, &LblSpeed};
  for (int row = 0; row < 4; ++row) {
    values->addWidget(new QLabel(ToQt(captions[row]), this), row, 0);
    *labels[row] = NewValueLabel(this);
    (*labels[row])->setObjectName(QString::fromLatin1(names[row]));
    values->addWidget(*labels[row], row, 1);
  }
  values->setColumnStretch(1, 1);
  column->addLayout(values);
  // When the box is taller than its content, the content stays at the top and the cancel button
  // goes to the bottom.
  column->addStretch(1);

  BtnCancelTransfer = new QPushButton(QStringLiteral("Abbruch"), this);
  BtnCancelTransfer->setObjectName(QStringLiteral("BtnCancelTransfer"));
  BtnCancelTransfer->setToolTip(ToQt("\u00DCbertragung abbrechen"));
  // The button starts disabled, and neither ShowProgress nor ShowCurrentFile changes that.
  BtnCancelTransfer->setEnabled(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BtnCancelTransfer);
  column->addLayout(buttons);
}

// Every call rewrites all the widgets from the view. A file count counts as idle when it is empty
// or already "---". Only a real count gets the " Dateien" suffix, so "12" reads "12 Dateien". An
// empty remaining time shows "---". The speed passes through LocalisedSpeed.
void TProgressBox::ShowProgress(const TProgressView& view) {
  PrgCurrent->SetProgress(view.CurrentPercent);
  PrgAll->SetProgress(view.OverallPercent);
  LstTransfers->ShowTransfers(view.Transfers);
  LblBytesXferred->setText(ToQt(view.BytesTransferred));
  LblTimeElapsed->setText(ToQt(view.TimeElapsed));
  LblSpeed->setText(LocalisedSpeed(view.Speed));
  const bool idle = view.Files.empty() || view.Files == "---";
  LblFiles->setText(idle ? QStringLiteral("---") : ToQt(view.Files + " Dateien"));
  LblRemaining->setText(ToQt(view.Remaining.empty() ? std::string("---") : view.Remaining));
}

// The tool-tip repeats the text, so a path cut off by the label's width can still be read; the
// placeholder "---" gets no tool-tip. repaint() draws at once, so the new name appears before
// control returns to the event loop.
void TProgressBox::ShowCurrentFile(const std::string& text) {
  LblCurFilename->setText(ToQt(text));
  LblCurFilename->setToolTip(text == "---" ? QString() : ToQt(text));
  LblCurFilename->repaint();
}

}  // namespace quillmar
