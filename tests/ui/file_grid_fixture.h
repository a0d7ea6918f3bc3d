/*
 * Builds file lists for grid tests. A TGridEntry describes one file by its slash-separated path,
 * the size and date of each side, HasTime, an action and a result text. AddEntry turns an entry
 * into a TFileNode and appends it to a TFileList, returning what Append gives back. At builds a
 * date-time value from calendar and clock parts.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "sync/file_list.h"
#include "util/date_time.h"

namespace quillmar::test {

// One file of a grid fixture; a side exists when its date is set.
struct TGridEntry {
  TGridEntry(std::string path, std::int64_t local_size = 0, TDateTime local_date = 0,
             std::int64_t remote_size = 0, TDateTime remote_date = 0, bool has_time = true,
             TFileAction action = faNoAction, std::string result = {})
      : Path(std::move(path)),
        LocalSize(local_size),
        LocalDate(local_date),
        RemoteSize(remote_size),
        RemoteDate(remote_date),
        HasTime(has_time),
        Action(action),
        Result(std::move(result)) {}

  std::string Path;  // "dir/sub/name"
  std::int64_t LocalSize;
  TDateTime LocalDate;
  std::int64_t RemoteSize;
  TDateTime RemoteDate;
  bool HasTime;
  TFileAction Action;
  std::string Result;
};

// The date and time parts are added, so At(2024, 3, 9, 10) is 10:00 on that day.
inline TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

inline TFileNode* AddEntry(TFileList& list, const TGridEntry& entry) {
  auto node = std::make_unique<TFileNode>();
  // The path is split at its last slash. "dir/sub/name" gives RelDir "dir/sub/", keeping the
  // trailing slash, and Name "name". A path with no slash gives an empty RelDir.
  const auto slash = entry.Path.rfind('/');
  node->RelDir = slash == std::string::npos ? "" : entry.Path.substr(0, slash + 1);
  node->Name = slash == std::string::npos ? entry.Path : entry.Path.substr(slash + 1);
  node->LocalSize = entry.LocalSize;
  node->LocalDate = entry.LocalDate;
  node->RemoteSize = entry.RemoteSize;
  node->RemoteDate = entry.RemoteDate;
  // A remote name is set only when the remote date is above zero. An entry with no remote date
  // gets an empty remote name.
  node->SetRemoteName(entry.RemoteDate > 0 ? node->Name : "");
  node->HasTime = entry.HasTime;
  node->Action = entry.Action;
  node->ResultText = entry.Result;
  return list.Append(std::move(node));
}

}  // namespace quillmar::test
