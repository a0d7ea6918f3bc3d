/*
 * Test fixtures that change process-wide state for as long as they live. TScopedEnv sets or
 * removes one environment variable and restores what it found. TTestSshAgent runs a private
 * ssh-agent and loads a key into it. TTestHome points HOME at a temporary directory with an .ssh
 * folder.
 */
#include "support/ssh_test_env.h"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace quillmar::testing {

namespace fs = std::filesystem;

TScopedEnv::TScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Saved before the change, so the destructor can tell a variable that was absent, and is unset
  // again, from one that had a value.
  if (const char* old = std::getenv(name_.c_str()); old != nullptr)
    saved_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

TScopedEnv::~TScopedEnv() {
  if (saved_)
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

TTestSshAgent::TTestSshAgent(const fs::path& key) {
  const fs::path socket = dir_.path() / "agent.sock";
  process_ = std::make_unique<TChildProcess>(
      std::vector<std::string>{"/usr/bin/ssh-agent", "-D", "-a", socket.string()},
      (dir_.path() / "agent.log").string(), false);
  // Polls for the socket up to 200 times at 10 ms each, about two seconds in all.
  for (int i = 0; i < 200 && !fs::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The paths are below the temporary directory and hold no quote.
  const std::string add = "SSH_AUTH_SOCK='" + socket.string() + "' /usr/bin/ssh-add -q '" +
                          key.string() + "' >/dev/null 2>&1";
  added_ = std::system(add.c_str()) == 0;
  // socket_env_ is declared after process_, so on destruction the variable is restored before the
  // agent process goes.
  socket_env_ = std::make_unique<TScopedEnv>("SSH_AUTH_SOCK", socket.string());
}

// home_ is built from dir_, which is declared before it and so already exists.
TTestHome::TTestHome() : home_("HOME", dir_.path().string()) {
  fs::create_directory(dir_.path() / ".ssh");
}

void TTestHome::SetKnownHosts(const std::string& text) const {
  std::ofstream(KnownHosts(), std::ios::binary | std::ios::trunc) << text;
}

}  // namespace quillmar::testing
