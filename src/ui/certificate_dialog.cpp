/*
 * Builds the modal dialog that asks whether a profile should trust a server's TLS certificate or
 * SSH host key. Two facts of TCertificateInfo choose its texts: a non-empty KeyType means a host
 * key, a non-empty PinnedFingerprint means the trusted one has changed. Server texts go into
 * plain-text labels, cut and wrapped by ValueLabel; fingerprints go through ShownFingerprint into
 * fixed-width labels. AskTrustCertificate runs the dialog and returns true only for Yes; No is the
 * default button and holds the focus.
 */
#include "ui/certificate_dialog.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <cctype>
#include <optional>

#include "ui/qt_text.h"
#include "util/fingerprint.h"

namespace quillmar {
namespace {

// Everything here comes from the server; no text may be taken for markup.
QLabel* PlainLabel(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  // Switches off QLabel's automatic rich-text detection, so that a name containing tags shows
  // exactly as sent.
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A server can send names of any length; the dialog must still fit on the screen.
constexpr qsizetype kMaxShownLength = 160;
// Wrapped texts are laid out at this width rather than squeezed to their shortest line.
constexpr int kTextWidth = 460;

QLabel* ValueLabel(const std::string& text, const char* name, QWidget* parent) {
  // An empty value reads "---"; a text over 160 characters is cut to 160 plus an ellipsis, so a
  // 300-character subject shows 161.
  QString shown = ToQt(text.empty() ? std::string("---") : text);
  if (shown.size() > kMaxShownLength) {
    shown = shown.left(kMaxShownLength) + QChar(0x2026);
  }
  QLabel* label = PlainLabel(shown, name, parent);
  // The tool-tip holds the whole, uncut text.
  label->setToolTip(ToQt(text));
  // A word longer than the line is clipped instead of widening the dialog.
  label->setMaximumWidth(kTextWidth);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setWordWrap(true);
  return label;
}

}  // namespace

std::string ShownFingerprint(const std::string& fingerprint) {
  const std::optional<std::string> normal = NormaliseTlsFingerprint(fingerprint);
  // A fingerprint that does not normalise is shown as given.
  if (!normal)
    return fingerprint;
  // Only the hex digits after the first ':' of the normal form are shown.
  const std::string digits = normal->substr(normal->find(':') + 1);
  std::string shown;
  // Pairs turn upper-case with ':' between them and a line break at the middle: with 64 digits the
  // pair at i = 32 starts the second line, 16 pairs per line.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    if (i > 0)
      shown += i == digits.size() / 2 ? '\n' : ':';
    shown += static_cast<char>(std::toupper(static_cast<unsigned char>(digits[i])));
    shown += static_cast<char>(std::toupper(static_cast<unsigned char>(digits[i + 1])));
  }
  return shown;
}

namespace {

// A fingerprint in a fixed-width font, in upper-case pairs on two lines as certificate viewers
// show them, so that two of them can be compared pair by pair.
QLabel* FingerprintLabel(const std::string& text, const char* name, QWidget* parent) {
  QLabel* label = ValueLabel(ShownFingerprint(text), name, parent);
  // The form the profile stores it in.
  label->setToolTip(ToQt(text));
  // No wrapping and no width cap: the break ShownFingerprint put in is the only one, and the label
  // may widen the dialog.
  label->setWordWrap(false);
  label->setMaximumWidth(QWIDGETSIZE_MAX);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Only the family changes to fixed width; the point size stays the label's own.
  font.setPointSizeF(label->font().pointSizeF());
  label->setFont(font);
  return label;
}

QString Validity(const TCertificateInfo& certificate) {
  return ToQt(certificate.ValidFrom + " bis " + certificate.ValidUntil + " (UTC)");
}

}  // namespace

TFrmCertificate::TFrmCertificate(const TCertificateInfo& certificate,
                                 const std::string& profile_name, QWidget* parent)
    : QDialog(parent) {
  // An SSH host key has a type and a fingerprint, and nothing a certificate authority vouches
  // for.
  const bool host_key = !certificate.KeyType.empty();
  setWindowTitle(host_key ? QStringLiteral("Host-Schlüssel des Servers")
                          : QStringLiteral("Zertifikat des Servers"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // A fingerprint already pinned means a mismatch with what the profile trusted, shown with the
  // critical icon and the stronger warning.
  const bool changed = !certificate.PinnedFingerprint.empty();

  auto* icon = new QLabel(this);
  icon->setPixmap(
      style()
          ->standardIcon(changed ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxWarning)
          .pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);

  QString warning;
  QString explanation_text;
  if (host_key) {
    warning = changed ? QStringLiteral("WARNUNG: Der Host-Schlüssel des Servers hat sich geändert!")
                      : QStringLiteral("Unbekannter Host-Schlüssel");
    explanation_text = changed
                           ? QStringLiteral(
                                 "Das kann ein Angriff sein: jemand gibt sich als Ihr Server aus "
                                 "und will Passwort und Dateien abfangen. Vertrauen Sie dem neuen "
                                 "Schlüssel nur, wenn Ihr Anbieter ihn nachweislich erneuert hat.")
                           : QStringLiteral(
                                 "Weder dieses Profil noch ~/.ssh/known_hosts kennt den Schlüssel, "
                                 "mit dem sich der Server ausweist. Vergleichen Sie den "
                                 "Fingerabdruck mit dem, den Ihr Anbieter nennt.");
  } else {
    warning = changed ? QStringLiteral("WARNUNG: Das Zertifikat des Servers hat sich geändert!")
                      : QStringLiteral("Das Zertifikat des Servers ist nicht vertrauenswürdig.");
    explanation_text = changed
                           ? QStringLiteral(
                                 "Das kann ein Angriff sein: jemand gibt sich als Ihr Server aus "
                                 "und will Passwort und Dateien abfangen. Vertrauen Sie dem neuen "
                                 "Zertifikat nur, wenn Ihr Anbieter es nachweislich erneuert hat.")
                           : QStringLiteral(
                                 "Es lässt sich nicht über eine Zertifizierungsstelle prüfen. "
                                 "Vergleichen Sie den Fingerabdruck mit dem, den Ihr Anbieter "
                                 "nennt.");
  }
  LblWarning = PlainLabel(warning, "LblWarning", this);
  QFont bold = LblWarning->font();
  bold.setBold(true);
  LblWarning->setFont(bold);
  auto* explanation = PlainLabel(explanation_text, "LblExplanation", this);
  explanation->setWordWrap(true);
  explanation->setMinimumWidth(kTextWidth);

  LblFingerprint = FingerprintLabel(certificate.Fingerprint, "LblFingerprint", this);

  auto* details = new QGridLayout;
  details->setHorizontalSpacing(10);
  details->setVerticalSpacing(4);
  details->setColumnStretch(1, 1);
  int row = 0;
  auto add = [&](const char* caption, QLabel* value) {
    auto* label = PlainLabel(QString::fromUtf8(caption), "", this);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    details->addWidget(label, row, 0);
    details->addWidget(value, row++, 1);
  };
  if (host_key) {
    // For a host key the reason row appears only when there is a reason; a certificate always
    // shows all four rows, "---" where a value is empty.
    if (!certificate.Problem.empty()) {
      LblProblem = ValueLabel(certificate.Problem, "LblProblem", this);
      add("Grund", LblProblem);
    }
    LblKeyType = ValueLabel(certificate.KeyType, "LblKeyType", this);
    add("Schlüssel-Typ", LblKeyType);
  } else {
    LblProblem = ValueLabel(certificate.Problem, "LblProblem", this);
    LblSubject = ValueLabel(certificate.Subject, "LblSubject", this);
    LblIssuer = ValueLabel(certificate.Issuer, "LblIssuer", this);
    LblValidity = ValueLabel(FromQt(Validity(certificate)), "LblValidity", this);
    add("Grund", LblProblem);
    add("Inhaber", LblSubject);
    add("Aussteller", LblIssuer);
    add("Gültig", LblValidity);
  }
  // On a change the pinned and the current fingerprint stand one above the other, so that they can
  // be compared pair by pair.
  if (changed) {
    LblPinnedFingerprint =
        FingerprintLabel(certificate.PinnedFingerprint, "LblPinnedFingerprint", this);
    add("Bisher vertraut", LblPinnedFingerprint);
    add("Jetzt (SHA-256)", LblFingerprint);
  } else {
    add("Fingerabdruck (SHA-256)", LblFingerprint);
  }

  // The profile name goes in through arg into a plain-text label, so it cannot be taken for markup
  // either.
  LblQuestion = PlainLabel((host_key ? QStringLiteral("Möchten Sie diesem Host-Schlüssel für das "
                                                      "Profil „%1“ vertrauen?")
                                     : QStringLiteral("Möchten Sie diesem Zertifikat für das "
                                                      "Profil „%1“ vertrauen?"))
                               .arg(ToQt(profile_name)),
                           "LblQuestion", this);
  LblQuestion->setWordWrap(true);
  LblQuestion->setMinimumWidth(kTextWidth);

  BtnYes = new QPushButton(QStringLiteral("&Ja"), this);
  BtnYes->setObjectName(QStringLiteral("BtnYes"));
  // Yes never becomes the default when it gets the focus, so Enter keeps triggering No.
  BtnYes->setAutoDefault(false);
  BtnNo = new QPushButton(QStringLiteral("&Nein"), this);
  BtnNo->setObjectName(QStringLiteral("BtnNo"));
  BtnNo->setDefault(true);
  connect(BtnYes, &QPushButton::clicked, this, &QDialog::accept);
  connect(BtnNo, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BtnYes);
  buttons->addWidget(BtnNo);

  auto* text = new QVBoxLayout;
  text->setSpacing(8);
  text->addWidget(LblWarning);
  text->addWidget(explanation);
  text->addSpacing(4);
  text->addLayout(details);
  text->addSpacing(4);
  text->addWidget(LblQuestion);

  auto* body = new QHBoxLayout;
  body->setSpacing(14);
  body->addWidget(icon, 0, Qt::AlignTop);
  body->addLayout(text, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(12);
  layout->addLayout(body);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // No is focused at once and again in showEvent, so that a key press cannot confirm trust by
  // accident.
  BtnNo->setFocus();
}

void TFrmCertificate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  BtnNo->setFocus();
  // Centred on a visible parent; otherwise on the available area of the dialog's screen, or of the
  // primary screen when it has none.
  if (parentWidget() != nullptr && parentWidget()->isVisible()) {
    move(parentWidget()->geometry().center() - rect().center());
  } else if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

bool AskTrustCertificate(const TCertificateInfo& certificate, const std::string& profile_name,
                         QWidget* parent) {
  TFrmCertificate dialog(certificate, profile_name, parent);
  // exec blocks in its own event loop until a button, Escape or closing ends it; only Yes accepts.
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace quillmar
