#include "remote/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "log/in_out_error.h"
#include "util/error_text.h"

namespace quillmar {

namespace {

constexpr int kTemporaryNameAttempts = 100;

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return {};
  return path.substr(0, slash + 1);
}

// A link is followed to its target, so the download replaces the file it points to.
std::string ResolveTarget(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
    return path;
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved))
    return path;
  return resolved;
}

// Twelve lower-case hexadecimal digits: the one pattern IsTemporaryName accepts.
std::string RandomSuffix() {
  thread_local std::mt19937_64 generator(std::random_device{}());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t bits = generator();
  std::string suffix;
  for (int i = 0; i < 12; ++i, bits >>= 4)
    suffix += kDigits[bits & 15];
  return suffix;
}

}  // namespace

std::string FileErrorText(int Errno) {
  return SystemErrorText(Errno);
}

void RaiseFileError(const std::string& FileName, int Errno) {
  throw EInOutError(FileErrorText(Errno) + ": " + FileName);
}

TSourceFile::TSourceFile(const std::string& FileName) : file_name_(FileName) {
  do {
    fd_ = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0)
    RaiseFileError(file_name_, errno);
}

TSourceFile::~TSourceFile() {
  ::close(fd_);
}

std::size_t TSourceFile::ReadBlock(char* Buffer, std::size_t Size) {
  std::size_t done = 0;
  while (done < Size) {
    const ssize_t got = ::read(fd_, Buffer + done, Size - done);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      RaiseFileError(file_name_, errno);
    }
    if (got == 0)
      break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool IsTemporaryName(std::string_view Name) {
  constexpr std::string_view kPrefix = ".quillmar-";
  constexpr std::string_view kSuffix = ".part";
  constexpr std::size_t kDigits = 12;
  if (Name.size() != kPrefix.size() + kDigits + kSuffix.size() || !Name.starts_with(kPrefix) ||
      !Name.ends_with(kSuffix))
    return false;
  const std::string_view digits = Name.substr(kPrefix.size(), kDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool IsTemporaryUploadName(std::string_view Name) {
  // The same pattern without the leading dot, for servers that refuse dot names.
  return IsTemporaryName(Name) ||
         (!Name.starts_with('.') && IsTemporaryName("." + std::string(Name)));
}

TDownloadFile::TDownloadFile(const std::string& FileName)
    : file_name_(FileName), target_(ResolveTarget(FileName)) {
  const std::string directory = DirectoryOf(target_);
  for (int attempt = 0; attempt < kTemporaryNameAttempts && fd_ < 0; ++attempt) {
    temp_name_ = directory + ".quillmar-" + RandomSuffix() + ".part";
    // Mode 0666 lets the umask give a new file its usual permissions.
    fd_ = ::open(temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST && errno != EINTR)
      RaiseFileError(file_name_, errno);
  }
  if (fd_ < 0)
    RaiseFileError(file_name_, EEXIST);
  struct stat old {};
  if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    // Owner first: a change of owner may clear set-id bits.
    const bool foreign = old.st_uid != ::geteuid() || old.st_gid != ::getegid();
    if (foreign && ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
      // Without the right to give the file away (not root) it stays the process's own, as any
      // new file.
    }
    ::fchmod(fd_, old.st_mode & 07777);
  }
}

TDownloadFile::~TDownloadFile() {
  if (fd_ >= 0)
    ::close(fd_);
  if (!committed_)
    ::unlink(temp_name_.c_str());
}

void TDownloadFile::Write(const char* Buffer, std::size_t Count) {
  std::size_t done = 0;
  while (done < Count) {
    const ssize_t written = ::write(fd_, Buffer + done, Count - done);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      RaiseFileError(file_name_, errno);
    }
    done += static_cast<std::size_t>(written);
  }
  written_ += static_cast<std::int64_t>(Count);
}

void TDownloadFile::Commit() {
  const int fd = fd_;
  fd_ = -1;
  // Delayed write errors (a full disk on a network file system) show up here at the latest.
  if (::close(fd) != 0 && errno != EINTR)
    RaiseFileError(file_name_, errno);
  if (::rename(temp_name_.c_str(), target_.c_str()) != 0)
    RaiseFileError(file_name_, errno);
  committed_ = true;
}

}  // namespace quillmar
