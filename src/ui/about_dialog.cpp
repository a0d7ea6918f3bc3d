/*
 * Builds the information dialog: the program picture at 64 pixels beside a column with name,
 * version, purpose and Qt version, and an OK button below that accepts the dialog.
 */
#include "ui/about_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/pictures.h"

namespace quillmar {
namespace {

constexpr int kPictureSize = 64;

}  // namespace

TFrmAbout::TFrmAbout(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Info über Quillmar"));
  // Title bar, system menu and close button only, with no context-help button.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);

  ImgProgram = new QLabel(this);
  ImgProgram->setPixmap(ProgramPixmap(kPictureSize));
  ImgProgram->setFixedSize(kPictureSize, kPictureSize);

  LblName = new QLabel(QStringLiteral("Quillmar"), this);
  QFont name_font = LblName->font();
  name_font.setBold(true);
  name_font.setPointSizeF(name_font.pointSizeF() * 1.75);
  LblName->setFont(name_font);

  LblVersion = new QLabel(QStringLiteral("Version %1").arg(QStringLiteral(QUILLMAR_VERSION)), this);
  LblPurpose = new QLabel(
      QStringLiteral("Hält den FTP-Bereich einer Website mit einem lokalen Verzeichnis synchron."),
      this);
  LblPurpose->setWordWrap(true);
  LblQtVersion = new QLabel(QStringLiteral("Läuft mit Qt %1").arg(QLatin1String(qVersion())), this);
  // These three texts can be selected with the mouse, so that they can be copied.
  for (QLabel* label : {LblVersion, LblPurpose, LblQtVersion})
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* buttons = new QDialogButtonBox(this);
  BtnOK = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  BtnOK->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* text = new QVBoxLayout;
  text->setSpacing(4);
  text->addWidget(LblName);
  text->addWidget(LblVersion);
  text->addSpacing(8);
  text->addWidget(LblPurpose);
  text->addSpacing(8);
  text->addWidget(LblQtVersion);

  auto* body = new QHBoxLayout;
  body->setSpacing(16);
  body->addWidget(ImgProgram, 0, Qt::AlignTop);
  body->addLayout(text, 1);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 16, 16, 12);
  root->setSpacing(16);
  root->addLayout(body);
  root->addWidget(buttons);
  // The dialog takes its layout's size hint and cannot be resized.
  root->setSizeConstraint(QLayout::SetFixedSize);
  // About 44 average characters wide, so the purpose text wraps there and does not stretch the
  // dialog to its full length.
  LblPurpose->setFixedWidth(LblPurpose->fontMetrics().averageCharWidth() * 44);
}

}  // namespace quillmar
