#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quillmar::testing {

// Sets an environment variable (or removes it, with nullopt) while the object lives.
class TScopedEnv {
 public:
  TScopedEnv(std::string name, const std::optional<std::string>& value);
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// An ssh-agent of the test's own that holds one client key; SSH_AUTH_SOCK points at it while
// the object lives.
class TTestSshAgent {
 public:
  explicit TTestSshAgent(const std::filesystem::path& key);
  bool Added() const { return added_; }

 private:
  TTempDir dir_{"quillmar-agent"};
  std::unique_ptr<TChildProcess> process_;
  std::unique_ptr<TScopedEnv> socket_env_;
  bool added_ = false;
};

// A home directory of the test's own: HOME points at it while the object lives, so that
// nothing reads or writes the real ~/.ssh. KnownHosts() is its ~/.ssh/known_hosts.
class TTestHome {
 public:
  TTestHome();
  std::filesystem::path KnownHosts() const { return dir_.path() / ".ssh" / "known_hosts"; }
  void SetKnownHosts(const std::string& text) const;

 private:
  TTempDir dir_{"quillmar-home"};
  TScopedEnv home_;
};

}  // namespace quillmar::testing
