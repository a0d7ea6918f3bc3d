#pragma once

#include <memory>

#include "connect/site_login.h"
#include "ftp/ftp_connection.h"
#include "settings/home_profile.h"
#include "sync/engine.h"

namespace quillmar::testing {

// FTP connections as the engine opens them, whose clock test takes `clock` for the local time:
// for the tests that compare against a scripted FTP site at a fixed moment.
inline TConnectionFactory FtpFactoryWithClock(TDateTime (*clock)()) {
  return [clock](THomeProfile& profile, TLoginQuestions& questions, const TSiteSession& session) {
    return ConnectFtpSite(profile, questions, session, [clock](const TFtpOptions& options) {
      TFtpOptions timed = options;
      timed.Clock = clock;
      auto connection = std::make_unique<TFtpConnection>(timed);
      connection->Open();
      return connection;
    });
  };
}

}  // namespace quillmar::testing
