#pragma once

// Runs the programs a benchmark compares with, lftp above all, and checks how they ended.
// Header only, like cli_driver.h.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_driver.h"
#include "support/test_ftp_server.h"

namespace quillmar::bench {

// The last lines of a file, for a failure message.
inline std::string Tail(const std::filesystem::path& path, std::size_t lines) {
  const std::string text = quillmar::testing::ReadWholeFile(path);
  std::size_t start = text.size();
  for (std::size_t n = 0; start > 0 && n <= lines; --start) {
    if (text[start - 1] == '\n')
      ++n;
  }
  return text.substr(start);
}

// Runs the command with its output into `log`; fails with the end of that output unless it
// exits with 0. The wall time in seconds.
inline double RunChecked(const std::string& name, const std::vector<std::string>& command,
                         const std::filesystem::path& log) {
  const TRunResult run = RunProgram(command, log.string());
  Expect(run.Exit == 0, name + ": exit " + std::to_string(run.Exit) + "; the end of its output:\n" +
                            Tail(log, 30));
  return run.Seconds;
}

// lftp as a user would call it: `settings` (ending in "; " when not empty), then what every
// run wants (stop at the first failure, few retries, a time-out), `open`'s arguments and the
// command.
inline std::vector<std::string> LftpCommand(const std::string& lftp, const std::string& settings,
                                            const std::string& open, const std::string& command) {
  return {lftp, "-c",
          settings + "set cmd:fail-exit yes; set net:max-retries 2; set net:timeout 30; open " +
              open + "; " + command};
}

}  // namespace quillmar::bench
