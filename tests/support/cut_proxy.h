#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmar::testing {

// A TCP relay on 127.0.0.1 in front of a server's port, so that a test can cut every
// connection that goes through it, as a network failure would, while the server lives on.
class TCutProxy {
 public:
  explicit TCutProxy(int TargetPort);
  ~TCutProxy();
  TCutProxy(const TCutProxy&) = delete;
  TCutProxy& operator=(const TCutProxy&) = delete;

  int Port() const { return port_; }
  // Resets every relayed connection; later ones are relayed again.
  void CutAll();

 private:
  void Serve();
  void Relay(int client);

  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace quillmar::testing
