#pragma once

// What the benchmarks that drive programs share on their command line, and how they find the
// programs they compare with. Header only, like cli_driver.h.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace quillmar::bench {

// The program's path on PATH; empty when it is not there.
inline std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::string();
}

// --repeats N, --delay-ms MS, --only CASE and --cli PATH.
struct TBenchOptions {
  int Repeats = 3;
  int DelayMs = 0;
  std::string Only;
  std::string Cli;

  // Whether the case is to run: every case without --only.
  bool Wants(const char* Name) const { return Only.empty() || Only == Name; }
};

// Every option takes a value. Options of one benchmark alone go to Extra, which says whether
// it knows them; --only must name one of Cases. False on anything else.
inline bool ParseBenchOptions(
    int argc, char** argv, TBenchOptions& Options, const std::vector<std::string>& Cases,
    const std::function<bool(const std::string& Arg, const std::string& Value)>& Extra = {}) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc)
      return false;
    const std::string value = argv[++i];
    if (arg == "--repeats")
      Options.Repeats = std::max(1, std::atoi(value.c_str()));
    else if (arg == "--delay-ms")
      Options.DelayMs = std::max(0, std::atoi(value.c_str()));
    else if (arg == "--only")
      Options.Only = value;
    else if (arg == "--cli")
      Options.Cli = value;
    else if (!Extra || !Extra(arg, value))
      return false;
  }
  return Options.Only.empty() || std::find(Cases.begin(), Cases.end(), Options.Only) != Cases.end();
}

}  // namespace quillmar::bench
