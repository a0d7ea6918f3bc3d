#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "util/date_time.h"

namespace quillmar {

// How precise a listed time is.
enum class TTimeGrain : std::uint8_t {
  None,    // no usable time
  Day,     // a date without a time of day ("Jan 5 2024")
  Minute,  // date, hours and minutes ("Jan 5 12:34")
  Second,  // exact to the second (a machine listing, SFTP)
};

// One entry of a remote listing, in no protocol's terms. Kept small: a hostile server may list
// millions of them.
struct TRemoteEntry {
  // As listed, byte for byte; may contain blanks.
  std::string Name;
  std::int64_t Size = 0;
  // On the server's clock, or UTC when Utc is set; 0 when the listing gave no usable date. With
  // TTimeGrain::Day only the date counts.
  TDateTime Time = 0.0;
  // The permission bits (07777); -1 when the listing does not show them.
  std::int32_t Mode = -1;
  // Index into TRemoteListing::Sections: the directory the entry was listed in.
  std::uint32_t Section = 0;
  TTimeGrain Grain = TTimeGrain::None;
  bool IsDir = false;
  // Time is UTC (a machine listing, SFTP, or a server whose clock test showed it lists in UTC).
  bool Utc = false;
};

// The result of listing one directory or a tree.
struct TRemoteListing {
  // The directory headers of the listing as the server names them ("/www/a", "a/b"). Index 0 is
  // "", the listed directory itself; a tree listing adds one per section, in listing order, and
  // may repeat a directory.
  std::vector<std::string> Sections{std::string()};
  // In blocks rather than one array: a listing of millions of entries needs no block of its
  // full size, and a reader may let go of the entries it has taken (pop_front).
  std::deque<TRemoteEntry> Entries;
  // The server said it cut the listing short: the line that says so ("226-Output truncated to
  // 10000 matches"); empty for a complete listing. Nothing of a cut directory can be trusted.
  std::string Truncated;
  // Directories (as their Sections header, "" for the listed one) in which the listing left
  // out files it could not give a time for; such a file is not in Entries.
  std::vector<std::string> UntimedDirs;
};

}  // namespace quillmar
