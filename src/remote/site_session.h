#pragma once

#include <atomic>

namespace quillmar {

class TLogger;

// What a connection is opened with besides the profile: where it logs and what cancels it. The
// caller keeps all of it alive as long as the connection.
struct TSiteSession {
  // Every command, reply and event of the connection; nullptr for none.
  TLogger* Logger = nullptr;
  // The protocol file ("FTP-Protokoll.txt"), or what writes to it, which also gets every listing
  // in full; nullptr when none is written.
  TLogger* ListingLog = nullptr;
  // The operation's cancel token: once true, every wait of the connection (and of the threads
  // it starts) ends within 50 ms with TRemoteErrorKind::Cancelled.
  const std::atomic<bool>* Cancel = nullptr;
  // The connection is opened to carry files: what the protocol must settle before a transfer
  // (FTP's binary type) is settled at the login, so that a refusal ends the login instead of
  // failing every entry.
  bool Transfers = false;
};

}  // namespace quillmar
