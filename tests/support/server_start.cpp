/*
 * Starts a child server process on a loopback port and waits for proof that it is listening: a
 * greeting that carries a banner unique to the test. StartOnFreeLoopbackPort picks a port, builds
 * the command line for it, launches the child and polls through AwaitGreeting. A failed wait moves
 * on to a fresh port, up to five tries.
 */
#include "support/server_start.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/loopback.h"
#include "support/test_ftp_server.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each attempt may wait up to kStartWait, so a server that never comes up costs about 50 seconds
// before the throw.
constexpr int kStartAttempts = 5;
constexpr std::chrono::seconds kStartWait{10};

// Ready when our own server greets on the port: the banner tells it from any other process
// that took the port first.
bool AwaitGreeting(TChildProcess& process, int port, const std::string& banner) {
  const auto deadline = Clock::now() + kStartWait;
  while (Clock::now() < deadline) {
    // A child that has already exited cannot greet, so the attempt ends at once instead of waiting
    // out the ten seconds.
    if (process.HasExited())
      return false;
    const std::optional<std::string> greeting =
        ReadLoopbackGreeting(port, std::chrono::milliseconds(500));
    // A greeting without the banner comes from some other listener on the port, so polling goes on
    // until the deadline.
    if (greeting && greeting->find(banner) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

std::string UniqueBanner(const std::string& prefix) {
  std::random_device random;
  // The number and the pid are joined without a separator, e.g. prefix "ftp", number 1234 and pid
  // 56 give "ftp 123456".
  return prefix + " " + std::to_string(random()) + std::to_string(getpid());
}

void WriteTextFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Checked after the write, so a failure to open and a failure to write both end in the
  // exception.
  if (!out)
    throw std::runtime_error("cannot write " + path.string());
}

TStartedServer StartOnFreeLoopbackPort(
    const std::function<std::vector<std::string>(int port)>& argv_for_port, const fs::path& log,
    const std::string& banner) {
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    const int port = PickFreeLoopbackPort();
    auto process = std::make_unique<TChildProcess>(argv_for_port(port), log.string(), false);
    if (AwaitGreeting(*process, port, banner))
      return {std::move(process), port};
  }
  // The log text goes into the error so that the failing test shows why the server did not come
  // up.
  throw std::runtime_error("the server did not start: " + ReadWholeFile(log));
}

}  // namespace quillmar::testing
