#include "ftp/ftp_socket.h"

#include <cstdio>
#include <utility>

#include "ftp/channel_errors.h"
#include "ftp/listing_parser.h"
#include "ftp/socket_errors.h"
#include "ftp/tls_certificate.h"
#include "ftp/tls_context.h"
#include "ftp/tls_session.h"
#include "util/fingerprint.h"
#include "util/strings.h"

namespace quillmar {

namespace {

constexpr int kFtpPort = 21;

// Control characters in caret notation, as the log shows them.
std::string ShowControlChars(std::string_view text) {
  std::string shown;
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 32) {
      shown += '^';
      shown += static_cast<char>(byte + 64);
    } else {
      shown += ch;
    }
  }
  return shown;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Lines split at CR LF, CR or LF; a line end at the very end starts no further line.
void SplitLines(std::string_view text, TStringList& lines) {
  lines.Clear();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.Add(std::string(text.substr(start)));
      break;
    }
    lines.Add(std::string(text.substr(start, end - start)));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n')
      ++start;
  }
}

}  // namespace

TFtpSocket::TFtpSocket(std::unique_ptr<TLogger> Logger) : TTcpSocket(std::move(Logger)) {
  Port = kFtpPort;
}

TFtpSocket::~TFtpSocket() = default;

void TFtpSocket::SetPeer(const std::string& Host) {
  Port = kFtpPort;
  TTcpSocket::SetPeer(Host);
}

void TFtpSocket::CheckName(std::string_view Name) {
  if (HasLineBreak(Name))
    RaiseError<ESocketsError>("Ungültiger Name mit Zeilenumbruch: " + ShowControlChars(Name));
}

void TFtpSocket::Close() {
  kept_passive_.reset();
  ahead_passive_sent_ = false;
  TTcpSocket::Close();
}

void TFtpSocket::Connect(const std::string& Argument) {
  rename_from_pending_ = false;
  kept_passive_.reset();
  ahead_passive_sent_ = false;
  if (!Argument.empty()) {
    const std::string host = GetField(Argument, ",", 1);
    if (host.find(':') != std::string::npos) {
      SetPeer(host);
    } else {
      PeerHost = host;
      PeerAddress.clear();
    }
    User = GetField(Argument, ",", 2);
    Password = GetField(Argument, ",", 3);
  }
  CheckName(User);
  if (HasLineBreak(Password))
    RaiseError<ESocketsError>("Ungültiges Passwort mit Zeilenumbruch");
  if (!Connected) {
    // A new connection starts without text left from an earlier one, in the server's type.
    RecvBuffer.clear();
    Reply.Clear();
    TransferType = ttAscii;
    tls_context_.reset();
  }
  TTcpSocket::Connect("");
  GetReply();
  Expect('2');
  if (UseTls)
    StartControlTls();
  WriteStr("USER " + User + "\r\n");
  GetReply();
  if (!ReplyStartsWith('2')) {
    if (!ReplyStartsWith('3'))
      RaiseLoginError();
    SendPassword();
    GetReply();
    if (!ReplyStartsWith('2'))
      RaiseLoginError();
  }
  if (UseTls)
    ProtectData();
}

// Never falls back to clear text: a server without TLS gets neither the user name nor the
// password.
void TFtpSocket::StartControlTls() {
  WriteStr("AUTH TLS\r\n");
  GetReply();
  if (Reply.IsEmpty())
    RaiseReplyError();
  if (!Reply[0].starts_with("234")) {
    const std::string message =
        "Der Server bietet keine verschl\u00FCsselte Verbindung (FTPS) an; die Anmeldung "
        "unterbleibt, damit das Passwort nicht unverschl\u00FCsselt \u00FCbertragen wird. "
        "Antwort des Servers: " +
        ReplyText();
    Log(llError, message);
    CloseQuietly();
    throw ESocketsError(message);
  }
  // Whatever came in clear text behind the 234 was not protected; it must not pass for a
  // reply of the encrypted connection.
  if (!RecvBuffer.empty()) {
    Log(llInfo, "Discarding " + std::to_string(RecvBuffer.size()) +
                    " bytes sent in clear text after AUTH TLS");
    RecvBuffer.clear();
  }
  try {
    tls_context_ = std::make_shared<TTlsContext>(PeerHost, CaFile);
  } catch (const ESocketsError& error) {
    Log(llError, error.what());
    CloseQuietly();
    throw;
  }
  StartTls(*tls_context_, false);
  AcceptCertificate();
}

// A certificate that verifies is taken unless another one is pinned; one that does not is taken
// only when it is the pinned one.
void TFtpSocket::AcceptCertificate() {
  TCertificateInfo info = Tls->PeerCertificate();
  Log(llInfo, "TLS " + Tls->Version() + ", cipher " + Tls->Cipher());
  Log(llInfo,
      "Server certificate: " + info.Subject + " (issuer " + info.Issuer + "), " + info.Fingerprint);
  // A pin that is no fingerprint at all matches no certificate.
  const std::string pinned =
      PinnedFingerprint.empty()
          ? std::string()
          : NormaliseTlsFingerprint(PinnedFingerprint).value_or(PinnedFingerprint);
  std::string message;
  if (!pinned.empty() && info.Fingerprint != pinned) {
    info.PinnedFingerprint = PinnedFingerprint;
    info.Problem = "Das Zertifikat des Servers hat sich ge\u00E4ndert.";
    message = "Warnung: Das Zertifikat des Servers \u201E" + PeerHost +
              "\u201C hat sich ge\u00E4ndert. Gespeicherter Fingerabdruck: " + pinned +
              ", jetzt gezeigt: " + info.Fingerprint +
              ". Die Verbindung wurde vor der Anmeldung getrennt.";
  } else if (pinned.empty() && !info.Problem.empty()) {
    message = "Das Zertifikat des Servers \u201E" + PeerHost +
              "\u201C ist nicht vertrauensw\u00FCrdig: " + info.Problem +
              " Fingerabdruck: " + info.Fingerprint;
  }
  if (message.empty()) {
    Log(llInfo, info.Problem.empty() ? "Certificate verified"
                                     : "Certificate accepted by its pinned fingerprint");
    tls_context_->SetAcceptedFingerprint(info.Fingerprint);
    return;
  }
  Log(llError, message);
  CloseQuietly();
  tls_context_.reset();
  throw ECertificateRejected(message, std::move(info));
}

void TFtpSocket::ProtectData() {
  WriteStr("PBSZ 0\r\n");
  GetReply();
  Expect('2');
  WriteStr("PROT P\r\n");
  GetReply();
  Expect('2');
}

// The logger is taken away while the password is on its way, and gets a masked line instead.
void TFtpSocket::SendPassword() {
  std::unique_ptr<TLogger> held = std::move(Logger);
  try {
    WriteStr("PASS " + Password + "\r\n");
  } catch (const std::exception& error) {
    Logger = std::move(held);
    Log(llError, error.what());
    throw;
  }
  Logger = std::move(held);
  if (Logger && Logger->IsLevelEnabled(llSent))
    Logger->Log(llSent, "PASS <password>^M^J");
}

void TFtpSocket::CloseQuietly() {
  try {
    Close();
  } catch (...) {
    // The connection is being given up; how its end went no longer matters.
  }
}

void TFtpSocket::SetError(std::int32_t Code) {
  if (Code == kWsaETimedOut && HasHandle()) {
    Log(llInfo, "No reply in time, closing the connection");
    CloseQuietly();
  }
  TTcpSocket::SetError(Code);
}

void TFtpSocket::GetReply() {
  // An empty reply is judged by how this read ended, not by an earlier cancel.
  LastError = 0;
  SplitLines(ReadReply(RecvBuffer), Reply);
}

std::string TFtpSocket::ReplyText() const {
  std::string text;
  for (const auto& line : Reply) {
    if (!text.empty())
      text += "\r\n";
    text += line.Text;
  }
  return text;
}

bool TFtpSocket::ReplyStartsWith(char Digit) const {
  return !Reply.IsEmpty() && !Reply[0].empty() && Reply[0][0] == Digit;
}

void TFtpSocket::Expect(char Digit) {
  if (!ReplyStartsWith(Digit))
    RaiseReplyError();
}

void TFtpSocket::RaiseReplyError() {
  std::string text;
  for (const auto& line : Reply)
    text += line.Text + "\r\n";
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  if (text.empty()) {
    if (LastError == kWsaEIntr)
      RaiseInterrupted();
    throw EUnexpectedReply("FTP Error: \"Connection closed by peer\"",
                           "Der Server hat die Verbindung beendet.");
  }
  throw EUnexpectedReply("FTP Error: \"" + text + "\"", "Der Server lehnt ab: " + text);
}

// 530 to USER or PASS: the user name or the password is wrong, which the user can mend by
// typing them again.
void TFtpSocket::RaiseLoginError() {
  if (Reply.IsEmpty() || !Reply[0].starts_with("530"))
    RaiseReplyError();
  throw ELoginRefused("FTP Error: \"" + ReplyText() + "\"",
                      "Anmeldung abgelehnt: Benutzername oder Passwort falsch.");
}

void TFtpSocket::RaiseInterrupted() {
  throw EUnexpectedReply("FTP Error: \"Interrupted\"", "Abgebrochen");
}

std::string TFtpSocket::CurrentDir() {
  WriteStr("PWD\r\n");
  GetReply();
  std::string dir = GetField(ReplyText(), "\"", 2);
  Expect('2');
  return dir;
}

void TFtpSocket::ChangeDir(const std::string& Dir) {
  if (Dir == "..") {
    WriteStr("CDUP\r\n");
  } else {
    CheckName(Dir);
    WriteStr("CWD " + Dir + "\r\n");
  }
  GetReply();
  Expect('2');
}

void TFtpSocket::SetTransferType(TTransferType Type) {
  if (Type == TransferType)
    return;
  WriteStr(std::string("TYPE ") + (Type == ttBinary ? "I" : "A") + "\r\n");
  GetReply();
  Expect('2');
  TransferType = Type;
}

void TFtpSocket::MakeDir(const std::string& Dir) {
  std::string dir = Dir;
  while (!dir.empty() && dir.back() == '/')
    dir.pop_back();
  CheckName(dir);
  WriteStr("MKD " + dir + "\r\n");
  GetReply();
  Expect('2');
}

void TFtpSocket::DeleteFile(const std::string& Name) {
  CheckName(Name);
  WriteStr("DELE " + Name + "\r\n");
  GetReply();
  Expect('2');
}

void TFtpSocket::RenameFile(const std::string& From, const std::string& To) {
  CheckName(To);
  RenameFrom(From);
  RenameTo(To);
}

void TFtpSocket::RenameFrom(const std::string& From) {
  CheckName(From);
  WriteStr("RNFR " + From + "\r\n");
  GetReply();
  Expect('3');
  rename_from_pending_ = true;
}

void TFtpSocket::RenameTo(const std::string& To) {
  CheckName(To);
  rename_from_pending_ = false;
  WriteStr("RNTO " + To + "\r\n");
  GetReply();
  Expect('2');
}

bool TFtpSocket::RenameTogether(const std::string& From, const std::string& To) {
  CheckName(From);
  CheckName(To);
  // After an RNFR left pending, one at a time: should this RNFR fail, an RNTO sent with it could
  // rename the earlier name.
  const bool together = !rename_from_pending_;
  const bool ahead = together && PrepareNextPassive && Passive;
  WriteStr("RNFR " + From + "\r\n" + (together ? "RNTO " + To + "\r\n" : std::string()) +
           (ahead ? "PASV\r\n" : std::string()));
  ahead_passive_sent_ = ahead;
  GetReply();
  if (Reply.IsEmpty())
    RaiseReplyError();
  if (!ReplyStartsWith('3')) {
    if (together)
      DrainRenameTo();
    ReadAheadPassive();
    return false;
  }
  if (!together) {
    rename_from_pending_ = true;
    RenameTo(To);
    return true;
  }
  GetReply();
  ReadAheadPassive();
  Expect('2');
  return true;
}

// The RNTO sent with a refused RNFR gets a reply of its own (as a rule, that it came out of
// order); the next command must not take it for its own. Reply keeps the refusal.
void TFtpSocket::DrainRenameTo() {
  const TStringList refusal = Reply;
  const bool drained = ReadFinalReply();
  Reply = refusal;
  // The connection is closed: the refusal is the error.
  if (!drained)
    RaiseReplyError();
}

void TFtpSocket::SiteChmod(int Mode, const std::string& Path) {
  CheckName(Path);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03o", static_cast<unsigned>(Mode & 07777));
  WriteStr(std::string("SITE CHMOD ") + digits + " " + Path + "\r\n");
  GetReply();
  Expect('2');
}

void TFtpSocket::SetModifyTime(const std::string& Path, const std::string& Stamp) {
  CheckName(Path);
  CheckName(Stamp);
  WriteStr("MFMT " + Stamp + " " + Path + "\r\n");
  GetReply();
  Expect('2');
}

void TFtpSocket::Quit() {
  WriteStr("QUIT\r\n");
  GetReply();
}

void TFtpSocket::DoProgress(TFtpSocket& Sender, std::int64_t Bytes) {
  if (OnProgress)
    OnProgress(Sender, Bytes);
}

}  // namespace quillmar
