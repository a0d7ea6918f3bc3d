/*
 * Finds the directory of the unpacked FTP server programs, reports why one of them cannot run, and
 * gives virtual-user homes to the ftp system user.
 */
#include "support/unpacked_servers.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace quillmar::testing {

namespace fs = std::filesystem;

fs::path UnpackedServersDir() {
  // A set but empty variable counts as unset.
  if (const char* dir = std::getenv("QUILLMAR_TEST_SERVERS"); dir && *dir)
    return dir;
  return QUILLMAR_TEST_SERVERS_DIR;
}

// Returns the first failing check, from root down to the ftp user.
std::string UnpackedServerSkipReason(const std::string& program, const std::string& probe) {
  if (geteuid() != 0)
    return "the test servers need root to start (the tests run as root on CI)";
  const fs::path path = UnpackedServersDir() / program;
  if (access(path.c_str(), X_OK) != 0)
    return path.string() + " is missing (scripts/fetch-test-servers.sh unpacks it)";
  // Output is discarded; only the exit status of the probe run counts.
  const std::string line = ShellQuote(path.string()) + " " + probe + " >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0)
    return path.string() + " does not run; a library may be missing (scripts/install-deps.sh)";
  if (!FtpSystemUser())
    return "the system user ftp is missing (created by the vsftpd package)";
  return std::string();
}

std::optional<TFtpSystemUser> FtpSystemUser() {
  const passwd* ftp = getpwnam("ftp");
  if (ftp == nullptr)
    return std::nullopt;
  return TFtpSystemUser{ftp->pw_uid, ftp->pw_gid};
}

TFtpSystemUser MakeVirtualUserHome(const std::filesystem::path& home) {
  // The parent gets 0755 so the ftp user can pass through it to the home.
  std::filesystem::permissions(home.parent_path(), std::filesystem::perms(0755));
  std::filesystem::create_directory(home);
  // Expects the ftp user to exist, which UnpackedServerSkipReason checks.
  const TFtpSystemUser ftp = *FtpSystemUser();
  if (chown(home.c_str(), ftp.Uid, ftp.Gid) != 0)
    throw std::runtime_error("cannot give the home to the ftp user");
  return ftp;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char ch : text)
    quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

}  // namespace quillmar::testing
