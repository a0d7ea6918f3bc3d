#pragma once

// The tree pair in which every row of the decision table occurs, with what the comparison
// proposes for each file, and the check of the list after a run over it; shared by the
// end-to-end tests over FTP, FTPS and SFTP.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "integration/sync_rig.h"
#include "sync/file_list.h"
#include "sync/file_node.h"

namespace quillmar::testing {

// A whole minute two days ago: recent enough that listings give the time of day, and a value
// that listing and file system both hold exactly.
inline const std::int64_t kThen = std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                          .count() /
                                      60 * 60 -
                                  2 * 86400;
inline const std::int64_t kOlder = kThen - 3600;

// One file of the scenario: its two sides (nullopt: absent) and what the comparison proposes
// without and with DeleteRemote. An entry for a filtered file has no proposal at all.
struct TFileCase {
  std::string LocalPath;
  std::optional<std::string> Local;
  std::int64_t LocalTime;
  std::string RemotePath;
  std::optional<std::string> Remote;
  std::int64_t RemoteTime;
  std::optional<TFileAction> Proposal;
  std::optional<TFileAction> ProposalDeleteRemote;
};

// The same path on both sides.
inline TFileCase Same(const std::string& path, std::optional<std::string> local,
                      std::int64_t local_time, std::optional<std::string> remote,
                      std::int64_t remote_time, std::optional<TFileAction> proposal,
                      std::optional<TFileAction> with_delete_remote) {
  return {path,        std::move(local), local_time,        path, std::move(remote),
          remote_time, proposal,         with_delete_remote};
}

inline const std::optional<std::string> kAbsent;
inline constexpr std::optional<TFileAction> kFiltered;

inline std::vector<TFileCase> Scenario() {
  return {
      // Only local, whatever the size: upload, with the missing directories made.
      Same("only_local.txt", "local only", kThen, kAbsent, 0, faPump, faPump),
      Same("new/deep/nested.txt", "nested new", kThen, kAbsent, 0, faPump, faPump),
      Same("empty_local.dat", "", kThen, kAbsent, 0, faPump, faPump),
      // Only remote: in step when empty, else downloaded or deleted on the server.
      Same("empty_remote.dat", kAbsent, 0, "", kThen, faNoAction, faNoAction),
      Same("only_remote.txt", kAbsent, 0, "remote only", kThen, faSuck, faDelRemote),
      Same("rdir/sub/deep.txt", kAbsent, 0, "deep remote", kThen, faSuck, faDelRemote),
      // Both sides, equal sizes.
      Same("same.txt", "identical", kThen, "identical", kThen, faNoAction, faNoAction),
      Same("remote_newer_same_size.txt", "aaaa", kOlder, "bbbb", kThen, faNoAction, faNoAction),
      Same("local_later_same_size.txt", "cccc", kThen, "dddd", kOlder, faPump, faPump),
      // Both sides, sizes differ.
      Same("local_later_bigger.txt", "longer local", kThen, "short", kOlder, faPump, faPump),
      Same("remote_later_bigger.txt", "short", kOlder, "longer remote", kThen, faSuck, faSuck),
      Same("equal_dates_differ.txt", "local wins", kThen, "remote", kThen, faPump, faPump),
      Same("zero_local_equal_date.txt", "", kThen, "remote content", kThen, faSuck, faDelRemote),
      // Names that differ only in letter case are one file; a download keeps the local name.
      {"Readme.TXT", "readme", kThen, "README.txt", "readme", kThen, faNoAction, faNoAction},
      {"Photo.JPG", "old", kOlder, "photo.jpg", "new photo", kThen, faSuck, faSuck},
      // Nested below a remote directory that exists.
      Same("web/css/site.css", "body{color:red}", kThen, "body{}", kOlder, faPump, faPump),
      Same("web/new.html", "<html>", kThen, kAbsent, 0, faPump, faPump),
      // Filtered: an ignored directory and extension on both sides, and the local-only filters
      // for "_" and hidden directories.
      Same("skip/local.txt", "skip local", kThen, kAbsent, 0, kFiltered, kFiltered),
      Same("skip/remote.txt", kAbsent, 0, "skip remote", kThen, kFiltered, kFiltered),
      Same("notes.bak", "local backup", kThen, kAbsent, 0, kFiltered, kFiltered),
      Same("old.bak", kAbsent, 0, "remote backup", kThen, kFiltered, kFiltered),
      Same("_private/secret.txt", "underscore", kThen, kAbsent, 0, kFiltered, kFiltered),
      Same(".hidden/inside.txt", "hidden", kThen, kAbsent, 0, kFiltered, kFiltered),
  };
}

// Checks the list after an automatic run over `cases`: each file's proposal and the outcome of
// its action, no entry for a filtered file, and a download dated as the remote file; given
// `remote`, also an upload dated as the local file.
inline void ExpectProposalsCarriedOut(
    const std::vector<TFileCase>& cases, const TFileList& list, bool delete_remote,
    const sync_rig_fs::path& local, const std::optional<sync_rig_fs::path>& remote = std::nullopt) {
  std::map<std::string, const TFileNode*> entries;
  for (const TFileNode* node : list.FileNodes())
    entries[node->RelDir + node->Name] = node;
  for (const TFileCase& c : cases) {
    SCOPED_TRACE(c.LocalPath);
    const auto entry = entries.find(c.LocalPath);
    const std::optional<TFileAction> proposal = delete_remote ? c.ProposalDeleteRemote : c.Proposal;
    if (!proposal) {
      EXPECT_EQ(entry, entries.end()) << "a filtered file is not in the list";
    } else if (entry == entries.end()) {
      ADD_FAILURE() << "no entry";
    } else {
      EXPECT_EQ(ActionNames[entry->second->Action], ActionNames[*proposal]);
      EXPECT_EQ(entry->second->ResultText, *proposal == faNoAction ? "" : "OK");
    }
    if (proposal == faSuck) {
      EXPECT_EQ(FileMtime(local / c.LocalPath), c.RemoteTime) << "the remote date";
    }
    if (remote && proposal == faPump) {
      EXPECT_EQ(FileMtime(*remote / c.LocalPath), c.LocalTime) << "the local date";
    }
  }
}

// What the list still proposes, each as "action path".
inline std::vector<std::string> ProposedActions(const TFileList& list) {
  std::vector<std::string> proposed;
  for (const TFileNode* node : list.FileNodes()) {
    if (node->Action != faNoAction)
      proposed.push_back(std::string(ActionNames[node->Action]) + " " + node->RelDir + node->Name);
  }
  return proposed;
}

// The two trees, path to content, that carrying out every proposal leaves behind.
struct TTreesAfterRun {
  std::map<std::string, std::string> Local;
  std::map<std::string, std::string> Remote;
};

inline TTreesAfterRun TreesAfterRun(const std::vector<TFileCase>& cases, bool delete_remote) {
  TTreesAfterRun trees;
  for (const TFileCase& c : cases) {
    const TFileAction action =
        (delete_remote ? c.ProposalDeleteRemote : c.Proposal).value_or(faNoAction);
    std::optional<std::string> local = c.Local, remote = c.Remote;
    if (action == faPump)
      remote = local;
    if (action == faSuck)
      local = remote;
    if (action == faDelRemote)
      remote.reset();
    if (local)
      trees.Local[c.LocalPath] = *local;
    if (remote)
      trees.Remote[action == faPump ? c.LocalPath : c.RemotePath] = *remote;
  }
  return trees;
}

}  // namespace quillmar::testing
