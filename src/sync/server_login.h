#pragma once

namespace quillmar {

class TFtpSocket;
class THomeProfile;
class TSyncHost;

// Connects and logs in with the profile's server settings (FTPS and the pinned certificate).
// A certificate the host agrees to trust is pinned in the profile and the login goes on.
// When the server refuses the login (530), a password that is not stored in the profile is
// forgotten, so that the next comparison asks for it again.
void ConnectToServer(TFtpSocket& ftp, THomeProfile& profile, TSyncHost& host);

}  // namespace quillmar
