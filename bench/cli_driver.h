#pragma once

// Drives a command-line program from a benchmark: trees of small files, a quillmar-cli profile
// in a settings directory of its own, and timed runs as a child process. Header only, so that
// every benchmark folder can take it without a library of its own.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_tree.h"
#include "settings/home_profile.h"
#include "settings/profile.h"
#include "support/temp_dir.h"

namespace quillmar::bench {

// The trees of small files are those of bench_tree.h.
inline void WriteSizedTree(const std::filesystem::path& root, int dirs, int files,
                           std::size_t size) {
  BuildTree(root, dirs, files, size);
}

inline void MakeEmptyDir(const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
}

// The regular files below root and their bytes.
struct TTreeCount {
  int Files = 0;
  std::uintmax_t Bytes = 0;
};

inline TTreeCount CountTree(const std::filesystem::path& root) {
  TTreeCount count;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      ++count.Files;
      count.Bytes += entry.file_size();
    }
  }
  return count;
}

struct TRunResult {
  double Seconds = 0;
  long PeakKiB = 0;
  int Exit = -1;
};

// Runs argv[0] (a path) with the rest as its arguments; the wall time, the child's peak memory
// and its exit code (-1 when a signal ended it). Its output goes to `log_path` (replaced), or is
// thrown away without one.
inline TRunResult RunProgram(const std::vector<std::string>& args,
                             const std::string& log_path = "") {
  std::vector<char*> argv;
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  Expect(pid >= 0, "fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    const int out =
        log_path.empty() ? null : ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  TRunResult result;
  result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.PeakKiB = usage.ru_maxrss;
  result.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// quillmar-cli with a settings directory of its own, holding one profile "Bench".
class TCliHome {
 public:
  explicit TCliHome(std::string cli) : cli_(std::move(cli)) {}

  // Stores "Bench" in passive mode with its password, the rest as a new profile has it, then
  // lets `adjust` change any field.
  void SaveProfile(const std::string& server, const std::string& user, const std::string& password,
                   const std::filesystem::path& local_root, const std::string& remote_root,
                   const std::function<void(THomeProfile&)>& adjust = {}) {
    TProfile ini((config_.path() / "Quillmar.ini").string());
    THomeProfile profile("", ini);
    profile.Name = "Bench";
    profile.FtpServer = server;
    profile.UserName = user;
    profile.Password = password;
    profile.SavePassword = true;
    profile.LocalRoot = local_root.string();
    profile.RemoteRoot = remote_root;
    profile.PasvMode = true;
    if (adjust)
      adjust(profile);
    profile.Save();
  }

  // The command line of a call: the program, the settings directory, then `args`.
  std::vector<std::string> Command(const std::vector<std::string>& args,
                                   const std::string& program = "") const {
    std::vector<std::string> command{program.empty() ? cli_ : program, "--config-dir",
                                     config_.path().string()};
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }

 private:
  std::string cli_;
  testing::TTempDir config_{"bench-cli-config"};
};

}  // namespace quillmar::bench
