#pragma once

#include <string>
#include <string_view>

namespace quillmar {

// The lock that keeps two comparisons or runs of one profile apart on this machine, also
// between the window and quillmar-cli: each deletes what it takes for the other's leftovers.
// It is an flock on a file beside the settings file, so the system releases it when the
// process ends, however it ends. The file itself stays; only the lock on it counts.
class TProfileLock {
 public:
  // Tries once and never waits.
  TProfileLock(const std::string& settings_file, std::string_view profile_name);
  ~TProfileLock();
  TProfileLock(const TProfileLock&) = delete;
  TProfileLock& operator=(const TProfileLock&) = delete;

  bool Held() const { return fd_ >= 0; }
  // Another comparison or run holds it.
  bool Busy() const { return busy_; }
  // Neither: the file could not be opened (a read-only settings directory); Error is its errno.
  int Error() const { return error_; }
  const std::string& FileName() const { return file_name_; }

 private:
  std::string file_name_;
  int fd_ = -1;
  bool busy_ = false;
  int error_ = 0;
};

// The lock file of a profile: in the settings file's directory, named after the profile in
// characters safe in any file name, with a hash that keeps names apart which differ only in the
// characters replaced. Names that are the same profile (letter case) give the same file.
std::string ProfileLockFileName(const std::string& settings_file, std::string_view profile_name);

}  // namespace quillmar
