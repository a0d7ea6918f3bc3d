#pragma once

#include <memory>
#include <string>

#include "connect/site_login.h"
#include "ftp/ftp_connection.h"
#include "settings/home_profile.h"
#include "sync/engine.h"

namespace quillmar {

// Opens the engine's connection and matching list and sets its clock, so that a test can run
// one step of a comparison (a remote scan, the local scan with its log) on its own.
class TSyncEngineProbe {
 public:
  // Logs in to the site at `host_port` through the engine's ConnectionFactory with the
  // profile's user and password. A cancel the test requested beforehand holds for what comes
  // after the login.
  static void Connect(TSyncEngine& engine, const std::string& host_port, bool passive = true) {
    engine.Profile()->FtpServer = host_port;
    engine.Profile()->PasvMode = passive;
    engine.StartRunLogger();
    const bool cancelled = engine.AbortRequested.exchange(false);
    engine.OpenConnection(false);
    engine.AbortRequested = cancelled;
  }
  // The run logger alone, without a connection: the local scan logs to it.
  static void CreateConnection(TSyncEngine& engine) { engine.StartRunLogger(); }
  static void Disconnect(TSyncEngine& engine) {
    if (engine.connection_)
      engine.connection_->Disconnect(!engine.AbortRequested);
    engine.FreeConnection();
  }
  // Matches the remote scan against `unmatched` until EndMatching.
  static void BeginMatching(TSyncEngine& engine, TFileList& unmatched) {
    engine.unmatched_ = &unmatched;
    engine.unmatched_index_ = std::make_unique<TFileIndex>(unmatched);
  }
  static void EndMatching(TSyncEngine& engine) {
    engine.unmatched_index_.reset();
    engine.unmatched_ = nullptr;
  }
  // The engine's clock, and the local clock of the clock test of the FTP connections it opens.
  static void SetClock(TSyncEngine& engine, TDateTime (*clock)()) {
    engine.clock_ = clock;
    engine.ConnectionFactory = [clock](THomeProfile& profile, TLoginQuestions& questions,
                                       const TSiteSession& session) {
      return ConnectFtpSite(profile, questions, session, [clock](const TFtpOptions& options) {
        TFtpOptions timed = options;
        timed.Clock = clock;
        auto connection = std::make_unique<TFtpConnection>(timed);
        connection->Open();
        return connection;
      });
    };
  }
};

}  // namespace quillmar
