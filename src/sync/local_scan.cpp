#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "remote/local_file.h"
#include "settings/home_profile.h"
#include "sync/engine.h"
#include "sync/scan_rules.h"
#include "util/error_text.h"
#include "util/file_date.h"

namespace quillmar {

// One walk of the local tree.
struct TSyncEngine::TLocalScan {
  std::string Root;
  // The directories on the path being read, by device and inode, with the path each was read
  // under: a link to one of them would lead into a loop. A directory reached again by another
  // path is read again, since the web server serves it under each of them.
  std::map<std::pair<dev_t, ino_t>, std::string> OnPath;
};

namespace {

struct TDirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using TDirHandle = std::unique_ptr<DIR, TDirCloser>;

std::string DirErrorText(int error) {
  switch (error) {
    case ENOENT:
      return "Das Verzeichnis existiert nicht";
    case ENOTDIR:
      return "Der Pfad ist kein Verzeichnis";
    case EACCES:
    case EPERM:
      return "Zugriff verweigert";
    default:
      return SystemErrorText(error);
  }
}

}  // namespace

void TSyncEngine::ScanLocalDir(const std::string& root, const std::string& rel_dir) {
  local_root_error_.clear();
  local_dirs_.clear();
  local_dir_ids_.clear();
  SkippedLocalDirs = 0;
  TLocalScan scan{root, {}};
  ScanLocalTree(scan, rel_dir);
  if (SkippedLocalDirs > 0) {
    Log(llInfo, std::to_string(SkippedLocalDirs) +
                    (SkippedLocalDirs == 1 ? " lokales Verzeichnis wurde"
                                           : " lokale Verzeichnisse wurden") +
                    " durch die Filter des Profils ausgelassen");
  }
}

void TSyncEngine::ScanLocalTree(TLocalScan& scan, const std::string& rel_dir) {
  if (profile_ && IsIgnoredRelDir(*profile_, rel_dir)) {
    ++SkippedLocalDirs;
    return;
  }
  if (LogLocalDirs)
    Log(llInfo, "Lese /" + rel_dir);

  const std::string path = scan.Root + rel_dir;
  TDirHandle dir(opendir(path.c_str()));
  struct stat dir_stat {};
  if (!dir || fstat(dirfd(dir.get()), &dir_stat) != 0) {
    const std::string reason = DirErrorText(errno);
    if (rel_dir.empty()) {
      local_root_error_ = reason;
    } else {
      // Its files would count as missing locally: downloads, or with "DeleteRemote" deletions
      // on the server. The comparison proposes nothing for them instead.
      unread_dirs_.push_back(rel_dir);
      Log(llError, "Lokales Verzeichnis \u201E" + path + "\u201C kann nicht gelesen werden: " +
                       reason + ". F\u00FCr seine Dateien wird keine Aktion vorgeschlagen.");
    }
    return;
  }
  const auto entered = scan.OnPath.try_emplace({dir_stat.st_dev, dir_stat.st_ino}, rel_dir);
  if (!entered.second) {
    RefuseLocalDirAgain(scan, rel_dir, entered.first->second);
    return;
  }
  // Off the path again when this directory is done, however the walk leaves it.
  struct TLeave {
    TLocalScan& scan;
    decltype(entered.first) entry;
    ~TLeave() { scan.OnPath.erase(entry); }
  } leave{scan, entered.first};
  local_dir_ids_[rel_dir] = {static_cast<std::uint64_t>(dir_stat.st_dev),
                             static_cast<std::uint64_t>(dir_stat.st_ino)};

  const int fd = dirfd(dir.get());
  while (const dirent* entry = readdir(dir.get())) {
    // Only the terminal front end can cancel here (Ctrl-C, SIGTERM): it stops at once.
    if (AbortRequested)
      return;
    const char* name = entry->d_name;
    if (!IsSafeName(name))
      continue;
    // Follows links: a link to a file is read as that file, one to a directory as that
    // directory. A broken link is nothing.
    struct stat st {};
    if (fstatat(fd, name, &st, 0) != 0)
      continue;
    if (S_ISDIR(st.st_mode)) {
      local_dirs_.insert(rel_dir + name + "/");
      if (profile_ && profile_->IsSkippedDirName(name)) {
        ++SkippedLocalDirs;
        continue;
      }
      if (const auto it = scan.OnPath.find({st.st_dev, st.st_ino}); it != scan.OnPath.end()) {
        RefuseLocalDirAgain(scan, rel_dir + name + "/", it->second);
        continue;
      }
      ScanLocalTree(scan, rel_dir + name + "/");
      continue;
    }
    // Sockets, pipes and devices are no files to synchronise.
    if (!S_ISREG(st.st_mode))
      continue;
    // Left by a download that was killed; never a file of the user's.
    if (IsTemporaryName(name)) {
      RemoveLeftover(fd, path + name, name);
      continue;
    }
    if (profile_ && profile_->IsIgnoredExtension(name))
      continue;
    auto node = std::make_unique<TFileNode>();
    node->Name = name;
    node->RelDir = rel_dir;
    node->LocalSize = static_cast<std::int64_t>(st.st_size);
    node->LocalDate = FileTimeToDateTime(static_cast<std::int64_t>(st.st_mtime));
    FileList.Append(std::move(node));
  }
}

void TSyncEngine::RefuseLocalDirAgain(const TLocalScan& scan, const std::string& rel_dir,
                                      const std::string& first_rel_dir) {
  // Its files would look missing locally and the server's copies would be downloaded through
  // the link, or deleted on the server.
  unread_dirs_.push_back(rel_dir);
  Log(llError, "Lokales Verzeichnis \u201E" + scan.Root + rel_dir +
                   "\u201C f\u00FChrt in eine Schleife zur\u00FCck zu \u201E" + scan.Root +
                   first_rel_dir +
                   "\u201C und wird nicht gelesen. F\u00FCr seine Dateien wird keine Aktion "
                   "vorgeschlagen.");
}

void TSyncEngine::RemoveLeftover(int dir_fd, const std::string& path, const char* name) {
  if (::unlinkat(dir_fd, name, 0) == 0) {
    Log(llInfo, "Übrig gebliebene temporäre Datei gelöscht: " + path);
    return;
  }
  Log(llError, "Übrig gebliebene temporäre Datei kann nicht gelöscht werden: " + path + " (" +
                   FileErrorText(errno) + ")");
}

}  // namespace quillmar
