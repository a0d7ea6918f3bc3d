#include "support/cut_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "support/loopback.h"

namespace quillmar::testing {
namespace {

// Closes with a reset, as a broken network path looks to both ends.
void Reset(int fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace

TCutProxy::TCutProxy(int TargetPort) : target_port_(TargetPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cut proxy: no listener");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Serve(); });
}

TCutProxy::~TCutProxy() {
  stopping_ = true;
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
    if (::poll(&wait, 1, 50) <= 0)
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.push_back(client);
    open_fds_.push_back(server);
  }
  pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  char buffer[65536];
  bool open = true;
  while (open && !stopping_) {
    if (::poll(ends, 2, 50) <= 0)
      continue;
    for (int i = 0; i < 2 && open; ++i) {
      if (ends[i].revents == 0)
        continue;
      const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        open = false;
        break;
      }
      for (ssize_t sent = 0; sent < got;) {
        const ssize_t done = ::send(ends[1 - i].fd, buffer + sent, got - sent, MSG_NOSIGNAL);
        if (done <= 0) {
          open = false;
          break;
        }
        sent += done;
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (const int fd : {client, server}) {
    Reset(fd);
    ::close(fd);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }
}

}  // namespace quillmar::testing
