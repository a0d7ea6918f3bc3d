/*
 * Starts the asyncssh script under the system python3 as a child with captured stdout, and learns
 * from its first three lines the port, the host key fingerprint and the host key. The server's
 * root is a directory inside a temporary directory, and the log sits next to it. Construction
 * throws when python3 or asyncssh is missing, or when the script does not announce itself in time.
 */
#include "support/asyncssh_server.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/test_ftp_server.h"

namespace quillmar::testing {
namespace {

// The system's interpreter, which has the python3-asyncssh package.
constexpr const char* kPython = "/usr/bin/python3";

std::string ScriptPath() {
  return std::string(QUILLMAR_TEST_SUPPORT_DIR) + "/asyncssh_server.py";
}

}  // namespace

TAsyncsshServer::TAsyncsshServer(TOptions Options) : dir_("quillmar-asyncssh") {
  const std::string reason = SkipReason();
  if (!reason.empty())
    throw std::runtime_error("asyncssh cannot run: " + reason);
  root_ = dir_.path() / "root";
  std::filesystem::create_directory(root_);
  // The script receives the root, the user and the password as positional arguments, then any
  // options.
  std::vector<std::string> arguments{kPython, ScriptPath(), root_.string(), User(), Password()};
  if (Options.PlainRename)
    arguments.push_back("--plain-rename");
  if (!Options.Hostile.empty()) {
    arguments.push_back("--hostile");
    arguments.push_back(Options.Hostile);
  }
  process_ =
      std::make_unique<TChildProcess>(arguments, (dir_.path() / "server.log").string(), true);
  // Read order matters: the port comes first, within 20 s, then the fingerprint and the key line,
  // 5 s each.
  port_ = process_->ReadPort(std::chrono::seconds(20));
  const std::optional<std::string> fingerprint = process_->ReadLine(std::chrono::seconds(5));
  const std::optional<std::string> key = process_->ReadLine(std::chrono::seconds(5));
  if (port_ == 0 || !fingerprint || !fingerprint->starts_with("SHA256:") || !key) {
    // The child is ended before its log is read, so the message carries what it wrote up to its
    // end.
    process_->Stop();
    throw std::runtime_error("asyncssh did not start: " + LogText());
  }
  fingerprint_ = *fingerprint;
  host_key_ = *key;
}

TAsyncsshServer::~TAsyncsshServer() {
  // Ends the child first, in the destructor's body, before any member is destroyed.
  process_.reset();
}

std::string TAsyncsshServer::SkipReason() {
  // Probed once per process: the static keeps the first answer for every later call.
  static const std::string reason = [] {
    if (access(kPython, X_OK) != 0)
      return std::string(kPython) + " is missing";
    const std::string probe = std::string(kPython) + " -c 'import asyncssh' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
      return std::string("python3-asyncssh is not installed for ") + kPython;
    return std::string();
  }();
  return reason;
}

std::string TAsyncsshServer::KnownHostsLine() const {
  return "[127.0.0.1]:" + std::to_string(port_) + " " + host_key_;
}

std::string TAsyncsshServer::LogText() const {
  return ReadWholeFile(dir_.path() / "server.log");
}

}  // namespace quillmar::testing
