#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote/remote_connection.h"
#include "remote/site_session.h"

namespace quillmar::testing {

// One running site of an implementation of TRemoteConnection, as the contract suite sees it:
// it opens connections and lets the test look at and change the site's files directly. Names
// are relative to the writable home directory.
class TContractSite {
 public:
  virtual ~TContractSite() = default;

  virtual std::unique_ptr<TRemoteConnection> Open(const TSiteSession& Session) = 0;
  // The writable directory as a connection names it, ending in '/'.
  virtual std::string Home() const = 0;

  // A file or directory as the site holds it.
  virtual void Put(const std::string& Name, const std::string& Bytes, int Mode = 0644) = 0;
  virtual void PutDir(const std::string& Name) = 0;
  // Sets the modification time (Unix seconds).
  virtual void SetModified(const std::string& Name, std::int64_t UnixSeconds) = 0;
  virtual std::optional<std::string> Get(const std::string& Name) const = 0;
  virtual bool IsDir(const std::string& Name) const = 0;
  // The permission bits; -1 for a name that does not exist.
  virtual int ModeOf(const std::string& Name) const = 0;
  virtual std::vector<std::string> Names(const std::string& Dir) const = 0;

  // Ends every open connection as a broken network would.
  virtual void CutConnections() = 0;
  // Whether SITE CHMOD and the like are allowed to this account.
  virtual bool SetsPermissions() const = 0;
  // A file big enough that a transfer of it still runs a second after it started.
  virtual std::int64_t LongTransferSize() const = 0;
  // The site's own log, for failure messages.
  virtual std::string Log() const { return std::string(); }
};

// One row of the table: an implementation against one kind of server.
struct TContractImplementation {
  std::string Name;
  // Empty when it can run here, else why not.
  std::function<std::string()> SkipReason;
  std::function<std::unique_ptr<TContractSite>()> Start;
};

// The FTP and FTPS rows: pyftpdlib and vsftpd, passive and active.
std::vector<TContractImplementation> FtpImplementations();
// The SFTP rows: OpenSSH's sshd and asyncssh.
std::vector<TContractImplementation> SftpImplementations();
// The site in memory the engine's tests run on: it must behave as the real ones do.
std::vector<TContractImplementation> MemoryImplementations();

}  // namespace quillmar::testing
