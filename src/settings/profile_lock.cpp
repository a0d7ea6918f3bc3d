/*
 * Builds a lock-file name for a profile beside the settings file and holds an exclusive,
 * non-blocking flock on it for as long as the object lives. The name joins a lowercased readable
 * part with a hash of the folded profile name. The constructor opens the file, tries the lock
 * once, and records one of three outcomes: the held descriptor, busy, or the errno of the failure.
 */
#include "settings/profile_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "util/collation.h"

namespace quillmar {

namespace {

constexpr std::size_t kReadablePartLength = 40;

// Writes all eight nibbles, most significant first, padding with zeros: 255 gives "000000ff".
std::string HexOf(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4)
    hex[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return hex;
}

// FNV-1a: stable across builds and machines, unlike std::hash.
std::uint32_t NameHash(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char ch : text) {
    hash ^= static_cast<unsigned char>(ch);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

std::string ProfileLockFileName(const std::string& settings_file, std::string_view profile_name) {
  const std::size_t slash = settings_file.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "" : settings_file.substr(0, slash + 1);
  const std::string key = FoldKey(profile_name);
  std::string readable;
  // Every byte outside a-z, 0-9 and '-' becomes '_', including each byte of a multi-byte
  // character, and the part stops at 40 characters: "My Site" gives "my_site".
  for (const char ch : LowerCase(profile_name)) {
    if (readable.size() >= kReadablePartLength)
      break;
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-';
    readable += plain ? ch : '_';
  }
  return directory + "Quillmar-" + readable + "-" + HexOf(NameHash(key)) + ".lock";
}

TProfileLock::TProfileLock(const std::string& settings_file, std::string_view profile_name)
    : file_name_(ProfileLockFileName(settings_file, profile_name)) {
  int fd = -1;
  do {
    // O_NOFOLLOW refuses a symbolic link in place of the lock file, and the open is retried while
    // a signal interrupts it.
    fd = ::open(file_name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  int locked = -1;
  do {
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting.
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    busy_ = errno == EWOULDBLOCK;
    // Both fields are taken from errno before close runs, so close cannot overwrite it.
    error_ = busy_ ? 0 : errno;
    ::close(fd);
    return;
  }
  fd_ = fd;
}

TProfileLock::~TProfileLock() {
  if (fd_ >= 0)
    ::close(fd_);  // releases the lock
}

}  // namespace quillmar
