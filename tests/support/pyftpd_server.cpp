/*
 * Runs a pyftpdlib script under the system Python as a child process. Root, user, password and
 * list shift are passed as positional arguments, and every other option is passed as a flag. The
 * child reports the port it bound, and the constructor waits for that before setting port_.
 * MaxSessions reads the server log for session counts.
 */
#include "support/pyftpd_server.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace quillmar::testing {
namespace {

// The system's interpreter, which has the python3-pyftpdlib package; the first python3 on PATH
// may be another installation without it.
constexpr const char* kPython = "/usr/bin/python3";

std::string ScriptPath() {
  // QUILLMAR_TEST_SUPPORT_DIR must be defined at compile time; the script lies beside this file.
  return std::string(QUILLMAR_TEST_SUPPORT_DIR) + "/pyftpd_server.py";
}

}  // namespace

TPyftpdServer::TPyftpdServer() : TPyftpdServer(TOptions{}) {}

TPyftpdServer::TPyftpdServer(TOptions options) : dir_("quillmar-pyftpd") {
  user_ = options.User;
  password_ = options.Password;
  wrong_password_ = options.Password + "-wrong";
  root_ = dir_.path() / "root";
  // The temporary directory is new, so the root starts empty.
  std::filesystem::create_directory(root_);

  // Numeric options are always passed, zeros included, so the script receives every value.
  std::vector<std::string> arguments{kPython,
                                     ScriptPath(),
                                     root_.string(),
                                     user_,
                                     password_,
                                     std::to_string(options.ListShiftMinutes),
                                     "--max-rate",
                                     std::to_string(options.MaxRate),
                                     "--logins",
                                     std::to_string(options.Logins),
                                     "--max-cons-per-ip",
                                     std::to_string(options.MaxConsPerIp),
                                     "--reply-delay-ms",
                                     std::to_string(options.ReplyDelayMs)};
  if (options.UtcTimes)
    arguments.push_back("--utc-times");
  if (options.Processes)
    arguments.push_back("--processes");
  process_ =
      std::make_unique<TChildProcess>(arguments, (dir_.path() / "server.log").string(), true);
  // Waits up to 20 seconds; 0 means no port was reported. The exception then carries the log, so
  // the cause shows in the failure.
  const int port = process_->ReadPort(std::chrono::seconds(20));
  if (port == 0) {
    process_->Stop();
    throw std::runtime_error("pyftpdlib did not start: " + LogText());
  }
  port_ = port;
}

TPyftpdServer::~TPyftpdServer() {
  // The server goes before its root directory does.
  process_.reset();
}

std::string TPyftpdServer::SkipReason() {
  // Cached in a static after the first call. The import probe catches an interpreter that lacks
  // the module.
  static const std::string reason = [] {
    if (access(kPython, X_OK) != 0)
      return std::string(kPython) + " is missing";
    const std::string probe = std::string(kPython) + " -c 'import pyftpdlib' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
      return std::string("python3-pyftpdlib is not installed for ") + kPython;
    return std::string();
  }();
  return reason;
}

std::string TPyftpdServer::LogText() const {
  return ReadWholeFile(dir_.path() / "server.log");
}

int TPyftpdServer::MaxSessions() const {
  // Combines two sources: "max sessions N" markers, written when MaxConsPerIp is set, and open and
  // close lines, written when Processes is set.
  const std::string log = LogText();
  const std::string marker = "max sessions ";
  int most = 0;
  // Searching again from at + 1 moves past each match. atoi reads the digits after the marker, so
  // "max sessions 3" gives 3.
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1))
    most = std::max(most, std::atoi(log.c_str() + at + marker.size()));
  // Sessions in processes of their own note their start and end, in the order they happened.
  std::istringstream lines(log);
  int open = 0;
  // For example, open, open, closed, open counts 1, 2, 1, 2, so most is 2. A close line without a
  // matching open never drives the count below 0.
  for (std::string line; std::getline(lines, line);) {
    if (line == "session open")
      most = std::max(most, ++open);
    else if (line == "session closed")
      open = std::max(0, open - 1);
  }
  return most;
}

}  // namespace quillmar::testing
