// Machine listings (MLSD, MLST) of a server that offers them.
#include "ftp/ftp_socket.h"

namespace quillmar {

// The path is the whole rest of the MLSD line, blanks included, so unlike LIST no path needs
// to be listed from inside.
std::string TFtpSocket::ListMlsd(const std::string& Path) {
  CheckName(Path);
  SetTransferType(ttAscii);
  return ReceiveListing(Path.empty() ? std::string("MLSD") : "MLSD " + Path);
}

// The usual reply is "250-..." CRLF, one line of facts that starts with a blank, "250 ...".
// Servers also leave out the blank, or put the facts on the reply's only line after the code.
// A reply without facts cannot be told from a listing of nothing, so it counts as a failure.
std::string TFtpSocket::MlstFacts(const std::string& Name) {
  CheckName(Name);
  WriteStr(Name.empty() ? std::string("MLST\r\n") : "MLST " + Name + "\r\n");
  GetReply();
  Expect('2');
  std::string facts;
  if (Reply.Count() >= 3)
    facts = Reply[1];
  else if (Reply.Count() == 1 && Reply[0].size() > 4)
    facts = Reply[0].substr(4);
  if (!facts.empty() && facts[0] == ' ')
    facts.erase(0, 1);
  // Facts are "name=value;" pairs before the path; a greeting text has none.
  const std::size_t pairs_end = facts.find("; ");
  if (pairs_end == std::string::npos || facts.find('=') > pairs_end)
    RaiseReplyError();
  return facts;
}

}  // namespace quillmar
