#pragma once

#include <functional>
#include <memory>

#include "ftp/ftp_connection.h"
#include "remote/remote_connection.h"
#include "remote/server_identity.h"
#include "remote/site_session.h"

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

}  // namespace quillmar
