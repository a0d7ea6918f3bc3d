#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quillmar::bench {

// A benchmark that cannot set up or check its work stops with the reason.
inline void Expect(bool condition, const std::string& what) {
  if (!condition)
    throw std::runtime_error(what);
}

// The time every file of a benchmark tree gets, so that both sides of a comparison agree.
constexpr time_t kTreeTime = 1700000000;

// A file of `size` bytes of `fill`, written a MiB at a time, dated kTreeTime.
inline void WriteTreeFile(const std::filesystem::path& path, std::size_t size, char fill) {
  const std::string block(std::min<std::size_t>(size, std::size_t{1} << 20), fill);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Expect(fd >= 0, "cannot create " + path.string());
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = std::min(left, block.size());
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      ::close(fd);
      Expect(false, "cannot write " + path.string());
    }
    left -= n;
  }
  const timespec times[2] = {{kTreeTime, 0}, {kTreeTime, 0}};
  ::futimens(fd, times);
  ::close(fd);
}

// `dirs` directories "dir0000"... of `files` files "file000.html"... of `size` bytes each.
inline void BuildTree(const std::filesystem::path& root, int dirs, int files, std::size_t size) {
  for (int d = 0; d < dirs; ++d) {
    char dir_name[32];
    std::snprintf(dir_name, sizeof dir_name, "dir%04d", d);
    std::filesystem::create_directories(root / dir_name);
    for (int f = 0; f < files; ++f) {
      char file_name[32];
      std::snprintf(file_name, sizeof file_name, "file%03d.html", f);
      WriteTreeFile(root / dir_name / file_name, size, 'q');
    }
  }
}

}  // namespace quillmar::bench
