// The four pages of the profile editor.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <initializer_list>

#include "settings/home_profile.h"
#include "ui/password_dialog.h"
#include "ui/profile_editor.h"

namespace quillmar {
namespace {

// Indent in pixels for content under a heading. Indented() adds it as a spacer, and the general
// page's grid reproduces it through its first column.
constexpr int kIndent = 14;        // controls under a heading
constexpr int kSectionSpace = 12;  // between two headed sections
constexpr int kFieldWidth = 300;

// Sets the object name from a Latin-1 literal and returns the same pointer with its exact type.
// Creating, naming and assigning a member then fit in one expression, and the caller keeps e.g. a
// QComboBox* rather than a QWidget*.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// The caption is read as UTF-8 because headings contain umlauts. The label takes its current font
// with only the bold flag changed.
QLabel* Heading(const char* text, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

// Explanations in a small font, one label a line.
QVBoxLayout* HelpLines(std::initializer_list<const char*> lines, QWidget* parent) {
  // The returned layout has no parent, so the caller must add it to another layout, which then
  // owns it. Each label is parented to the given widget and drawn one point smaller than its
  // default font, with no spacing between lines.
  auto* layout = new QVBoxLayout;
  layout->setSpacing(0);
  for (const char* line : lines) {
    auto* label = new QLabel(QString::fromUtf8(line), parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() - 1);
    label->setFont(font);
    layout->addWidget(label);
  }
  return layout;
}

// A layout indented below a heading.
template <typename TLayout>
TLayout* Indented(QVBoxLayout* page, TLayout* layout) {
  // The wrapper is a fixed spacer followed by the given layout with stretch 1, so the content
  // takes the remaining width. The inner layout is returned already placed in the page, so the
  // caller fills it afterwards.
  auto* wrapper = new QHBoxLayout;
  wrapper->addSpacing(kIndent);
  wrapper->addLayout(layout, 1);
  page->addLayout(wrapper);
  return layout;
}

// Installs the layout directly on the page with 12-pixel margins and 6-pixel spacing. The ignore
// page repeats the margins by hand because it needs a horizontal layout.
QVBoxLayout* PageLayout(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(6);
  return layout;
}

QLabel* FieldLabel(const char* text, QWidget* parent) {
  return new QLabel(QString::fromUtf8(text), parent);
}

}  // namespace

// Builds every control of the connection page, stores each in its member and places them all in
// one four-column grid. The returned page has no parent, so whoever inserts it takes ownership.
QWidget* TFrmProfile::CreateGeneralPage() {
  auto* page = new QWidget;
  QVBoxLayout* layout = PageLayout(page);

  // Created in reading order, which is the order Tab runs through them.
  CmbProtocol = Named(new QComboBox(page), "CmbProtocol");
  CmbProtocol->setEditable(false);
  // Each entry carries its protocol constant as item data, so the protocol is read from the data
  // and not from the entry's position.
  CmbProtocol->addItem(QStringLiteral("FTP"), kItemFtp);
  CmbProtocol->addItem(QStringLiteral("FTP mit TLS (FTPS)"), kItemFtps);
  CmbProtocol->addItem(QStringLiteral("SFTP (SSH)"), kItemSftp);
  CmbProtocol->setToolTip(
      QStringLiteral("FTP: unverschlüsselt\nFTPS: Anmeldung und alle Übertragungen über TLS "
                     "(explizites FTPS); ohne TLS beim Server wird keine Verbindung aufgebaut\n"
                     "SFTP: Dateizugriff über SSH"));
  EdtServer = Named(new QLineEdit(page), "EdtServer");
  EdtServer->setMinimumWidth(kFieldWidth);
  EdtUser = Named(new QLineEdit(page), "EdtUser");
  EdtPassword = Named(new QLineEdit(page), "EdtPassword");
  SetPasswordMask(EdtPassword, QLatin1Char('*'));
  ChkSavePassword =
      Named(new QCheckBox(QStringLiteral("Passwort speichern"), page), "ChkSavePassword");

  EdtKeyFile = Named(new QLineEdit(page), "EdtKeyFile");
  EdtKeyFile->setPlaceholderText(QStringLiteral("Keine (nur SSH-Agent und Passwort)"));
  EdtKeyFile->setToolTip(
      QStringLiteral("Privater Schlüssel für die Anmeldung, z. B. ~/.ssh/id_ed25519. Versucht "
                     "werden der SSH-Agent, dann diese Datei, dann das Passwort.\nDie Passphrase "
                     "eines verschlüsselten Schlüssels wird bei der Anmeldung erfragt und nie "
                     "gespeichert."));
  BtnSelKeyFile = Named(new QPushButton(QStringLiteral("..."), page), "BtnSelKeyFile");
  // Keeps the button from becoming an automatic default, so Enter typed in a field does not open
  // the file chooser.
  BtnSelKeyFile->setAutoDefault(false);
  BtnSelKeyFile->setToolTip(QStringLiteral("Schlüsseldatei auswählen"));
  connect(BtnSelKeyFile, &QPushButton::clicked, this, &TFrmProfile::BtnSelKeyFileClick);
  EdtSshHostKey = Named(new QLineEdit(page), "EdtSshHostKey");
  // Only displays the pinned key and cannot be edited. The button beside it is the control offered
  // for dropping it.
  EdtSshHostKey->setReadOnly(true);
  EdtSshHostKey->setPlaceholderText(QStringLiteral("Kein Host-Schlüssel gespeichert"));
  // The same accelerator as the certificate's button: only one of the two is ever shown.
  BtnForgetHostKey = Named(new QPushButton(QStringLiteral("&Vergessen"), page), "BtnForgetHostKey");
  BtnForgetHostKey->setAutoDefault(false);
  BtnForgetHostKey->setToolTip(
      QStringLiteral("Vergisst den Host-Schlüssel; bei der nächsten Verbindung wird wieder "
                     "gefragt, wenn ~/.ssh/known_hosts ihn nicht kennt"));
  connect(BtnForgetHostKey, &QPushButton::clicked, this, &TFrmProfile::BtnForgetHostKeyClick);

  ChkPasvMode = Named(new QCheckBox(QStringLiteral("PASV-Modus"), page), "ChkPasvMode");
  EdtTlsFingerprint = Named(new QLineEdit(page), "EdtTlsFingerprint");
  EdtTlsFingerprint->setReadOnly(true);
  EdtTlsFingerprint->setPlaceholderText(QStringLiteral("Kein Zertifikat gespeichert"));
  BtnForgetFingerprint =
      Named(new QPushButton(QStringLiteral("&Vergessen"), page), "BtnForgetFingerprint");
  BtnForgetFingerprint->setAutoDefault(false);
  BtnForgetFingerprint->setToolTip(
      QStringLiteral("Vergisst das Zertifikat; bei der nächsten Verbindung wird wieder gefragt"));
  connect(BtnForgetFingerprint, &QPushButton::clicked, this,
          &TFrmProfile::BtnForgetFingerprintClick);
  // Wide enough for a whole host key ("SHA256:" and 43 base64 digits) in most fonts. The
  // certificate's field in the same column gets the width too, and the PASV row the height of
  // the key file's, so that the dialog keeps its size when the protocol changes.
  const int pin_width = EdtSshHostKey->fontMetrics().horizontalAdvance(
                            QStringLiteral("SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2sW")) +
                        16;
  EdtSshHostKey->setMinimumWidth(pin_width);
  EdtTlsFingerprint->setMinimumWidth(pin_width);
  // Only the height is copied. The checkbox has no button beside it, so without this its row would
  // be shorter than the key file row it stands in for.
  ChkPasvMode->setMinimumHeight(EdtKeyFile->sizeHint().height());
  CmbListType = Named(new QComboBox(page), "CmbListType");
  CmbListType->setEditable(false);
  // The ampersand gives the button the accelerator Alt+T.
  BtnTestFtp = Named(new QPushButton(QStringLiteral("Verbindungs-&Test"), page), "BtnTestFtp");
  BtnTestFtp->setToolTip(
      QStringLiteral("Testet, ob Verbindung und Login zum Server funktionieren"));
  BtnTestFtp->setAutoDefault(false);
  connect(BtnTestFtp, &QPushButton::clicked, this, &TFrmProfile::BtnTestFtpClick);

  EdtLocalRoot = Named(new QLineEdit(page), "EdtLocalRoot");
  BtnSelLocalDir = Named(new QPushButton(QStringLiteral("..."), page), "BtnSelLocalDir");
  BtnSelLocalDir->setAutoDefault(false);
  // Both "..." buttons get the same fixed width: the text's advance plus 24 pixels for the frame.
  // As a result they never widen with column 3.
  for (QPushButton* button : {BtnSelKeyFile, BtnSelLocalDir})
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
  connect(BtnSelLocalDir, &QPushButton::clicked, this, &TFrmProfile::BtnSelLocalDirClick);
  EdtRemoteRoot = Named(new QLineEdit(page), "EdtRemoteRoot");

  // One grid for both sections, so labels and fields line up across the headings: column 0
  // indents, 1 holds the labels, 2 the fields, 3 the buttons beside some of them.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  // Column 0 is empty and only indents. It is kIndent - 8 wide because the grid's 8-pixel spacing
  // follows it: 6 + 8 = 14 pixels before the label column starts.
  grid->setColumnMinimumWidth(0, kIndent - 8);
  // Only the field column grows when the dialog widens; labels and buttons keep their natural
  // width.
  grid->setColumnStretch(2, 1);
  auto* protocol_row = new QHBoxLayout;
  protocol_row->addWidget(CmbProtocol);
  protocol_row->addStretch(1);
  auto* list_row = new QHBoxLayout;
  list_row->addWidget(CmbListType);
  list_row->addStretch(1);
  list_row->addWidget(BtnTestFtp);
  // The running grid row: every placement below reads it and advances it. The order of the calls
  // is therefore the order of the rows from top to bottom.
  int row = 0;
  grid->addWidget(Heading("Verbindung", page), row++, 0, 1, 4);
  // Puts an optional caption in column 1, then the control. Without a button the control spans
  // columns 2 and 3; with one, the control takes column 2 and the button column 3. Either way the
  // row advances by one. Example: field(nullptr, ChkSavePassword) leaves column 1 empty and
  // returns nullptr.
  auto field = [&](const char* label, QWidget* control, QWidget* button = nullptr) {
    QLabel* caption = nullptr;
    if (label != nullptr) {
      caption = FieldLabel(label, page);
      grid->addWidget(caption, row, 1);
    }
    if (button == nullptr) {
      grid->addWidget(control, row++, 2, 1, 2);
    } else {
      grid->addWidget(control, row, 2);
      grid->addWidget(button, row++, 3);
    }
    return caption;
  };
  // The protocol and listing rows go in through a nested layout with a stretch. The combo box then
  // keeps its natural width instead of filling column 2, and the test button is pushed to the
  // right edge.
  auto* protocol_label = FieldLabel("Protokoll", page);
  grid->addWidget(protocol_label, row, 1);
  grid->addLayout(protocol_row, row++, 2, 1, 2);
  field("Server", EdtServer);
  field("Benutzer-Name", EdtUser);
  field("Passwort", EdtPassword);
  field(nullptr, ChkSavePassword);
  // The rows of one protocol replace those of the other.
  QLabel* key_file_label = field("Schlüsseldatei", EdtKeyFile, BtnSelKeyFile);
  QLabel* host_key_label = field("Host-Schlüssel", EdtSshHostKey, BtnForgetHostKey);
  // Collects every widget of the two SFTP rows, captions included, so they can be shown or hidden
  // as one set. They sit in grid rows of their own, above the FTP rows.
  sftp_rows_ = {key_file_label, EdtKeyFile,    BtnSelKeyFile,
                host_key_label, EdtSshHostKey, BtnForgetHostKey};
  field(nullptr, ChkPasvMode);
  QLabel* certificate_label = field("Zertifikat", EdtTlsFingerprint, BtnForgetFingerprint);
  // The PASV row has no caption, because field() was called with nullptr, so only its checkbox is
  // listed.
  ftp_rows_ = {ChkPasvMode, certificate_label, EdtTlsFingerprint, BtnForgetFingerprint};
  // Kept in a member, unlike the other captions, so it can be reached after the page is built.
  list_type_label_ = FieldLabel("Listung", page);
  grid->addWidget(list_type_label_, row, 1);
  grid->addLayout(list_row, row++, 2, 1, 2);
  // An empty row of kSectionSpace pixels separates the two headed sections inside the same grid.
  // The increment consumes that row.
  grid->setRowMinimumHeight(row++, kSectionSpace);
  grid->addWidget(Heading("Wurzel-Verzeichnisse", page), row++, 0, 1, 4);
  field("Lokal", EdtLocalRoot, BtnSelLocalDir);
  field("Remote", EdtRemoteRoot);
  layout->addLayout(grid);
  // The stretch below the grid keeps the rows at the top when the page is taller than they need.
  layout->addStretch(1);
  return page;
}

QWidget* TFrmProfile::CreateTimeOffsetPage() {
  auto* page = new QWidget;
  QVBoxLayout* layout = PageLayout(page);

  EdtTestFilename = Named(new QLineEdit(page), "EdtTestFilename");
  layout->addWidget(Heading("Zeitversatz Lokal - Remote", page));
  // The body layout is already placed, indented, in the page when it is filled below.
  auto* body = Indented(layout, new QVBoxLayout);
  body->setSpacing(6);
  body->addWidget(FieldLabel("Dateiname für den Test des Zeitversatzes", page));
  body->addWidget(EdtTestFilename);
  body->addLayout(HelpLines({"Um den Zeitversatz zwischen lokalem Host und Remote-Host zu",
                             "ermitteln, wird die angegebene Datei angelegt und die Zeit dieser",
                             "Datei ausgelesen. Danach wird die Datei wieder gelöscht.",
                             "Geben Sie hier einen Pfad/Dateinamen für das Remote-Dateisystem",
                             "an, bei dem Sie Rechte zum Anlegen und Löschen haben."},
                            page));

  RdgListTestFile =
      Named(new QGroupBox(QStringLiteral("Ermittlung Datei-Uhrzeit der Vergleichsdatei"), page),
            "RdgListTestFile");
  // The group belongs to the group box and is exclusive by default, so at most one of the two
  // items is checked. Each button's id is its index in captions.
  RdgListTestFileItems = new QButtonGroup(RdgListTestFile);
  auto* items = new QVBoxLayout(RdgListTestFile);
  const char* captions[] = {"LIST nur für die Zeitversatz-Datei", "LIST für das ganze Verzeichnis"};
  // The bound 2 matches the two captions. The object name gets the id as a suffix: the second item
  // is named RdgListTestFile1.
  for (int id = 0; id < 2; ++id) {
    auto* item = new QRadioButton(QString::fromUtf8(captions[id]), RdgListTestFile);
    item->setObjectName(QStringLiteral("RdgListTestFile%1").arg(id));
    RdgListTestFileItems->addButton(item, id);
    items->addWidget(item);
  }
  body->addSpacing(kSectionSpace);
  body->addWidget(RdgListTestFile);
  LblSftpTimeNote = Named(new QLabel(QStringLiteral("Mit SFTP entfällt der Test: der Server nennt "
                                                    "die Zeiten sekundengenau in UTC."),
                                     page),
                          "LblSftpTimeNote");
  // Starts hidden; nothing on this page shows it.
  LblSftpTimeNote->setVisible(false);
  body->addSpacing(kSectionSpace);
  body->addWidget(LblSftpTimeNote);
  layout->addStretch(1);
  return page;
}

QWidget* TFrmProfile::CreateIgnorePage() {
  auto* page = new QWidget;
  // Two columns side by side with 18 pixels between them, and the same 12-pixel margins that
  // PageLayout uses.
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(18);

  // Builds one column: a heading, the memo, then its help lines. The memo alone has stretch 1, so
  // it takes all extra height, but never less than 120 pixels. Without wrapping, each visual line
  // is one entry. Tab moves focus on rather than inserting a tab character.
  auto column = [page](const char* heading, QPlainTextEdit* memo,
                       std::initializer_list<const char*> help) {
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setTabChangesFocus(true);
    memo->setMinimumHeight(120);
    auto* box = new QVBoxLayout;
    box->setSpacing(6);
    box->addWidget(Heading(heading, page));
    box->addWidget(memo, 1);
    box->addLayout(HelpLines(help, page));
    return box;
  };
  MmoIgnoreDirs = Named(new QPlainTextEdit(page), "MmoIgnoreDirs");
  MmoIgnoreExtensions = Named(new QPlainTextEdit(page), "MmoIgnoreExtensions");
  // Both columns get stretch 1, so they share the page width equally.
  layout->addLayout(
      column("Verzeichnisse", MmoIgnoreDirs,
             {"Bitte geben Sie die zu ignorierenden Verzeichnisse",
              "als absoluten Pfad in Slash-Schreibweise an,", "z. B. /logs",
              "Pro Zeile ein Verzeichnisname.", "Unterverzeichnisse werden ebenfalls ignoriert."}),
      1);
  layout->addLayout(
      column("Datei-Endungen", MmoIgnoreExtensions,
             {"Bitte hier die zu ignorierenden Datei-Endungen",
              "angeben. Einschließlich dem Punkt, aber", "ohne vorangestellten Stern (Wildcard)",
              "Für jede Endung eine Zeile benutzen", "Z.B.:  .bak"}),
      1);
  return page;
}

QWidget* TFrmProfile::CreateMiscPage() {
  auto* page = new QWidget;
  QVBoxLayout* layout = PageLayout(page);

  ChkIgnoreHiddenDirs =
      Named(new QCheckBox(QStringLiteral("Versteckte lokale Verzeichnisse ignorieren"), page),
            "ChkIgnoreHiddenDirs");
  EdtIgnoreDirStart = Named(new QLineEdit(page), "EdtIgnoreDirStart");
  // Fixed at the advance of four wide letters plus 12 pixels, which is room for a short name
  // prefix.
  EdtIgnoreDirStart->setFixedWidth(
      EdtIgnoreDirStart->fontMetrics().horizontalAdvance(QStringLiteral("MMMM")) + 12);
  ChkDeleteRemote = Named(new QCheckBox(QStringLiteral("Zusätzliche Remote-Dateien löschen"), page),
                          "ChkDeleteRemote");
  ChkLowercase =
      Named(new QCheckBox(QStringLiteral("Dateinamen beim Pumpen in Kleinbuchstaben"), page),
            "ChkLowercase");
  ChkAtomicUpload = Named(
      new QCheckBox(QStringLiteral("Dateien atomar hochladen (temporärer Name, dann Umbenennen)"),
                    page),
      "ChkAtomicUpload");
  SpnConnections = Named(new QSpinBox(page), "SpnConnections");
  // The range comes from the profile's limits, so the spin box clamps any typed value to them.
  SpnConnections->setRange(THomeProfile::kMinConnections, THomeProfile::kMaxConnections);
  SpnConnections->setToolTip(
      QStringLiteral("Über wie viele Verbindungen zum Server ein Vergleich und ein Abgleich "
                     "zugleich arbeiten (1 bis 10).\nMehr Verbindungen sind bei vielen kleinen "
                     "Dateien deutlich schneller. Viele Provider erlauben nur wenige\n"
                     "Verbindungen je Benutzer; weist der Server eine ab, arbeitet der Lauf mit "
                     "einer weniger weiter."));

  layout->addWidget(Heading("Für FrontPage-Webs", page));
  // Each section's controls are added to its indented layout after the section has been placed
  // under its heading.
  auto* frontpage = Indented(layout, new QVBoxLayout);
  frontpage->addWidget(ChkIgnoreHiddenDirs);
  auto* start_row = new QHBoxLayout;
  start_row->addWidget(FieldLabel("Verzeichnisse ignorieren, deren Namen mit", page));
  start_row->addWidget(EdtIgnoreDirStart);
  start_row->addWidget(FieldLabel("beginnt", page));
  start_row->addStretch(1);
  frontpage->addLayout(start_row);

  layout->addSpacing(kSectionSpace);
  layout->addWidget(Heading("Parameter", page));
  auto* parameters = Indented(layout, new QVBoxLayout);
  parameters->addWidget(ChkDeleteRemote);
  parameters->addWidget(ChkLowercase);
  parameters->addWidget(ChkAtomicUpload);
  auto* connections_row = new QHBoxLayout;
  auto* connections_label = FieldLabel("Gleichzeitige Verbindungen", page);
  // Ties the caption to the spin box, so the label refers to that control.
  connections_label->setBuddy(SpnConnections);
  connections_row->addWidget(connections_label);
  connections_row->addWidget(SpnConnections);
  connections_row->addStretch(1);
  parameters->addLayout(connections_row);
  // The final stretch keeps both sections at the top of a taller page.
  layout->addStretch(1);
  return page;
}

}  // namespace quillmar
