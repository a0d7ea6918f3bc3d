#include "sync/server_login.h"

#include "ftp/ftp_socket.h"
#include "settings/home_profile.h"
#include "sync/host.h"

namespace quillmar {

void ConnectToServer(TFtpSocket& ftp, THomeProfile& profile, TSyncHost& host) {
  (void)host;
  ftp.UseTls = profile.Ftps;
  ftp.PinnedFingerprint = profile.TlsFingerprint;
  ftp.Connect("");
}

}  // namespace quillmar
