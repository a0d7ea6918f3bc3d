#pragma once

namespace quillmar {

class TFtpSocket;
class THomeProfile;
class TSyncHost;

// Connects and logs in with the profile's server settings (FTPS and the pinned certificate).
// A certificate the host agrees to trust is pinned in the profile and the login goes on.
void ConnectToServer(TFtpSocket& ftp, THomeProfile& profile, TSyncHost& host);

}  // namespace quillmar
