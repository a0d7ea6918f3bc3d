#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace quillmar {

// Renames onto an existing name in one step, where the server offers it.
inline constexpr const char* kSftpPosixRename = "posix-rename@openssh.com";

// ".quillmar-" + 12 lower-case hex digits + ".part": a name scans know as the program's own.
inline std::string SftpTemporaryName() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = ".quillmar-";
  std::uint64_t bits = generator();
  for (int i = 0; i < 12; ++i, bits >>= 4)
    name += kHex[bits & 0xF];
  return name + ".part";
}

// The directory part of a remote path, ending in '/'; empty for a bare name.
inline std::string SftpDirOf(const std::string& Path) {
  const std::size_t slash = Path.rfind('/');
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

}  // namespace quillmar
