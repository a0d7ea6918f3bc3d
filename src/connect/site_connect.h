#pragma once

#include <chrono>
#include <memory>

#include "remote/remote_connection.h"
#include "remote/server_identity.h"
#include "remote/site_session.h"

namespace quillmar {

class THomeProfile;

// Turns a profile into a logged-in connection to its site, in the profile's protocol with its
// settings: FTP (server, user, password, TLS and the pinned certificate, passive mode, list type,
// the test file) or SFTP (server, user, password, key file and passphrase, the pinned host key).
// A profile of an unknown protocol is refused. An identity the questions agree to trust is
// pinned in the profile (and its file) and the login goes on; a host key that changed is never
// asked about. A key file's passphrase is asked when needed and kept in the profile for the
// session only; a wrong one is forgotten. When the server refuses the login, a password that is
// not stored in the profile is forgotten, so that the next operation asks again. Throws
// ERemoteError.
std::unique_ptr<TRemoteConnection> ConnectSite(THomeProfile& Profile, TLoginQuestions& Questions,
                                               const TSiteSession& Session);

// Start-up of the programs: the network layer, and the inactivity limit of every connection
// (the global setting "Timeout"; zero for none).
void StartNetwork();
// The end of the programs: cancels what still waits on the network.
void StopNetwork();
void SetInactivityLimit(std::chrono::milliseconds Limit);

}  // namespace quillmar
