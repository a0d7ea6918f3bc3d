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

}  // namespace

void TFtpSocket::ReadFeatures() {
  OffersUtf8 = false;
  OffersMlst = false;
  WriteStr("FEAT\r\n");
  GetReply();
  if (Reply.IsEmpty())
    RaiseReplyError();
  if (!ReplyStartsWith('2')) {
    Log(llInfo, "Der Server nennt keine Erweiterungen (FEAT).");
    return;
  }
  // The first and the last line carry the reply code; the features stand between them.
  for (int i = 1; i + 1 < Reply.Count(); ++i) {
    const std::string name = FeatureName(Reply[i]);
    OffersUtf8 = OffersUtf8 || name == "UTF8";
    OffersMlst = OffersMlst || name == "MLST";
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
