/*
 * Builds the modal prompt for a profile's password or, after SetKeyFile, for a key file's
 * passphrase, and the two functions that run it. The constructor lays out a caption and value grid
 * above OK and cancel buttons. SetKeyFile swaps the title and captions and sets passphrase_, which
 * BtnOKClick reads to pick its message. BtnOKClick refuses an empty entry, so an accepted dialog
 * always carries text. AskPassword turns a cancel into an empty string, and AskKeyPassphrase turns
 * it into nullopt. SetPasswordMask gives an edit a proxy style whose only change is the password
 * character.
 */
#include "ui/password_dialog.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/qt_text.h"
#include "util/message_box.h"

namespace quillmar {
namespace {

// Pixel width a key file path may take in the label before its middle is replaced by an ellipsis.
constexpr int kMaxKeyFileWidth = 420;

// The application's style with another password character.
class TPasswordMaskStyle : public QProxyStyle {
 public:
  explicit TPasswordMaskStyle(QChar mask) : mask_(mask) {}

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    // Every other hint goes to the base style unchanged.
    if (hint == SH_LineEdit_PasswordCharacter)
      return mask_.unicode();
    return QProxyStyle::styleHint(hint, option, widget, data);
  }

 private:
  QChar mask_;
};

}  // namespace

void SetPasswordMask(QLineEdit* edit, QChar mask) {
  // Each call makes a new style object, so two edits can show different masks.
  auto* style = new TPasswordMaskStyle(mask);
  // The edit keeps only a guarded pointer to its style; as the edit's child the style goes
  // with it.
  style->setParent(edit);
  edit->setStyle(style);
  // The style hint only matters in password echo mode, so the mode is set here as well.
  edit->setEchoMode(QLineEdit::Password);
}

TFrmPassword::TFrmPassword(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Passwort-Eingabe"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  LblProfile = new QLabel(this);
  LblProfile->setObjectName(QStringLiteral("LblProfile"));
  LblProfile->setTextFormat(Qt::PlainText);
  QFont bold = LblProfile->font();
  bold.setBold(true);
  LblProfile->setFont(bold);

  EdtPassword = new QLineEdit(this);
  EdtPassword->setObjectName(QStringLiteral("EdtPassword"));
  EdtPassword->setMinimumWidth(220);
  // Each typed character shows as the letter o.
  SetPasswordMask(EdtPassword, QLatin1Char('o'));

  auto* fields = new QGridLayout;
  fields->setHorizontalSpacing(12);
  fields->setVerticalSpacing(8);
  LblProfileCaption = new QLabel(QStringLiteral("Profil"), this);
  LblPasswordCaption = new QLabel(QStringLiteral("Passwort"), this);
  fields->addWidget(LblProfileCaption, 0, 0);
  fields->addWidget(LblProfile, 0, 1);
  fields->addWidget(LblPasswordCaption, 1, 0);
  fields->addWidget(EdtPassword, 1, 1);
  fields->setColumnStretch(1, 1);

  BtnOK = new QPushButton(QStringLiteral("&OK"), this);
  BtnOK->setObjectName(QStringLiteral("BtnOK"));
  BtnOK->setDefault(true);
  BtnCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BtnOK);
  buttons->addWidget(BtnCancel);
  // The OK button checks the edit before the dialog closes, so it is not wired to accept().
  connect(BtnOK, &QPushButton::clicked, this, &TFrmPassword::BtnOKClick);
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 12);
  layout->setSpacing(14);
  layout->addLayout(fields);
  layout->addLayout(buttons);
  // A fixed-size layout pins the dialog to its size hint, so the elided key file label bounds the
  // dialog's width.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  EdtPassword->setFocus();
}

void TFrmPassword::SetProfileName(const std::string& name) {
  LblProfile->setText(ToQt(name));
}

void TFrmPassword::SetKeyFile(const std::string& key_file) {
  // BtnOKClick reads this flag to choose the passphrase message over the password message.
  passphrase_ = true;
  setWindowTitle(QStringLiteral("Passphrase-Eingabe"));
  LblProfileCaption->setText(QStringLiteral("Schlüsseldatei"));
  LblPasswordCaption->setText(QStringLiteral("Passphrase"));
  // A deep path is shortened in the middle, where it says least; the tip shows it whole.
  const QString path = ToQt(key_file);
  LblProfile->setText(
      LblProfile->fontMetrics().elidedText(path, Qt::ElideMiddle, kMaxKeyFileWidth));
  LblProfile->setToolTip(path);
}

std::string TFrmPassword::PasswordText() const {
  return FromQt(EdtPassword->text());
}

void TFrmPassword::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The dialog is centred on its own screen, or on the primary screen if it has none. For example,
  // a 1920 x 1040 area centres at (959, 519), and a 300 x 120 dialog's rect centres at (149, 59),
  // so the dialog moves to (810, 460).
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TFrmPassword::BtnOKClick() {
  // Only an empty entry is refused; blanks alone count as a password.
  if (EdtPassword->text().isEmpty()) {
    MsgBox(passphrase_ ? "Bitte geben Sie die Passphrase an" : "Bitte geben Sie ein Passwort an",
           kMbIconStop);
    EdtPassword->setFocus();
    return;
  }
  accept();
}

std::string AskPassword(const std::string& profile_name, QWidget* parent) {
  TFrmPassword dialog(parent);
  dialog.SetProfileName(profile_name);
  dialog.EdtPassword->clear();
  // Cancel, Escape or closing the window all end here with an empty result.
  if (dialog.exec() != QDialog::Accepted)
    return {};
  return dialog.PasswordText();
}

std::optional<std::string> AskKeyPassphrase(const std::string& key_file, QWidget* parent) {
  TFrmPassword dialog(parent);
  dialog.SetKeyFile(key_file);
  dialog.EdtPassword->clear();
  if (dialog.exec() != QDialog::Accepted)
    return std::nullopt;
  // An accepted passphrase is never empty, so an empty optional always means the user cancelled.
  return dialog.PasswordText();
}

}  // namespace quillmar
