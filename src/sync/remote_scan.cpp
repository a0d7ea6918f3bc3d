#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/ftp_file.h"
#include "ftp/ftp_socket.h"
#include "ftp/listing_log.h"
#include "remote/local_file.h"
#include "ftp/mlsd_parser.h"
#include "log/file_logger.h"
#include "settings/home_profile.h"
#include "settings/profile_store.h"
#include "sync/engine.h"
#include "util/string_list.h"
#include "util/strings.h"

namespace quillmar {

namespace {

// A name the server gives must stay one name inside its directory locally: no separator, no
// NUL, not "." or "..", not empty.
bool IsSafeName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// A relative directory ("a/b/" or "") made of safe names only.
bool IsSafeRelDir(std::string_view dir) {
  if (dir.empty())
    return true;
  if (dir.back() != '/')
    return false;
  dir.remove_suffix(1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = dir.find('/', start);
    if (!IsSafeName(dir.substr(start, slash == std::string_view::npos ? slash : slash - start)))
      return false;
    if (slash == std::string_view::npos)
      return true;
    start = slash + 1;
  }
}

// The relative directory of an entry under the section header `dir`: RelDir without a header,
// else the header with the root prefix cut off.
std::string EntryRelDir(const TFtpFile& entry, const std::string& rel_dir,
                        const std::string& prefix) {
  if (entry.Dir.empty())
    return rel_dir;
  std::string dir = entry.Dir;
  if (dir.back() != '/')
    dir += '/';
  if (!prefix.empty() && dir.starts_with(prefix))
    dir.erase(0, prefix.size());
  return dir;
}

// A machine listing may leave out the "modify" fact. Such a file cannot be compared, and taken
// for one missing on the server, its local copy would be uploaded over it: it is dropped, and
// the caller proposes nothing for its directory. True when a file was dropped.
bool DropUntimedFiles(TLinkList& entries) {
  bool dropped = false;
  TListNode* node = entries.First;
  while (node != nullptr) {
    TListNode* next = node->Next;
    const auto* entry = static_cast<const TFtpFile*>(node);
    if (!entry->IsDir && !entry->HasTime) {
      entries.Delete(node);
      dropped = true;
    }
    node = next;
  }
  return dropped;
}

// The line of a final reply that says the server cut the listing short ("226-Output truncated
// to 10000 matches"); empty when none does.
std::string TruncationNotice(const TStringList& reply) {
  for (int i = 0; i < reply.Count(); ++i) {
    std::string lower = reply[i];
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower.find("truncat") != std::string::npos)
      return reply[i];
  }
  return std::string();
}

// The first number of the notice: the server's limit.
std::string LimitOf(const std::string& notice) {
  const std::size_t start = notice.find_first_of("0123456789", 4);
  if (start == std::string::npos)
    return std::string();
  return notice.substr(start, notice.find_first_not_of("0123456789", start) - start);
}

}  // namespace

void TSyncEngine::ScanRemoteDir(const std::string& root, const std::string& rel_dir,
                                TDateTime offset) {
  if (AbortRequested || !ftp_connection_ || !profile_)
    return;
  if (profile_->IsIgnoredDir(rel_dir))
    return;
  // A server whose every directory lists a subdirectory (a followed link loop) would drive the
  // recursion until the stack overflows.
  if (!TooDeepPart(root, rel_dir).empty()) {
    RefuseTooDeep(root, rel_dir);
    return;
  }
  if (rel_dir.empty()) {
    list_each_dir_ = false;
    remote_listed_.clear();
    remote_dirs_.clear();
  }
  ReadRemoteDir(root, rel_dir, offset);
}

void TSyncEngine::ReadRemoteDir(const std::string& root, const std::string& rel_dir,
                                TDateTime offset) {
  const bool whole_tree = ListsWholeTree();
  const TListTypeInfo& list_type =
      ListTypeInfo(list_each_dir_ ? kListTypeNormal : profile_->ListType);
  Log(llInfo, std::string("Listung: ") + list_type.Name);
  host_.ShowCurrentFile(root + rel_dir);

  const bool machine_listing = profile_->ListType == kListTypeExact;
  TLinkList entries;
  try {
    if (machine_listing)
      ftp_connection_->ListMlsd(root + rel_dir);
    else
      ftp_connection_->List(root + rel_dir, list_type.ListArgument);
  } catch (const std::exception&) {
    // Without the root's listing nothing of the server is known, and every local file would
    // look new: that ends the comparison.
    if (rel_dir.empty())
      throw;
    // Its local files would look new and overwrite what the server holds; they get no
    // proposal.
    unread_dirs_.push_back(rel_dir);
    Log(llError, "Verzeichnis \u201E" + root + rel_dir +
                     "\u201C kann nicht gelistet werden. F\u00FCr seine Dateien wird keine "
                     "Aktion vorgeschlagen.");
    return;
  }
  if (file_logger_) {
    // Piece by piece: a copy of a listing of hundreds of megabytes would double its memory.
    LogListing(*file_logger_, "Inhaltsverzeichnis von " + root + rel_dir,
               ftp_connection_->ListingText);
  }
  // Entries the server left out would look missing on the server.
  if (const std::string notice = TruncationNotice(ftp_connection_->FinalReply); !notice.empty()) {
    if (whole_tree) {
      std::string().swap(ftp_connection_->ListingText);
      list_each_dir_ = true;
      Log(llInfo, "Der Server hat die rekursive Listung gek\u00FCrzt (\u201E" + notice +
                      "\u201C); jedes Verzeichnis wird einzeln gelistet.");
      ReadRemoteDir(root, rel_dir, offset);
      return;
    }
    RefuseTruncated(root, rel_dir, notice);
  }
  if (machine_listing) {
    ParseMlsdText(ftp_connection_->ListingText, entries);
    std::string().swap(ftp_connection_->ListingText);
    if (DropUntimedFiles(entries)) {
      unread_dirs_.push_back(rel_dir);
      Log(llError, "Die Listung von \u201E" + root + rel_dir +
                       "\u201C nennt nicht f\u00FCr jede Datei eine \u00C4nderungszeit. F\u00FCr "
                       "die Dateien dieses Verzeichnisses wird keine Aktion vorgeschlagen.");
    }
  } else {
    ftp_connection_->TakeListing(entries, whole_tree);
  }
  if (whole_tree && IgnoresRecursion(entries)) {
    list_each_dir_ = true;
    Log(llInfo,
        "Der Server hat die rekursive Listung nicht geliefert; jedes Verzeichnis wird einzeln "
        "gelistet.");
  }
  std::vector<std::string> unlisted;
  if (ListsWholeTree())
    unlisted = DirsWithoutSection(entries, root, rel_dir);
  MergeListing(entries, root, rel_dir, offset);
  for (const std::string& dir : unlisted) {
    if (AbortRequested)
      return;
    Log(llInfo, "Die rekursive Listung zeigt den Inhalt von \u201E" + root + dir +
                    "\u201C nicht; es wird einzeln gelistet.");
    const bool saved = list_each_dir_;
    list_each_dir_ = true;
    ScanRemoteDir(root, dir, offset);
    list_each_dir_ = saved;
  }
}

void TSyncEngine::RefuseTruncated(const std::string& root, const std::string& rel_dir,
                                  const std::string& notice) {
  unread_dirs_.push_back(rel_dir);
  const std::string limit = LimitOf(notice);
  Log(llError, "Die Listung von \u201E" + root + rel_dir + "\u201C ist unvollst\u00E4ndig: " +
                   (limit.empty() ? std::string("Der Server hat sie gek\u00FCrzt")
                                  : "Der Server liefert h\u00F6chstens " + limit +
                                        " Eintr\u00E4ge je Listung") +
                   " (\u201E" + notice +
                   "\u201C). F\u00FCr die Dateien dieses Verzeichnisses wird keine Aktion "
                   "vorgeschlagen.");
}

// Some servers end a recursive listing at a certain depth with empty sections (or none). A
// directory the listing names but shows nothing of may hold files; an empty section cannot be
// told from a cut one, so every such directory is listed by itself.
std::vector<std::string> TSyncEngine::DirsWithoutSection(const TLinkList& entries,
                                                         const std::string& root,
                                                         const std::string& rel_dir) const {
  std::string prefix = profile_->RemoteRoot;
  if (!prefix.empty() && prefix.back() != '/')
    prefix += '/';
  std::set<std::string> shown;
  std::vector<std::string> named;
  std::string header;
  std::string section = rel_dir;
  bool first = true;
  for (const TFtpFile* entry : entries.Nodes<TFtpFile>()) {
    if (first || entry->Dir != header) {
      first = false;
      header = entry->Dir;
      section = EntryRelDir(*entry, rel_dir, prefix);
    }
    if (entry->Name == "." || entry->Name == "..")
      continue;
    shown.insert(section);
    if (!entry->IsDir || !IsSafeName(entry->Name) || !IsSafeRelDir(section) ||
        profile_->IsSkippedDirName(entry->Name)) {
      continue;
    }
    const std::string dir = section + entry->Name + "/";
    if (!profile_->IsIgnoredDir(dir) && !profile_->HasSkippedDir(dir) &&
        TooDeepPart(root, dir).empty()) {
      named.push_back(dir);
    }
  }
  std::vector<std::string> unlisted;
  for (const std::string& dir : named) {
    if (shown.count(dir) == 0)
      unlisted.push_back(dir);
  }
  return unlisted;
}

bool TSyncEngine::ListsWholeTree() const {
  return profile_->ListType == kListTypeFast && !list_each_dir_;
}

// A recursive listing names the directory of each section below the root. Directories without
// a single section header mean that the server ignored "-R" and listed the root alone. (A tree
// whose subdirectories are all empty may look the same; listing them one by one costs little.)
bool TSyncEngine::IgnoresRecursion(const TLinkList& entries) {
  bool has_subdir = false;
  for (const TFtpFile* entry : entries.Nodes<TFtpFile>()) {
    if (!entry->Dir.empty())
      return false;
    if (entry->IsDir && entry->Name != "." && entry->Name != "..")
      has_subdir = true;
  }
  return has_subdir;
}

// One entry of a listing and what the scan does with it.
struct TSyncEngine::TListedEntry {
  enum TKind {
    kNothing,     // ".", "..", a directory of a recursive listing, an ignored file
    kFollow,      // a subdirectory to list
    kBadDirName,  // a subdirectory name that would leave its parent
    kBadSection,  // a section header that would leave the local root
    kBadName,     // a file name that would leave its directory
    kTooDeep,     // below the depth the scan reads
    kIgnoredDir,  // below an ignored directory: passed over without a pause
    kFile,        // a remote file for the list
  };
  const TFtpFile* Entry = nullptr;
  TKind Kind = kNothing;
  // The relative directory of a file, shared by the entries of one section.
  const std::string* Dir = nullptr;
  TFileNode* Match = nullptr;
};

TSyncEngine::TListedEntry TSyncEngine::ClassifyEntry(const TFtpFile& entry, const std::string& root,
                                                     const std::string& dir) const {
  TListedEntry listed;
  listed.Entry = &entry;
  listed.Dir = &dir;
  if (entry.IsDir) {
    if (entry.Name == "." || entry.Name == ".." || ListsWholeTree())
      return listed;
    if (!IsSafeName(entry.Name))
      listed.Kind = TListedEntry::kBadDirName;
    else if (!profile_->IsSkippedDirName(entry.Name))
      listed.Kind = TListedEntry::kFollow;
    return listed;
  }
  // The program's own temporary files are never a user's file.
  if (profile_->IsIgnoredExtension(entry.Name) || IsTemporaryUploadName(entry.Name))
    return listed;
  if (!IsSafeRelDir(dir))
    listed.Kind = TListedEntry::kBadSection;
  else if (!IsSafeName(entry.Name))
    listed.Kind = TListedEntry::kBadName;
  else if (profile_->IsIgnoredDir(dir) || profile_->HasSkippedDir(dir))
    listed.Kind = TListedEntry::kIgnoredDir;
  else if (!TooDeepPart(root, dir).empty())
    listed.Kind = TListedEntry::kTooDeep;
  else
    listed.Kind = TListedEntry::kFile;
  return listed;
}

// Exact spellings first, over the whole listing, so that a pair like Aa.txt / aa.txt is never
// matched crosswise; then, for the rest, a match without regard to letter case, but only where
// neither side holds the exact spelling. (A local node whose exact spelling the listing holds
// was taken by the first pass.)
void TSyncEngine::MatchListing(std::vector<TListedEntry>& listed) {
  if (!unmatched_index_)
    return;
  for (TListedEntry& item : listed) {
    if (item.Kind != TListedEntry::kFile)
      continue;
    if (TFileNode* found = unmatched_index_->FindExact(*item.Dir, item.Entry->Name)) {
      item.Match = found;
      unmatched_index_->Remove(found);
    }
  }
  for (TListedEntry& item : listed) {
    if (item.Kind != TListedEntry::kFile || item.Match != nullptr ||
        unmatched_index_->HadExact(*item.Dir, item.Entry->Name)) {
      continue;
    }
    if (TFileNode* found = unmatched_index_->Find(*item.Dir, item.Entry->Name)) {
      item.Match = found;
      unmatched_index_->Remove(found);
    }
  }
}

void TSyncEngine::MergeListing(TLinkList& entries, const std::string& root,
                               const std::string& rel_dir, TDateTime offset) {
  std::string prefix = profile_->RemoteRoot;
  if (!prefix.empty() && prefix.back() != '/')
    prefix += '/';
  std::string section_header;
  // The relative directory of each section, worked out once for its entries.
  std::deque<std::string> dirs;
  const std::string* section = nullptr;
  std::vector<TListedEntry> listed;
  for (const TFtpFile* entry : entries.Nodes<TFtpFile>()) {
    if (section == nullptr || entry->Dir != section_header) {
      section_header = entry->Dir;
      section = &dirs.emplace_back(EntryRelDir(*entry, rel_dir, prefix));
    }
    listed.push_back(ClassifyEntry(*entry, root, *section));
    if (entry->IsDir && IsSafeName(entry->Name) && IsSafeRelDir(*section))
      remote_dirs_.insert(*section + entry->Name + "/");
    // A broken-off upload's temporary copy: never listed, deleted by the next run once it is an
    // hour old. A younger one may be the upload of a run on another machine.
    if (!entry->IsDir && IsTemporaryUploadName(entry->Name) && IsSafeRelDir(*section) &&
        entry->DateTime >= 1.0 && RemoteToLocal(*entry, offset) < Now() - 60 * kOneMinute)
      LeftoverUploads.push_back(prefix + *section + entry->Name);
  }
  MatchListing(listed);

  // The hostile or too deep section logged last, so that one section gives one line.
  std::string rejected_dir;
  for (const TListedEntry& item : listed) {
    const TFtpFile& entry = *item.Entry;
    switch (item.Kind) {
      case TListedEntry::kNothing:
        break;
      case TListedEntry::kFollow:
        ScanRemoteDir(root, rel_dir + entry.Name + "/", offset);
        break;
      case TListedEntry::kBadDirName:
        Log(llError, "Unzul\u00E4ssiger Verzeichnisname in der Listung \u00FCbergangen: \u201E" +
                         entry.Name + "\u201C");
        break;
      case TListedEntry::kBadSection:
        if (*item.Dir != rejected_dir) {
          rejected_dir = *item.Dir;
          Log(llError, "Unzul\u00E4ssiger Abschnitt in der Listung \u00FCbergangen: \u201E" +
                           entry.Dir + "\u201C");
        }
        break;
      case TListedEntry::kBadName:
        Log(llError, "Unzul\u00E4ssiger Dateiname in der Listung \u00FCbergangen: \u201E" +
                         entry.Name + "\u201C");
        break;
      case TListedEntry::kTooDeep:
        if (*item.Dir != rejected_dir) {
          rejected_dir = *item.Dir;
          RefuseTooDeep(root, TooDeepPart(root, *item.Dir));
        }
        break;
      case TListedEntry::kIgnoredDir:
        continue;
      case TListedEntry::kFile:
        TakeRemoteFile(item, offset);
        break;
    }
    if (AbortRequested)
      break;
  }
}

void TSyncEngine::TakeRemoteFile(const TListedEntry& item, TDateTime offset) {
  const TFtpFile& entry = *item.Entry;
  if (ListedBefore(item))
    return;
  TFileNode* node = nullptr;
  if (item.Match != nullptr) {
    node = FileList.Append(unmatched_->Unlink(item.Match));
  } else {
    auto created = std::make_unique<TFileNode>();
    created->RelDir = *item.Dir;
    created->Name = entry.Name;
    node = FileList.Append(std::move(created));
  }
  node->RemoteSize = entry.Size;
  node->HasTime = entry.HasTime;
  node->ExactTime = entry.ExactTime;
  node->RemoteDate = RemoteToLocal(entry, offset);
  node->RemoteDayEnd = RemoteDayEnd(entry, offset);
  node->RemoteName = entry.Name;
  node->RemoteMode = entry.Mode;
}

// A name listed twice in one directory (two lines, or a section repeated) must not become a
// second, server-only file: it would be downloaded over the local copy. A repetition that
// agrees is passed over; one that disagrees leaves the directory without proposals, since
// nobody can tell which of the two the server holds.
bool TSyncEngine::ListedBefore(const TListedEntry& item) {
  const TFtpFile& entry = *item.Entry;
  const TListedFile seen{entry.Size, entry.DateTime, entry.HasTime};
  const auto [it, added] = remote_listed_.try_emplace(*item.Dir + entry.Name, seen);
  if (added)
    return false;
  const TListedFile& first = it->second;
  if (first.Size == seen.Size && first.Date == seen.Date && first.HasTime == seen.HasTime)
    return true;
  if (std::find(unread_dirs_.begin(), unread_dirs_.end(), *item.Dir) == unread_dirs_.end()) {
    unread_dirs_.push_back(*item.Dir);
    Log(llError, "Die Listung von \u201E" + IncludeSlash(profile_->RemoteRoot) + *item.Dir +
                     "\u201C nennt \u201E" + entry.Name +
                     "\u201C zweimal mit verschiedener Gr\u00F6\u00DFe oder Zeit. F\u00FCr die "
                     "Dateien dieses Verzeichnisses wird keine Aktion vorgeschlagen.");
  }
  return true;
}

std::string TSyncEngine::TooDeepPart(const std::string& root, const std::string& rel_dir) {
  if (root.size() + rel_dir.size() <= kMaxRemotePathBytes &&
      static_cast<std::size_t>(std::count(rel_dir.begin(), rel_dir.end(), '/')) <=
          kMaxRemoteDepth) {
    return std::string();
  }
  // The shortest leading part that is out of bounds: nothing below it is read.
  std::size_t levels = 0;
  for (std::size_t slash = rel_dir.find('/'); slash != std::string::npos;
       slash = rel_dir.find('/', slash + 1)) {
    ++levels;
    if (levels > kMaxRemoteDepth || root.size() + slash + 1 > kMaxRemotePathBytes)
      return rel_dir.substr(0, slash + 1);
  }
  return rel_dir;
}

void TSyncEngine::RefuseTooDeep(const std::string& root, const std::string& rel_dir) {
  if (std::find(unread_dirs_.begin(), unread_dirs_.end(), rel_dir) != unread_dirs_.end())
    return;
  unread_dirs_.push_back(rel_dir);
  Log(llError, "Verzeichnis \u201E" + root + rel_dir + "\u201C liegt zu tief (mehr als " +
                   std::to_string(kMaxRemoteDepth) + " Ebenen oder " +
                   std::to_string(kMaxRemotePathBytes) +
                   " Bytes) und wird nicht gelesen. F\u00FCr seine Dateien wird keine Aktion "
                   "vorgeschlagen.");
}

}  // namespace quillmar
