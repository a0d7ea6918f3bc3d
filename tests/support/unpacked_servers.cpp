#include "support/unpacked_servers.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/loopback.h"
#include "support/test_ftp_server.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStartAttempts = 5;
constexpr std::chrono::seconds kStartWait{10};

// Ready when our own server greets on the port: the banner tells it from any other process
// that took the port first.
bool AwaitGreeting(TChildProcess& process, int port, const std::string& banner) {
  const auto deadline = Clock::now() + kStartWait;
  while (Clock::now() < deadline) {
    if (process.HasExited())
      return false;
    const std::optional<std::string> greeting =
        ReadLoopbackGreeting(port, std::chrono::milliseconds(500));
    if (greeting && greeting->find(banner) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

fs::path UnpackedServersDir() {
  if (const char* dir = std::getenv("QUILLMAR_TEST_SERVERS"); dir && *dir)
    return dir;
  return QUILLMAR_TEST_SERVERS_DIR;
}

std::string UnpackedServerSkipReason(const std::string& program, const std::string& probe) {
  if (geteuid() != 0)
    return "the test servers need root to start (the tests run as root on CI)";
  const fs::path path = UnpackedServersDir() / program;
  if (access(path.c_str(), X_OK) != 0)
    return path.string() + " is missing (scripts/fetch-test-servers.sh unpacks it)";
  const std::string line = ShellQuote(path.string()) + " " + probe + " >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0)
    return path.string() + " does not run; a library may be missing (scripts/install-deps.sh)";
  if (!FtpSystemUser())
    return "the system user ftp is missing (created by the vsftpd package)";
  return std::string();
}

std::optional<TFtpSystemUser> FtpSystemUser() {
  const passwd* ftp = getpwnam("ftp");
  if (ftp == nullptr)
    return std::nullopt;
  return TFtpSystemUser{ftp->pw_uid, ftp->pw_gid};
}

TFtpSystemUser MakeVirtualUserHome(const std::filesystem::path& home) {
  std::filesystem::permissions(home.parent_path(), std::filesystem::perms(0755));
  std::filesystem::create_directory(home);
  const TFtpSystemUser ftp = *FtpSystemUser();
  if (chown(home.c_str(), ftp.Uid, ftp.Gid) != 0)
    throw std::runtime_error("cannot give the home to the ftp user");
  return ftp;
}

std::string UniqueBanner(const std::string& prefix) {
  std::random_device random;
  return prefix + " " + std::to_string(random()) + std::to_string(getpid());
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char ch : text)
    quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

void WriteTextFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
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
  throw std::runtime_error("the server did not start: " + ReadWholeFile(log));
}

}  // namespace quillmar::testing
