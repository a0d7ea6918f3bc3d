/*
 * Loads and stores one site profile in its section of the settings store, and answers the scans'
 * filter questions from it. A named profile reads its section once, at construction. The fields
 * then live in memory until Save normalises the ignore lists and writes every key inside one
 * TIniBatch. SaveTlsFingerprint and SaveSshHostKey each write a single key directly. The filter
 * predicates read only the in-memory fields, so they see edits not yet saved.
 */
#include "settings/home_profile.h"

#include <cctype>
#include <utility>

#include "settings/comma_text.h"
#include "util/collation.h"
#include "util/strings.h"

namespace quillmar {

namespace {

constexpr const char* kKeyFtpServer = "FTP Server";
constexpr const char* kKeyPasvMode = "PASV Mode";
constexpr const char* kKeyListType = "LIST Type";
constexpr const char* kKeyQuickList = "Quick LIST";  // older form of "LIST Type"
constexpr const char* kKeyUserName = "User Name";
constexpr const char* kKeyPassword = "Password";
constexpr const char* kKeyLocalRoot = "Local Root";
constexpr const char* kKeyRemoteRoot = "Remote Root";
constexpr const char* kKeyDeleteRemote = "Delete Remote";
constexpr const char* kKeyLowercase = "Lowercase";
constexpr const char* kKeyIgnoreHiddenDirs = "Ignore Hidden Dirs";
constexpr const char* kKeyIgnoreDirs = "Ignore Dirs";
constexpr const char* kKeyIgnoreExtensions = "Ignore Extensions";
constexpr const char* kKeyIgnoreDirStart = "Ignore Dir Start";
constexpr const char* kKeyTestFilename = "Test Filename";
constexpr const char* kKeyListTestFileOnly = "List Test File Only";
constexpr const char* kKeyAtomicUpload = "Atomic Upload";
constexpr const char* kKeyConnections = "Connections";
constexpr const char* kKeyFtps = "FTPS";
constexpr const char* kKeyTlsFingerprint = "TLS Fingerprint";
constexpr const char* kKeyProtocol = "Protocol";
constexpr const char* kKeyKeyFile = "Key File";
constexpr const char* kKeySshHostKey = "SSH Host Key";

// Trims the text and upper-cases ASCII letters only: " sftp " gives Sftp, an empty text gives Ftp,
// and "ftps" gives Unknown.
TSiteProtocol ProtocolOf(const std::string& text) {
  std::string name = Trim(text);
  for (char& c : name)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  if (name.empty() || name == "FTP")
    return TSiteProtocol::Ftp;
  if (name == "SFTP")
    return TSiteProtocol::Sftp;
  return TSiteProtocol::Unknown;
}

}  // namespace

THomeProfile::THomeProfile(std::string name, TProfile& ini) : Name(std::move(name)), ini_(&ini) {
  // Load sets every field, so a named profile gets Load's defaults for missing keys (passive mode
  // off, IgnoreDirStart "_"), not the ones for a new profile below.
  if (!Name.empty()) {
    Load();
  } else {
    // A new profile: most servers today want passive mode, and the generators' output folders
    // (_astro, _next, _app) belong on the site; only FrontPage's _vti folders stay home.
    PasvMode = true;
    IgnoreDirStart = "_vti";
  }
}

std::unique_ptr<THomeProfile> THomeProfile::Create(std::string name, TProfile& ini) {
  return std::make_unique<THomeProfile>(std::move(name), ini);
}

std::unique_ptr<THomeProfile> THomeProfile::CreateCopy(const THomeProfile& source,
                                                       std::string name) {
  // The copy keeps the source's store pointer; with the new Name it writes to a different section,
  // and only once Save is called.
  auto copy = std::make_unique<THomeProfile>(source);
  copy->Name = std::move(name);
  return copy;
}

void THomeProfile::Load() {
  TProfile& ini = *ini_;
  const std::string section = ProfileSection(Name);
  FtpServer = ini.ReadString(section, kKeyFtpServer, "");
  PasvMode = ini.ReadInteger(section, kKeyPasvMode, 0) != 0;

  // -1 marks the older key as absent. When it is present it wins over "LIST Type" and is deleted:
  // Quick LIST=1 reads as kListTypeFast, 0 as kListTypeNormal.
  const std::int32_t quick_list = ini.ReadInteger(section, kKeyQuickList, -1);
  if (quick_list < 0) {
    ListType = ListTypeFromCode(ini.ReadString(section, kKeyListType, ""));
  } else {
    ListType = quick_list != 0 ? kListTypeFast : kListTypeNormal;
    ini.DeleteKey(section, kKeyQuickList);
  }

  UserName = ini.ReadString(section, kKeyUserName, "");
  // Through the key-spec read, so a missing key is written back empty.
  const std::string raw_password = ini.ReadSpecString(TKeySpec{section, kKeyPassword, ""});
  // A non-empty stored value is a saved, hex-encoded password; an empty one means none was saved,
  // and Password starts empty.
  SavePassword = !raw_password.empty();
  Password = SavePassword ? DecodeHexString(raw_password) : "";

  LocalRoot = ini.ReadString(section, kKeyLocalRoot, "");
  RemoteRoot = ini.ReadString(section, kKeyRemoteRoot, "");
  DeleteRemote = ini.ReadInteger(section, kKeyDeleteRemote, 0) != 0;
  Lowercase = ini.ReadInteger(section, kKeyLowercase, 0) != 0;
  // In full: a list cut at the read limit would lose its last items at the next save.
  DecodeCommaText(ini.ReadFullString(section, kKeyIgnoreDirs, ""), IgnoreDirs);
  DecodeCommaText(ini.ReadFullString(section, kKeyIgnoreExtensions, ""), IgnoreExtensions);
  IgnoreHiddenDirs = ini.ReadInteger(section, kKeyIgnoreHiddenDirs, 1) != 0;
  IgnoreDirStart = ini.ReadString(section, kKeyIgnoreDirStart, "_");
  TestFilename = ini.ReadString(section, kKeyTestFilename, "timeslip.txt");
  ListTestFileOnly = ini.ReadBool(section, kKeyListTestFileOnly, true);
  AtomicUpload = ini.ReadBool(section, kKeyAtomicUpload, true);
  Ftps = ini.ReadBool(section, kKeyFtps, false);
  TlsFingerprint = ini.ReadString(section, kKeyTlsFingerprint, "");
  ProtocolText = ini.ReadString(section, kKeyProtocol, "FTP");
  // A known protocol gets its canonical spelling, so a stored "sftp" is written back as "SFTP"; an
  // unknown text keeps its exact spelling for Save.
  Protocol = ProtocolOf(ProtocolText);
  if (Protocol != TSiteProtocol::Unknown)
    ProtocolText = Protocol == TSiteProtocol::Sftp ? "SFTP" : "FTP";
  KeyFile = ini.ReadString(section, kKeyKeyFile, "");
  SshHostKey = ini.ReadString(section, kKeySshHostKey, "");
  const std::int32_t connections = ini.ReadInteger(section, kKeyConnections, kDefaultConnections);
  // Out of range falls back to the default: a stored 0 or 11 reads as 4.
  Connections = connections < kMinConnections || connections > kMaxConnections ? kDefaultConnections
                                                                               : connections;
}

void THomeProfile::NormaliseIgnoreDirs() {
  // Runs backwards so that Delete(i) never shifts an entry not yet visited. Example: " dir\sub "
  // becomes "/dir/sub/", and a blank entry is removed.
  for (int i = IgnoreDirs.Count() - 1; i >= 0; --i) {
    std::string dir = Trim(ReplaceChar(IgnoreDirs[i], '\\', '/'));
    if (dir.empty()) {
      IgnoreDirs.Delete(i);
      continue;
    }
    if (dir.front() != '/') {
      dir = "/" + dir;
    }
    IgnoreDirs[i] = IncludeSlash(dir);
  }
}

void THomeProfile::NormaliseIgnoreExtensions() {
  // Backwards for the same reason: each entry is trimmed, and an empty one is removed.
  for (int i = IgnoreExtensions.Count() - 1; i >= 0; --i) {
    std::string extension = Trim(IgnoreExtensions[i]);
    if (extension.empty()) {
      IgnoreExtensions.Delete(i);
    } else {
      IgnoreExtensions[i] = std::move(extension);
    }
  }
}

void THomeProfile::Save() {
  TProfile& ini = *ini_;
  const std::string section = ProfileSection(Name);
  TIniBatch batch(ini);
  ini.WriteString(section, kKeyFtpServer, FtpServer);
  ini.WriteInteger(section, kKeyPasvMode, Choose(PasvMode, 0, 1));
  ini.WriteString(section, kKeyListType, ListTypeInfo(ListType).Code);
  ini.WriteString(section, kKeyUserName, UserName);
  // Without SavePassword the key is written empty, which erases a password stored earlier.
  if (SavePassword) {
    ini.WriteSpecHex(TKeySpec{section, kKeyPassword, ""}, Password);
  } else {
    ini.WriteString(section, kKeyPassword, "");
  }
  ini.WriteString(section, kKeyLocalRoot, LocalRoot);
  ini.WriteString(section, kKeyRemoteRoot, RemoteRoot);
  ini.WriteBool(section, kKeyDeleteRemote, DeleteRemote);
  ini.WriteBool(section, kKeyLowercase, Lowercase);
  // The lists are normalised in memory too, so IsIgnoredDir afterwards compares against the
  // "/dir/" forms it builds.
  NormaliseIgnoreDirs();
  NormaliseIgnoreExtensions();
  ini.WriteBool(section, kKeyIgnoreHiddenDirs, IgnoreHiddenDirs);
  ini.WriteString(section, kKeyIgnoreDirs, EncodeCommaText(IgnoreDirs));
  ini.WriteString(section, kKeyIgnoreExtensions, EncodeCommaText(IgnoreExtensions));
  ini.WriteString(section, kKeyIgnoreDirStart, IgnoreDirStart);
  ini.WriteString(section, kKeyTestFilename, TestFilename);
  ini.WriteBool(section, kKeyListTestFileOnly, ListTestFileOnly);
  ini.WriteBool(section, kKeyAtomicUpload, AtomicUpload);
  ini.WriteBool(section, kKeyFtps, Ftps);
  ini.WriteString(section, kKeyTlsFingerprint, TlsFingerprint);
  ini.WriteInteger(section, kKeyConnections, Connections);
  // ProtocolText rather than Protocol, so an Unknown protocol's text survives the save.
  ini.WriteString(section, kKeyProtocol, ProtocolText);
  ini.WriteString(section, kKeyKeyFile, KeyFile);
  ini.WriteString(section, kKeySshHostKey, SshHostKey);
  batch.Commit();
}

void THomeProfile::SaveSshHostKey() {
  ini_->WriteString(ProfileSection(Name), kKeySshHostKey, SshHostKey);
}

void THomeProfile::SetProtocol(TSiteProtocol protocol) {
  Protocol = protocol;
  if (protocol != TSiteProtocol::Unknown)
    ProtocolText = protocol == TSiteProtocol::Sftp ? "SFTP" : "FTP";
}

void THomeProfile::SaveTlsFingerprint() {
  ini_->WriteString(ProfileSection(Name), kKeyTlsFingerprint, TlsFingerprint);
}

bool THomeProfile::IsIgnoredExtension(std::string_view file_name) const {
  // Entries are trimmed again here because they may not have been saved yet. A plain suffix test:
  // an entry "bak" without a dot also matches "kebak".
  for (const auto& entry : IgnoreExtensions) {
    const std::string extension = Trim(entry.Text);
    if (!extension.empty() && EndsWithText(file_name, extension)) {
      return true;
    }
  }
  return false;
}

bool THomeProfile::IsIgnoredDir(std::string_view path) const {
  // Backslashes become '/' and the outer slashes go, then each ancestor prefix is tested in turn.
  // "a\b/" tests "/a/" and then "/a/b/". An empty path or "/" gives false.
  const std::string rest = TrimChars(ReplaceChar(path, '\\', '/'), "/", true, true);
  if (rest.empty()) {
    return false;
  }
  std::string prefix = "/";
  std::size_t start = 0;
  for (;;) {
    const auto slash = rest.find('/', start);
    prefix.append(rest, start, slash == std::string::npos ? std::string::npos : slash - start);
    prefix += '/';
    if (IgnoreDirs.IndexOf(prefix) >= 0) {
      return true;
    }
    if (slash == std::string::npos) {
      return false;
    }
    start = slash + 1;
  }
}

bool THomeProfile::IsIncomplete() const {
  return FtpServer.empty() || UserName.empty() || LocalRoot.empty();
}

bool THomeProfile::NeedsPassword() const {
  // SFTP with a key file needs no password; an FTP profile with a key file still does.
  return Password.empty() && !(Protocol == TSiteProtocol::Sftp && !KeyFile.empty());
}

bool THomeProfile::IsSkippedDirName(std::string_view name) const {
  if (IgnoreHiddenDirs && !name.empty() && name[0] == '.')
    return true;
  return !IgnoreDirStart.empty() && StartsWithText(name, IgnoreDirStart);
}

bool THomeProfile::HasSkippedDir(std::string_view rel_dir) const {
  // Splits on '/' and skips empty segments. With the default start "_", "a/_b/" tests "a" and then
  // "_b", giving true; a trailing '/' ends the loop.
  std::size_t start = 0;
  while (start < rel_dir.size()) {
    std::size_t slash = rel_dir.find('/', start);
    if (slash == std::string_view::npos)
      slash = rel_dir.size();
    if (slash > start && IsSkippedDirName(rel_dir.substr(start, slash - start)))
      return true;
    start = slash + 1;
  }
  return false;
}

}  // namespace quillmar
