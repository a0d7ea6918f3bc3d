/*
 * Relays TCP connections from a loopback listener to a target port, with an accept thread and, for
 * each connection, two threads that each copy one direction. Every relayed socket is listed in
 * open_fds_ under mutex_, so that CutAll can shut them down from the test's thread. stalled_ and
 * stopping_ are atomics that each copy loop checks on every turn. With a delay, a copy loop keeps
 * what it read in a queue stamped with when it is due, and sends the head once that time has
 * passed.
 */
#include "support/cut_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <string>

#include "support/loopback.h"

namespace quillmar::testing {
namespace {

using Clock = std::chrono::steady_clock;

// What one direction holds back before it stops reading: the bytes of 10 ms at several GB/s.
constexpr std::size_t kMaxHeld = std::size_t{64} << 20;
// Longest poll wait, so stalled_, stopping_ and due bytes are looked at at least this often.
constexpr int kSliceMs = 50;

// Closes with a reset, as a broken network path looks to both ends.
void Reset(int fd) {
  // Zero linger makes the later close send a reset rather than a normal close, and shutdown wakes
  // both copy loops of the connection at once.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::shutdown(fd, SHUT_RDWR);
}

bool SendAll(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    // MSG_NOSIGNAL: a send to a reset peer fails with an error here instead of raising SIGPIPE.
    const ssize_t done = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (done <= 0)
      return false;
    sent += static_cast<std::size_t>(done);
  }
  return true;
}

struct THeld {
  Clock::time_point Due;
  std::string Bytes;
};

}  // namespace

TCutProxy::TCutProxy(int TargetPort, std::chrono::milliseconds Delay)
    : target_port_(TargetPort), delay_(Delay) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  // Port 0 lets the system pick; getsockname then reads the chosen port back.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cut proxy: no listener");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Serve(); });
}

TCutProxy::~TCutProxy() {
  stopping_ = true;
  // The acceptor is joined first, so relays_, which only its thread grows, no longer changes while
  // the relays are joined.
  acceptor_.join();
  CutAll();
  for (std::thread& relay : relays_)
    relay.join();
  ::close(listener_);
}

void TCutProxy::CutAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const int fd : open_fds_)
    Reset(fd);
}

void TCutProxy::Serve() {
  while (!stopping_) {
    pollfd wait{listener_, POLLIN, 0};
    if (::poll(&wait, 1, kSliceMs) <= 0)
      continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0)
      relays_.emplace_back([this, client] { Relay(client); });
  }
}

void TCutProxy::Relay(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(target_port_);
  if (server < 0 ||
      ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(client);
    if (server >= 0)
      ::close(server);
    return;
  }
  const int on = 1;
  // Without Nagle's algorithm, small writes leave at once, so any holdup comes from delay_ alone.
  for (const int fd : {client, server})
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.push_back(client);
    open_fds_.push_back(server);
  }
  // Client to server runs on a new thread and server to client on this one; when either ends, it
  // shuts down both sockets, and the other ends too.
  std::thread upstream([this, client, server] { Pass(client, server); });
  Pass(server, client);
  upstream.join();
  // The fds are reset, closed and unlisted under the lock, so CutAll never shuts down a number
  // that was closed and reused meanwhile.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const int fd : {client, server}) {
    Reset(fd);
    ::close(fd);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }
}

// One direction. Whatever ends it (an end of stream once the bytes before it are passed on, an
// error, a cut) ends the other too: a half-closed connection is no case the tests need.
void TCutProxy::Pass(int from, int to) {
  std::deque<THeld> held;
  std::size_t held_bytes = 0;
  bool open = true;
  bool at_end = false;
  char buffer[65536];
  while (open && !(at_end && held.empty()) && !stopping_) {
    int wait_ms = kSliceMs;
    if (!held.empty() && !stalled_) {
      // Example with a 100 ms delay and a chunk due at t=100: at t=30 the wait is min(70, 50) = 50
      // ms, at t=80 it is 20 ms, and past due it is 0.
      const auto until =
          std::chrono::ceil<std::chrono::milliseconds>(held.front().Due - Clock::now());
      wait_ms = std::clamp<int>(static_cast<int>(until.count()), 0, kSliceMs);
    }
    // Reading pauses after end of stream and once kMaxHeld bytes wait; with no source, poll only
    // sleeps for wait_ms.
    const bool reading = !at_end && held_bytes < kMaxHeld && !stalled_;
    pollfd source{from, POLLIN, 0};
    if (::poll(reading ? &source : nullptr, reading ? 1 : 0, wait_ms) < 0)
      break;
    // While stalled the loop only waits; held bytes keep their due times and go out late once the
    // stall ends.
    if (stalled_)
      continue;
    if (reading && source.revents != 0) {
      const ssize_t got = ::read(from, buffer, sizeof buffer);
      if (got < 0)
        open = false;
      else if (got == 0)
        at_end = true;
      else if (delay_.count() == 0)
        open = SendAll(to, std::string(buffer, static_cast<std::size_t>(got)));
      else {
        held.push_back({Clock::now() + delay_, std::string(buffer, static_cast<std::size_t>(got))});
        held_bytes += static_cast<std::size_t>(got);
      }
    }
    while (open && !held.empty() && held.front().Due <= Clock::now() && !stalled_) {
      open = SendAll(to, held.front().Bytes);
      held_bytes -= held.front().Bytes.size();
      held.pop_front();
    }
  }
  ::shutdown(from, SHUT_RDWR);
  ::shutdown(to, SHUT_RDWR);
}

}  // namespace quillmar::testing
