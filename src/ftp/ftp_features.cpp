// FEAT after the login, and the options it makes possible.
#include <string>

#include "ftp/ftp_socket.h"
#include "util/strings.h"

namespace quillmar {

namespace {

// The feature's name: the first word of a FEAT line, in upper case.
std::string FeatureName(const std::string& line) {
  const std::string trimmed = Trim(line);
  std::string name = trimmed.substr(0, trimmed.find(' '));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// "OPTS MLST ..." that adds UNIX.mode to the facts in force, when the MLST line of FEAT
// ("MLST type*;size*;modify*;UNIX.mode;") offers it without using it; empty otherwise. A
// replacement upload carries the listed permissions over to the new copy.
std::string ModeFactOption(const std::string& line) {
  const std::string trimmed = Trim(line);
  const std::size_t blank = trimmed.find(' ');
  if (blank == std::string::npos)
    return std::string();
  std::string in_force;
  bool offered = false;
  const std::string facts = trimmed.substr(blank + 1);
  for (int i = 1; i <= CountFields(facts, ";"); ++i) {
    const std::string fact = GetField(facts, ";", i);
    const bool used = !fact.empty() && fact.back() == '*';
    const std::string name = used ? fact.substr(0, fact.size() - 1) : fact;
    if (FeatureName(name) == "UNIX.MODE") {
      if (used)
        return std::string();
      offered = true;
    } else if (used) {
      in_force += name + ";";
    }
  }
  return offered && !in_force.empty() ? "OPTS MLST " + in_force + "UNIX.mode;" : std::string();
}

}  // namespace

void TFtpSocket::ReadFeatures() {
  OffersUtf8 = false;
  OffersMlst = false;
  OffersMfmt = false;
  WriteStr("FEAT\r\n");
  GetReply();
  if (Reply.IsEmpty())
    RaiseReplyError();
  if (!ReplyStartsWith('2')) {
    Log(llInfo, "Der Server nennt keine Erweiterungen (FEAT).");
    return;
  }
  // The first and the last line carry the reply code; the features stand between them.
  std::string mode_option;
  for (int i = 1; i + 1 < Reply.Count(); ++i) {
    const std::string name = FeatureName(Reply[i]);
    OffersUtf8 = OffersUtf8 || name == "UTF8";
    OffersMlst = OffersMlst || name == "MLST";
    OffersMfmt = OffersMfmt || name == "MFMT";
    if (name == "MLST")
      mode_option = ModeFactOption(Reply[i]);
  }
  if (!mode_option.empty()) {
    WriteStr(mode_option + "\r\n");
    GetReply();
    if (Reply.IsEmpty())
      RaiseReplyError();
  }
  if (!OffersUtf8)
    return;
  WriteStr("OPTS UTF8 ON\r\n");
  GetReply();
  if (Reply.IsEmpty())
    RaiseReplyError();
  if (!ReplyStartsWith('2'))
    Log(llInfo,
        "Der Server lehnt \u201EOPTS UTF8 ON\u201C ab; Namen werden so \u00FCbernommen, "
        "wie er sie sendet.");
}

}  // namespace quillmar
