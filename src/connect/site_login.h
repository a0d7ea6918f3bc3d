#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "ftp/ftp_connection.h"
#include "remote/remote_connection.h"
#include "remote/server_identity.h"
#include "remote/site_session.h"
#include "sftp/sftp_connection.h"

namespace quillmar {

class THomeProfile;

// Opens a logged-in FTP connection with the options given; throws on failure.
using TFtpOpener = std::function<std::unique_ptr<TRemoteConnection>(const TFtpOptions& Options)>;

// The options of the profile's FTP connection.
TFtpOptions FtpOptionsOf(const THomeProfile& Profile, const TSiteSession& Session);

// ConnectSite for an FTP profile, with the opener as a seam: the pin check, the question about
// a certificate that did not verify, pinning it into the profile, and forgetting a password
// the server refused that is not stored.
std::unique_ptr<TRemoteConnection> ConnectFtpSite(THomeProfile& Profile, TLoginQuestions& Questions,
                                                  const TSiteSession& Session,
                                                  const TFtpOpener& Open);

// Opens a logged-in SFTP connection with the options given; throws on failure.
using TSftpOpener = std::function<std::unique_ptr<TRemoteConnection>(const TSftpOptions& Options)>;

// The options of the profile's SFTP connection: the pin normalised (a pin that cannot be a host
// key fingerprint throws), the inactivity limit, and $HOME/.ssh/known_hosts.
TSftpOptions SftpOptionsOf(const THomeProfile& Profile, const TSiteSession& Session);

// ConnectSite for an SFTP profile: asks about an unknown host key and pins it, never about a
// changed one; asks for the key file's passphrase and keeps it for the session (a wrong one is
// forgotten); forgets a refused password that is not stored.
std::unique_ptr<TRemoteConnection> ConnectSftpSite(THomeProfile& Profile,
                                                   TLoginQuestions& Questions,
                                                   const TSiteSession& Session,
                                                   const TSftpOpener& Open);

// The inactivity limit of SFTP connections, as set by SetInactivityLimit (zero: none).
void SetSftpInactivityLimit(std::chrono::milliseconds Limit);
std::chrono::milliseconds SftpInactivityLimit();

}  // namespace quillmar
