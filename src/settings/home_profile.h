#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/profile.h"
#include "settings/profile_store.h"
#include "settings/program_paths.h"
#include "util/fingerprint.h"
#include "util/string_list.h"

namespace quillmar {

// One site profile: the server, the login, the two roots and the filters. It lives in the
// section ProfileSection(Name) of the settings store and reaches the file only through Save.
// How the site is reached ("Protocol"). FTPS is FTP with the profile's TLS switch on.
enum class TSiteProtocol { Ftp, Sftp, Unknown };

class THomeProfile {
 public:
  // A profile with the defaults; a non-empty name also loads its section.
  explicit THomeProfile(std::string name = "", TProfile& ini = ProgramIni());
  virtual ~THomeProfile() = default;
  THomeProfile(const THomeProfile&) = default;
  THomeProfile& operator=(const THomeProfile&) = default;

  static std::unique_ptr<THomeProfile> Create(std::string name, TProfile& ini = ProgramIni());
  // Every field of `source`, the lists by content, under the name given.
  static std::unique_ptr<THomeProfile> CreateCopy(const THomeProfile& source, std::string name);

  // Normalises the two lists and writes every key of the section with one replacement of the
  // file. Throws EIniWriteError; the file then holds the profile as it was.
  void Save();
  // Writes only "TLS Fingerprint": a certificate trusted during a login is kept without
  // writing whatever else the profile holds in memory (a password typed at the prompt).
  void SaveTlsFingerprint();
  // Writes only "SSH Host Key", for the same reason.
  void SaveSshHostKey();

  // Whether the name ends with one of IgnoreExtensions (letter case ignored).
  bool IsIgnoredExtension(std::string_view file_name) const;
  // Whether the relative directory or one of its parents is in IgnoreDirs.
  bool IsIgnoredDir(std::string_view path) const;
  // Server, user name or local root missing.
  bool IsIncomplete() const;
  // Whether a missing password has to be asked before a login. An SFTP profile with a key file
  // logs in without one (the server may still take a password given in the profile).
  bool NeedsPassword() const;
  // A directory of this name is left out by the hidden-directory rule (a name beginning with
  // ".") or by IgnoreDirStart. Both scans apply it: a directory the local scan never reads must
  // not have its server copy downloaded again on every run, or deleted.
  bool IsSkippedDirName(std::string_view name) const;
  // Whether any directory of a relative path "a/b/" is left out by IsSkippedDirName.
  bool HasSkippedDir(std::string_view rel_dir) const;

  TProfile& Ini() const { return *ini_; }

  std::string Name;
  std::string FtpServer;
  bool PasvMode = false;
  std::uint8_t ListType = kListTypeFast;
  std::string UserName;
  std::string Password;
  std::string LocalRoot;
  std::string RemoteRoot;
  bool DeleteRemote = false;
  bool Lowercase = false;
  TStringList IgnoreDirs;        // "/dir/sub/" after Save
  TStringList IgnoreExtensions;  // plain endings such as ".bak"
  bool IgnoreHiddenDirs = true;
  std::string IgnoreDirStart = "_";
  std::string TestFilename = "timeslip.txt";
  bool ListTestFileOnly = true;
  bool SavePassword = false;  // the password stands in the file
  // Uploads go to a temporary name beside the target and are renamed onto it when complete,
  // so visitors never get a half-written file.
  bool AtomicUpload = true;
  // Explicit TLS on every connection ("FTPS"), and the certificate the user chose to trust
  // ("TLS Fingerprint": "SHA256:" and 64 hex digits; empty when none).
  bool Ftps = false;
  std::string TlsFingerprint;
  // "Protocol": "FTP" (also for profiles stored without the key) or "SFTP". Any other text
  // reads as Unknown and is kept in ProtocolText, so that a save writes it back unchanged and
  // a login refuses instead of sending the password over a protocol the user did not choose.
  TSiteProtocol Protocol = TSiteProtocol::Ftp;
  std::string ProtocolText = "FTP";
  // SFTP: a private key file tried after the SSH agent ("Key File"), and the host key the user
  // chose to trust ("SSH Host Key": "SHA256:" and the base64 fingerprint as OpenSSH prints it).
  std::string KeyFile;
  std::string SshHostKey;
  // The key file's passphrase as typed for this session; never written to the file.
  std::string KeyPassphrase;
  // How many logged-in connections a run and a comparison may use at once ("Connections",
  // kMinConnections..kMaxConnections; missing or out of range reads kDefaultConnections).
  int Connections = kDefaultConnections;
  static constexpr int kMinConnections = 1;
  static constexpr int kMaxConnections = 10;
  static constexpr int kDefaultConnections = 4;

  // Sets Protocol and ProtocolText together.
  void SetProtocol(TSiteProtocol protocol);

 private:
  void Load();
  void NormaliseIgnoreDirs();
  void NormaliseIgnoreExtensions();

  TProfile* ini_;
};

}  // namespace quillmar
