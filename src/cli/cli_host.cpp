/*
 * The terminal side of quillmar-cli: it answers the engine's questions to the user with
 * environment variables, terminal prompts and text on standard error. A certificate or SSH host
 * key is accepted only when the normalised fingerprint it offers equals the one given with
 * --accept-fingerprint. Otherwise a German explanation goes to standard error, telling the user
 * how to retry. Every log line, from the log sink or from AddLogLine, is followed by a check for a
 * pending Ctrl-C, which is logged once and raises the engine's abort flag. Per-file results go to
 * out_ as tab-separated lines.
 */
#include "cli/cli_host.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "cli/interrupt.h"
#include "cli/stderr_logger.h"
#include "cli/terminal_password.h"
#include "cli/terminal_text.h"
#include "settings/home_profile.h"
#include "sync/engine.h"
#include "sync/file_node.h"
#include "util/fingerprint.h"
#include "util/strings.h"

namespace quillmar {
namespace {

// A message box's text as terminal lines.
std::string AsLines(const std::string& text) {
  // Only carriage returns are dropped, so "a\r\nb" becomes "a\nb"; FitResultColumn later turns
  // each remaining '\n' into a space.
  std::string lines;
  for (char ch : text) {
    if (ch != '\r')
      lines += ch;
  }
  return lines;
}

// What a terminal shows of a certificate that was not trusted, and how to trust it.
std::string RefusalText(const TCertificateInfo& certificate, const std::string& accepted) {
  std::string text;
  // A non-empty value here means a fingerprint was given and did not match, so that mismatch is
  // said first.
  if (!accepted.empty()) {
    text += "Der mit --accept-fingerprint angegebene Fingerabdruck " + accepted +
            " passt nicht zum Zertifikat des Servers.\n";
  }
  // A pinned fingerprint means the profile already holds a different one, so both are printed side
  // by side as a warning.
  if (!certificate.PinnedFingerprint.empty()) {
    text +=
        "WARNUNG: Das Zertifikat des Servers hat sich ge\u00E4ndert! Das kann ein Angriff sein "
        "(jemand gibt sich als der Server aus), oder der Anbieter hat das Zertifikat erneuert.\n"
        "  Gespeicherter Fingerabdruck: " +
        certificate.PinnedFingerprint +
        "\n"
        "  Fingerabdruck des Servers:   " +
        certificate.Fingerprint + "\n";
  } else {
    text += "Das Zertifikat des Servers ist nicht vertrauensw\u00FCrdig.\n";
  }
  if (!certificate.Problem.empty())
    text += "  Grund:         " + TerminalText(certificate.Problem) + "\n";
  text += "  Inhaber:       " + TerminalText(certificate.Subject) + "\n";
  text += "  Aussteller:    " + TerminalText(certificate.Issuer) + "\n";
  text += "  G\u00FCltig:        " + TerminalText(certificate.ValidFrom) + " bis " +
          TerminalText(certificate.ValidUntil) + " (UTC)\n";
  // Only the unpinned branch prints the fingerprint here, because the pinned branch has already
  // shown it.
  if (certificate.PinnedFingerprint.empty()) {
    text += "  Fingerabdruck: " + TerminalText(certificate.Fingerprint) + "\n";
    text +=
        "Wenn Sie sicher sind, dass es das Zertifikat Ihres Servers ist, rufen Sie "
        "quillmar-cli noch einmal mit\n";
  } else {
    text +=
        "Nur wenn Ihr Anbieter das Zertifikat nachweislich erneuert hat, rufen Sie "
        "quillmar-cli noch einmal mit\n";
  }
  // Both branches end with the same retry instruction, which names the server's current
  // fingerprint.
  text += "  --accept-fingerprint " + TerminalText(certificate.Fingerprint) +
          "\nauf; der Fingerabdruck wird dann im Profil gespeichert.\n";
  return text;
}

// What a terminal shows of an SSH host key that was not trusted. Only an unknown key gets the
// option to trust it; a changed one is never asked about, so it never reaches here.
std::string HostKeyRefusalText(const TCertificateInfo& key, const std::string& accepted) {
  std::string text;
  if (!accepted.empty()) {
    text += "Der mit --accept-fingerprint angegebene Fingerabdruck " + accepted +
            " passt nicht zum Host-Schl\u00FCssel des Servers.\n";
  }
  // There is no pinned comparison for host keys; this text always calls the key unknown.
  text += "Der Host-Schl\u00FCssel des Servers ist unbekannt.\n";
  if (!key.Problem.empty())
    text += "  Grund:         " + TerminalText(key.Problem) + "\n";
  text += "  Schl\u00FCsseltyp:  " + TerminalText(key.KeyType) + "\n";
  text += "  Fingerabdruck: " + TerminalText(key.Fingerprint) + "\n";
  text +=
      "Wenn Sie sicher sind, dass es der Schl\u00FCssel Ihres Servers ist (fragen Sie Ihren "
      "Anbieter oder vergleichen Sie mit ssh-keygen -l), rufen Sie quillmar-cli noch einmal mit\n"
      "  --accept-fingerprint " +
      TerminalText(key.Fingerprint) + "\nauf; der Fingerabdruck wird dann im Profil gespeichert.\n";
  return text;
}

// The protocol on standard error; each line is a moment to see a Ctrl-C that came meanwhile.
class TInterruptNotingLogger : public TStderrLogger {
 public:
  explicit TInterruptNotingLogger(TCliHost& host) : host_(host) {}
  void WriteLine(int Level, std::string_view Line) override {
    TStderrLogger::WriteLine(Level, Line);
    host_.NoteInterrupt();
  }

 private:
  TCliHost& host_;
};

}  // namespace

bool TCliHost::TrustCertificate(const TCertificateInfo& certificate) {
  // A non-empty KeyType marks an SSH host key, which picks the normaliser and the refusal text.
  const bool host_key = !certificate.KeyType.empty();
  const std::optional<std::string> offered = host_key
                                                 ? NormaliseSshFingerprint(certificate.Fingerprint)
                                                 : NormaliseTlsFingerprint(certificate.Fingerprint);
  // If normalisation fails, offered is nullopt and never equals the string. An empty
  // AcceptFingerprint is excluded outright, so it never accepts.
  if (!AcceptFingerprint.empty() && offered == AcceptFingerprint)
    return true;
  WriteToStderr(host_key ? HostKeyRefusalText(certificate, AcceptFingerprint)
                         : RefusalText(certificate, AcceptFingerprint));
  return false;
}

std::optional<std::string> TCliHost::AskPassphrase(const std::string& key_file) {
  // The environment variable wins over the prompt; an empty value counts as unset.
  const char* from_environment = std::getenv("QUILLMAR_PASSPHRASE");
  if (from_environment != nullptr && *from_environment != '\0')
    return std::string(from_environment);
  const TPasswordInput input = ReadPasswordFromTerminal(
      "Passphrase f\u00FCr die Schl\u00FCsseldatei \"" + TerminalText(key_file) + "\": ");
  // An empty typed passphrase returns nullopt like a missing terminal, but only NoTerminal gets a
  // message.
  if (input.Status == TPasswordInput::Typed && !input.Text.empty())
    return input.Text;
  if (input.Status == TPasswordInput::NoTerminal) {
    WriteToStderr(
        "Keine Passphrase: QUILLMAR_PASSPHRASE ist nicht gesetzt, und es gibt kein Terminal "
        "f\u00FCr die Abfrage.\n");
  }
  return std::nullopt;
}

void TCliHost::NoteInterrupt() {
  // Every log line passes through here, so this is a cheap no-op until Ctrl-C arrives.
  if (!InterruptRequested())
    return;
  if (!cancel_logged_) {
    // The flag is set before AddLogLine, which calls NoteInterrupt again. That nested call then
    // skips this block, so there is no endless recursion.
    cancel_logged_ = true;
    AddLogLine(llInfo, "ABBRUCH ANGEFORDERT");
  }
  // engine_ may still be null. The abort flag is only ever raised here, never cleared.
  if (engine_ != nullptr && !engine_->AbortRequested)
    engine_->AbortRequested = true;
}

std::string TCliHost::AskPassword(const std::string& profile_name) {
  // The flag is reset on each call, so it only describes the latest request.
  password_unavailable_ = false;
  const char* from_environment = std::getenv("QUILLMAR_PASSWORD");
  if (from_environment != nullptr && *from_environment != '\0')
    return from_environment;
  const TPasswordInput input =
      ReadPasswordFromTerminal("Passwort für Profil \"" + TerminalText(profile_name) + "\": ");
  // Unlike AskPassphrase, an empty typed password is returned as typed.
  if (input.Status == TPasswordInput::Typed)
    return input.Text;
  // A cancel returns empty and leaves password_unavailable_ false, which keeps it apart from a
  // truly missing password.
  if (input.Status == TPasswordInput::Interrupted || InterruptRequested())
    return std::string();
  password_unavailable_ = true;
  if (input.Status == TPasswordInput::NoTerminal) {
    WriteToStderr(
        "Kein Passwort: das Profil hat keins, QUILLMAR_PASSWORD ist nicht gesetzt, und es gibt "
        "kein Terminal für die Abfrage.\n");
  } else {
    WriteToStderr("Kein Passwort: die Eingabe wurde ohne Passwort beendet.\n");
  }
  return std::string();
}

int TCliHost::MessageBox(const std::string& text, int flags) {
  return ShowMessageBox(ApplicationTitle(), text, flags);
}

int TCliHost::ShowMessageBox(const std::string&, const std::string& text, int flags) {
  WriteToStderr(TerminalText(text, true) + "\n");
  // Nobody can answer a question here; No is the answer that changes nothing.
  return (flags & 0x0F) == kMbYesNo ? kIdNo : kIdOk;
}

void TCliHost::ShowTimeSlip(const std::string& text) {
  AddLogLine(llInfo, text);
}

void TCliHost::SetApplicationTitle(const std::string& title) {
  quillmar::SetApplicationTitle(title);
}

std::unique_ptr<TLogger> TCliHost::CreateLogSink() {
  return std::make_unique<TInterruptNotingLogger>(*this);
}

void TCliHost::AddLogLine(int level, const std::string& text) {
  // A temporary TStderrLogger is made for each line, so the Ctrl-C check follows every log line,
  // not just sink output.
  TStderrLogger().Log(level, text);
  NoteInterrupt();
}

void TCliHost::FitResultColumn(const TFileNode& node, int) {
  // The IsValidAction check also guards the ActionNames lookup below.
  if (node.ResultText.empty() || !IsValidAction(node.Action))
    return;
  // Example: a result text of "550 Permission\r\ndenied." prints as the action name, a tab, the
  // path, a tab, then "550 Permission denied.".
  const std::string line = std::string(ActionNames[node.Action]) + "\t" +
                           TerminalText(node.RelDir + node.Name) + "\t" +
                           TerminalText(ReplaceChar(AsLines(node.ResultText), '\n', ' ')) + "\n";
  // A closed standard output drops the line; the run goes on and its exit status tells.
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
}

}  // namespace quillmar
