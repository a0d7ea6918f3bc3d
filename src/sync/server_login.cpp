#include "sync/server_login.h"

#include "ftp/ftp_socket.h"
#include "settings/home_profile.h"
#include "sync/host.h"

namespace quillmar {

void ConnectToServer(TFtpSocket& ftp, THomeProfile& profile, TSyncHost& host) {
  (void)profile;
  (void)host;
  ftp.Connect("");
}

}  // namespace quillmar
