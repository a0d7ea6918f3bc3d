#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/server_start.h"

namespace quillmar::testing {

// ProFTPD and Pure-FTPd conflict with vsftpd as installed packages; scripts/fetch-test-servers.sh
// unpacks them into a directory of the build instead. The environment variable
// QUILLMAR_TEST_SERVERS names that directory; without it, the build's "servers" directory.
std::filesystem::path UnpackedServersDir();

// Empty when `program` (a path below UnpackedServersDir()) is there and runs as root, else why
// not (for GTEST_SKIP). `probe` is an argument with which the program only prints and exits,
// so that a missing library shows here and not as a server that never greets.
std::string UnpackedServerSkipReason(const std::string& program, const std::string& probe);

// The system user "ftp" (made by the vsftpd package): the servers' virtual users act as it, so
// that the rigs' GiveToServer() works for every server.
struct TFtpSystemUser {
  uid_t Uid = 0;
  gid_t Gid = 0;
};
std::optional<TFtpSystemUser> FtpSystemUser();

// Makes `home` the virtual user's writable home, owned by the ftp system user, below a server
// directory that user may pass; returns that user.
TFtpSystemUser MakeVirtualUserHome(const std::filesystem::path& home);

// The text in single quotes for the shell.
std::string ShellQuote(const std::string& text);

}  // namespace quillmar::testing
