#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remote/local_file.h"
#include "remote/remote_connection.h"
#include "remote/remote_error.h"
#include "settings/home_profile.h"
#include "sync/engine.h"
#include "sync/list_prefetcher.h"
#include "sync/scan_rules.h"
#include "util/strings.h"

namespace quillmar {

namespace {

// The relative directory of a section of a listing of `rel_dir`: `rel_dir` itself without a
// header, else the header with the remote root cut off.
std::string SectionRelDir(const std::string& header, const std::string& rel_dir,
                          const std::string& prefix) {
  if (header.empty())
    return rel_dir;
  std::string dir = header;
  if (dir.back() != '/')
    dir += '/';
  if (!prefix.empty() && dir.starts_with(prefix))
    dir.erase(0, prefix.size());
  return dir;
}

// The first number of the notice: the server's limit.
std::string LimitOf(const std::string& notice) {
  const std::size_t start = notice.find_first_of("0123456789", 4);
  if (start == std::string::npos)
    return std::string();
  return notice.substr(start, notice.find_first_not_of("0123456789", start) - start);
}

bool IsDotEntry(const TRemoteEntry& entry) {
  return entry.Name == "." || entry.Name == "..";
}

}  // namespace

void TSyncEngine::ScanRemoteDir(const std::string& root, const std::string& rel_dir,
                                TDateTime offset) {
  if (AbortRequested || !connection_ || !profile_)
    return;
  if (IsIgnoredRelDir(*profile_, rel_dir))
    return;
  // A server whose every directory lists a subdirectory (a followed link loop) would drive the
  // recursion until the stack overflows.
  if (!TooDeepPart(root, rel_dir).empty()) {
    RefuseTooDeep(root, rel_dir);
    return;
  }
  if (rel_dir.empty()) {
    list_each_dir_ = false;
    remote_listed_.Clear();
    merged_listings_ = 0;
    remote_dirs_.clear();
  }
  ReadRemoteDir(root, rel_dir, offset);
}

std::optional<TRemoteListing> TSyncEngine::ListRemote(const std::string& root,
                                                      const std::string& rel_dir, bool whole_tree) {
  try {
    if (whole_tree)
      return connection_->ListTree(root + rel_dir);
    // A listing fetched ahead, or its error, stands for the scan's own.
    if (prefetcher_ && !rel_dir.empty()) {
      TListPrefetcher::TFetched fetched = prefetcher_->Take(
          root + rel_dir, [this](const std::string& path) { return connection_->ListDir(path); });
      if (fetched.Error)
        std::rethrow_exception(fetched.Error);
      if (fetched.Listing)
        return std::move(fetched.Listing);
    }
    return connection_->ListDir(root + rel_dir);
  } catch (const std::exception&) {
    // Without the root's listing nothing of the server is known, and every local file would
    // look new: that ends the comparison. So does a lost connection: every directory after it
    // would be left unread, and the comparison would look complete.
    if (rel_dir.empty() || !connection_->Connected())
      throw;
    // Its local files would look new and overwrite what the server holds; they get no
    // proposal.
    unread_dirs_.push_back(rel_dir);
    Log(llError, "Verzeichnis \u201E" + root + rel_dir +
                     "\u201C kann nicht gelistet werden. F\u00FCr seine Dateien wird keine "
                     "Aktion vorgeschlagen.");
    return std::nullopt;
  }
}

void TSyncEngine::ReadRemoteDir(const std::string& root, const std::string& rel_dir,
                                TDateTime offset) {
  const bool whole_tree = ListsWholeTree();
  host_.ShowCurrentFile(root + rel_dir);
  std::optional<TRemoteListing> listing = ListRemote(root, rel_dir, whole_tree);
  if (!listing)
    return;
  // Entries the server left out would look missing on the server.
  if (!listing->Truncated.empty()) {
    const std::string notice = listing->Truncated;
    if (whole_tree) {
      listing.reset();
      list_each_dir_ = true;
      Log(llInfo, "Der Server hat die rekursive Listung gek\u00FCrzt (\u201E" + notice +
                      "\u201C); jedes Verzeichnis wird einzeln gelistet.");
      ReadRemoteDir(root, rel_dir, offset);
      return;
    }
    RefuseTruncated(root, rel_dir, notice);
  }
  RefuseUntimed(*listing, root, rel_dir);
  if (whole_tree && IgnoresRecursion(*listing)) {
    list_each_dir_ = true;
    Log(llInfo,
        "Der Server hat die rekursive Listung nicht geliefert; jedes Verzeichnis wird einzeln "
        "gelistet.");
  }
  std::vector<std::string> unlisted;
  if (ListsWholeTree())
    unlisted = DirsWithoutSection(*listing, root, rel_dir);
  Prefetch(root, unlisted);
  MergeListing(*listing, root, rel_dir, offset);
  listing.reset();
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

// A file the listing could give no time for cannot be compared, and taken for one missing on
// the server, its local copy would be uploaded over it.
void TSyncEngine::RefuseUntimed(const TRemoteListing& listing, const std::string& root,
                                const std::string& rel_dir) {
  const std::string prefix = IncludeSlash(profile_->RemoteRoot);
  for (const std::string& header : listing.UntimedDirs) {
    const std::string dir = SectionRelDir(header, rel_dir, prefix);
    if (std::find(unread_dirs_.begin(), unread_dirs_.end(), dir) != unread_dirs_.end())
      continue;
    unread_dirs_.push_back(dir);
    Log(llError, "Die Listung von \u201E" + root + dir +
                     "\u201C nennt nicht f\u00FCr jede Datei eine \u00C4nderungszeit. F\u00FCr "
                     "die Dateien dieses Verzeichnisses wird keine Aktion vorgeschlagen.");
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
std::vector<std::string> TSyncEngine::SectionDirs(const TRemoteListing& listing,
                                                  const std::string& rel_dir) const {
  const std::string prefix = IncludeSlash(profile_->RemoteRoot);
  std::vector<std::string> dirs;
  dirs.reserve(listing.Sections.size());
  for (const std::string& header : listing.Sections)
    dirs.push_back(SectionRelDir(header, rel_dir, prefix));
  return dirs;
}

std::vector<std::string> TSyncEngine::DirsWithoutSection(const TRemoteListing& listing,
                                                         const std::string& root,
                                                         const std::string& rel_dir) const {
  const std::vector<std::string> dirs = SectionDirs(listing, rel_dir);
  std::set<std::string> shown;
  std::vector<std::string> named;
  for (const TRemoteEntry& entry : listing.Entries) {
    if (IsDotEntry(entry) || entry.Section >= dirs.size())
      continue;
    const std::string& section = dirs[entry.Section];
    shown.insert(section);
    if (!entry.IsDir || !IsSafeName(entry.Name) || !IsSafeRelDir(section) ||
        profile_->IsSkippedDirName(entry.Name)) {
      continue;
    }
    const std::string dir = section + entry.Name + "/";
    if (!IsIgnoredRelDir(*profile_, dir) && !profile_->HasSkippedDir(dir) &&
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

void TSyncEngine::Prefetch(const std::string& root, const std::vector<std::string>& dirs) {
  if (!prefetcher_ || dirs.empty())
    return;
  std::vector<std::string> paths;
  paths.reserve(dirs.size());
  for (const std::string& dir : dirs) {
    // What ScanRemoteDir passes over.
    if (!IsIgnoredRelDir(*profile_, dir) && TooDeepPart(root, dir).empty())
      paths.push_back(root + dir);
  }
  prefetcher_->QueueNext(paths);
}

bool TSyncEngine::ListsWholeTree() const {
  return connection_ && connection_->Capabilities().TreeListing && !list_each_dir_;
}

// A tree listing names the directory of each section below the root. Directories without a
// single section header mean that the server ignored the request and listed the root alone.
// (A tree whose subdirectories are all empty may look the same; listing them one by one costs
// little.)
bool TSyncEngine::IgnoresRecursion(const TRemoteListing& listing) {
  bool has_subdir = false;
  for (const TRemoteEntry& entry : listing.Entries) {
    if (entry.Section < listing.Sections.size() && !listing.Sections[entry.Section].empty())
      return false;
    if (entry.IsDir && !IsDotEntry(entry))
      has_subdir = true;
  }
  return has_subdir;
}

// One entry of a listing and what the scan does with it.
struct TSyncEngine::TListedEntry {
  enum TKind : std::uint8_t {
    kNothing,     // ".", "..", a directory of a recursive listing, an ignored file
    kFollow,      // a subdirectory to list
    kBadDirName,  // a subdirectory name that would leave its parent
    kBadSection,  // a section header that would leave the local root
    kBadName,     // a file name that would leave its directory
    kTooDeep,     // below the depth the scan reads
    kIgnoredDir,  // below an ignored directory: passed over without a pause
    kFile,        // a remote file for the list
    kRepeated,    // a file listed before in the same listing, alike
    kDiffering,   // a file listed before in the same listing, with another size or time
  };
  TRemoteEntry* Entry = nullptr;
  TKind Kind = kNothing;
  // The relative directory of a file, shared by the entries of one section, and the section's
  // header as listed.
  const std::string* Dir = nullptr;
  const std::string* Header = nullptr;
  TFileNode* Match = nullptr;
};

TSyncEngine::TListedEntry TSyncEngine::ClassifyEntry(const TRemoteEntry& entry,
                                                     const std::string& root,
                                                     const std::string& dir) const {
  TListedEntry listed;
  listed.Dir = &dir;
  if (entry.IsDir) {
    if (IsDotEntry(entry) || ListsWholeTree())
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
  else if (IsIgnoredRelDir(*profile_, dir) || profile_->HasSkippedDir(dir))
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
std::vector<std::pair<std::size_t, TFileNode*>> TSyncEngine::MatchListing(
    const TRemoteListing& listing, const std::vector<std::string>& dirs,
    const std::vector<std::uint8_t>& kinds) {
  std::vector<std::pair<std::size_t, TFileNode*>> matches;
  if (!unmatched_index_ || unmatched_index_->IsEmpty())
    return matches;
  std::vector<bool> matched(kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] != TListedEntry::kFile)
      continue;
    const TRemoteEntry& entry = listing.Entries[i];
    if (TFileNode* found = unmatched_index_->FindExact(dirs[entry.Section], entry.Name)) {
      matches.emplace_back(i, found);
      matched[i] = true;
      unmatched_index_->Remove(found);
    }
  }
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] != TListedEntry::kFile || matched[i])
      continue;
    const TRemoteEntry& entry = listing.Entries[i];
    const std::string& dir = dirs[entry.Section];
    if (unmatched_index_->HadExact(dir, entry.Name))
      continue;
    if (TFileNode* found = unmatched_index_->Find(dir, entry.Name)) {
      matches.emplace_back(i, found);
      unmatched_index_->Remove(found);
    }
  }
  std::sort(matches.begin(), matches.end());
  return matches;
}

// A listing may hold millions of entries: what the scan decides per entry is kept in one byte,
// and each entry is let go as soon as it is taken.
void TSyncEngine::MergeListing(TRemoteListing& listing, const std::string& root,
                               const std::string& rel_dir, TDateTime offset) {
  const std::string prefix = IncludeSlash(profile_->RemoteRoot);
  // The relative directory of each section, worked out once for its entries.
  const std::vector<std::string> dirs = SectionDirs(listing, rel_dir);
  const TDateTime leftover_age = Now() - 60 * kOneMinute;
  std::vector<std::uint8_t> kinds;
  kinds.reserve(listing.Entries.size());
  std::size_t files = 0;
  for (const TRemoteEntry& entry : listing.Entries) {
    if (entry.Section >= dirs.size()) {
      kinds.push_back(TListedEntry::kNothing);
      continue;
    }
    const std::string& section = dirs[entry.Section];
    kinds.push_back(ClassifyEntry(entry, root, section).Kind);
    files += kinds.back() == TListedEntry::kFile ? 1 : 0;
    if (entry.IsDir && IsSafeName(entry.Name) && IsSafeRelDir(section))
      remote_dirs_.insert(section + entry.Name + "/");
    // A broken-off upload's temporary copy: never listed, deleted by the next run once it is an
    // hour old. A younger one may be the upload of a run on another machine.
    if (!entry.IsDir && IsTemporaryUploadName(entry.Name) && IsSafeRelDir(section) &&
        entry.Time >= 1.0 && RemoteToLocal(entry, offset) < leftover_age)
      LeftoverUploads.push_back(prefix + section + entry.Name);
  }
  MarkRepeats(listing, dirs, kinds, files);
  if (prefetcher_) {
    std::vector<std::string> subdirs;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      if (kinds[i] == TListedEntry::kFollow)
        subdirs.push_back(rel_dir + listing.Entries[i].Name + "/");
    }
    Prefetch(root, subdirs);
  }
  const std::vector<std::pair<std::size_t, TFileNode*>> matches =
      MatchListing(listing, dirs, kinds);
  auto next_match = matches.begin();
  // Names repeated across listings (a directory listed twice) are looked up among the nodes
  // taken so far; the first listing of a scan needs no such set.
  if (++merged_listings_ == 2) {
    remote_listed_.Reserve(static_cast<std::size_t>(FileList.Count) + files);
    for (TFileNode* node : FileList.FileNodes())
      remote_listed_.Add(node);
  } else if (merged_listings_ > 2) {
    remote_listed_.Reserve(files);
  }

  // The hostile or too deep section logged last, so that one section gives one line.
  std::string rejected_dir;
  for (std::size_t i = 0; i < kinds.size() && !AbortRequested; ++i) {
    TRemoteEntry entry = std::move(listing.Entries.front());
    listing.Entries.pop_front();
    TListedEntry item;
    item.Entry = &entry;
    item.Kind = static_cast<TListedEntry::TKind>(kinds[i]);
    if (entry.Section < dirs.size()) {
      item.Dir = &dirs[entry.Section];
      item.Header = &listing.Sections[entry.Section];
    }
    if (next_match != matches.end() && next_match->first == i)
      item.Match = (next_match++)->second;
    TakeListedEntry(item, root, rel_dir, offset, rejected_dir);
  }
}

void TSyncEngine::TakeListedEntry(const TListedEntry& item, const std::string& root,
                                  const std::string& rel_dir, TDateTime offset,
                                  std::string& rejected_dir) {
  const TRemoteEntry& entry = *item.Entry;
  switch (item.Kind) {
    case TListedEntry::kNothing:
    case TListedEntry::kIgnoredDir:
    case TListedEntry::kRepeated:
      break;
    case TListedEntry::kDiffering:
      RefuseRepeated(*item.Dir, entry.Name);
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
                         *item.Header + "\u201C");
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
    case TListedEntry::kFile:
      TakeRemoteFile(item, offset);
      break;
  }
}

void TSyncEngine::TakeRemoteFile(const TListedEntry& item, TDateTime offset) {
  TRemoteEntry& entry = *item.Entry;
  if (ListedBefore(item, offset))
    return;
  TFileNode* node = nullptr;
  if (item.Match != nullptr) {
    node = FileList.Append(unmatched_->Unlink(item.Match));
    node->SetRemoteName(std::move(entry.Name));
  } else {
    auto created = std::make_unique<TFileNode>();
    created->RelDir = *item.Dir;
    created->Name = std::move(entry.Name);
    created->SetRemoteName(created->Name);
    node = FileList.Append(std::move(created));
  }
  node->RemoteSize = entry.Size;
  node->HasTime = entry.Grain == TTimeGrain::Minute || entry.Grain == TTimeGrain::Second;
  node->ExactTime = entry.Grain == TTimeGrain::Second;
  node->RemoteDate = RemoteToLocal(entry, offset);
  node->RemoteDayEnd = RemoteDayEnd(entry, offset);
  node->RemoteMode = entry.Mode;
  if (merged_listings_ > 1)
    remote_listed_.Add(node);
}

// A name listed twice in one directory (two lines, or a section repeated) must not become a
// second, server-only file: it would be downloaded over the local copy. A repetition that
// agrees is passed over; one that disagrees leaves the directory without proposals, since
// nobody can tell which of the two the server holds. Within one listing the entries are
// compared as listed (MarkRepeats); a repetition in a later listing is compared with the node
// the first one gave.
bool TSyncEngine::ListedBefore(const TListedEntry& item, TDateTime offset) {
  if (merged_listings_ < 2)
    return false;
  const TRemoteEntry& entry = *item.Entry;
  const TFileNode* first = remote_listed_.Find(*item.Dir, entry.Name);
  if (first == nullptr)
    return false;
  const bool has_time = entry.Grain == TTimeGrain::Minute || entry.Grain == TTimeGrain::Second;
  if (first->RemoteSize != entry.Size || first->HasTime != has_time ||
      first->ExactTime != (entry.Grain == TTimeGrain::Second) ||
      first->RemoteDate != RemoteToLocal(entry, offset) ||
      first->RemoteDayEnd != RemoteDayEnd(entry, offset)) {
    RefuseRepeated(*item.Dir, entry.Name);
  }
  return true;
}

void TSyncEngine::RefuseRepeated(const std::string& dir, const std::string& name) {
  if (std::find(unread_dirs_.begin(), unread_dirs_.end(), dir) != unread_dirs_.end())
    return;
  unread_dirs_.push_back(dir);
  Log(llError, "Die Listung von \u201E" + IncludeSlash(profile_->RemoteRoot) + dir +
                   "\u201C nennt \u201E" + name +
                   "\u201C zweimal mit verschiedener Gr\u00F6\u00DFe oder Zeit. F\u00FCr die "
                   "Dateien dieses Verzeichnisses wird keine Aktion vorgeschlagen.");
}

// The files of one listing by directory and name, in a table of entry numbers that lives only
// until the entries are taken.
void TSyncEngine::MarkRepeats(const TRemoteListing& listing, const std::vector<std::string>& dirs,
                              std::vector<std::uint8_t>& kinds, std::size_t& files) {
  if (files < 2)
    return;
  constexpr std::uint32_t kFree = UINT32_MAX;
  std::vector<std::uint32_t> slots(files * 4 / 3 + 1, kFree);
  const std::hash<std::string_view> hash;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] != TListedEntry::kFile)
      continue;
    const TRemoteEntry& entry = listing.Entries[i];
    const std::string& dir = dirs[entry.Section];
    const std::size_t h = hash(dir) * 0x9E3779B97F4A7C15ull ^ hash(entry.Name);
    std::size_t slot =
        static_cast<std::size_t>((static_cast<unsigned __int128>(h) * slots.size()) >> 64);
    for (;; slot = slot + 1 == slots.size() ? 0 : slot + 1) {
      if (slots[slot] == kFree) {
        slots[slot] = static_cast<std::uint32_t>(i);
        break;
      }
      const TRemoteEntry& first = listing.Entries[slots[slot]];
      if (first.Name != entry.Name || dirs[first.Section] != dir)
        continue;
      const bool alike =
          first.Size == entry.Size && first.Time == entry.Time && first.Grain == entry.Grain;
      kinds[i] = alike ? TListedEntry::kRepeated : TListedEntry::kDiffering;
      --files;
      break;
    }
  }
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
