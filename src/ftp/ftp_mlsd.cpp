// Machine listings (MLSD, MLST) of a server that offers them.
#include "ftp/ftp_socket.h"

namespace quillmar {

void TFtpSocket::ListMlsd(const std::string& Path) {
  (void)Path;
  RaiseReplyError();
}

std::string TFtpSocket::MlstFacts(const std::string& Name) {
  (void)Name;
  RaiseReplyError();
}

}  // namespace quillmar
