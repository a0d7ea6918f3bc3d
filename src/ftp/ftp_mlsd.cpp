// Machine listings (MLSD, MLST) of a server that offers them.
#include "ftp/ftp_socket.h"

namespace quillmar {

// The path is the whole rest of the MLSD line, blanks included, so unlike LIST no path needs
// to be listed from inside.
void TFtpSocket::ListMlsd(const std::string& Path) {
  CheckName(Path);
  SetTransferType(ttAscii);
  Transfer(Path.empty() ? std::string("MLSD") : "MLSD " + Path, "", xmReceiveString);
}

// The reply is "250-..." CRLF, one line of facts that starts with a blank, "250 ...". A reply
// without that line cannot be told from a listing of nothing, so it counts as a failure.
std::string TFtpSocket::MlstFacts(const std::string& Name) {
  CheckName(Name);
  WriteStr(Name.empty() ? std::string("MLST\r\n") : "MLST " + Name + "\r\n");
  GetReply();
  Expect('2');
  if (Reply.Count() < 3 || Reply[1].empty() || Reply[1][0] != ' ')
    RaiseReplyError();
  return Reply[1].substr(1);
}

}  // namespace quillmar
