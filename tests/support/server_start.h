#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace quillmar::testing {

// A greeting no other process on the machine sends: the prefix and a random number.
std::string UniqueBanner(const std::string& prefix);

// Writes the whole file; throws when it cannot.
void WriteTextFile(const std::filesystem::path& path, const std::string& text);

// Starts the server that `argv_for_port` describes on a free loopback port and waits until it
// greets with `banner`; tries other ports when one was taken meanwhile. Throws with the log
// when it does not come up.
struct TStartedServer {
  std::unique_ptr<TChildProcess> Process;
  int Port = 0;
};
TStartedServer StartOnFreeLoopbackPort(
    const std::function<std::vector<std::string>(int port)>& argv_for_port,
    const std::filesystem::path& log, const std::string& banner);

}  // namespace quillmar::testing
