#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmar::testing {

// A TCP relay on 127.0.0.1 in front of a server's port, so that a test can cut every
// connection that goes through it, as a network failure would, or hold every byte, as a server
// that stops answering would, while the server lives on. With a delay, every byte is passed on
// that long after it arrived, in each direction: a stand-in for a distant server whose round
// trip is twice the delay, without limiting the rate.
class TCutProxy {
 public:
  explicit TCutProxy(int TargetPort, std::chrono::milliseconds Delay = {});
  ~TCutProxy();
  TCutProxy(const TCutProxy&) = delete;
  TCutProxy& operator=(const TCutProxy&) = delete;

  int Port() const { return port_; }
  // Resets every relayed connection; later ones are relayed again.
  void CutAll();
  // While On, nothing is read or passed on in either direction; the connections stay open.
  void Stall(bool On) { stalled_ = On; }

 private:
  void Serve();
  void Relay(int client);
  void Pass(int from, int to);

  int target_port_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stalled_{false};
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace quillmar::testing
