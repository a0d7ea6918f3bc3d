#pragma once

#include <cstdint>
#include <string>

#include "settings/global_settings.h"
#include "sync/file_list.h"

namespace quillmar {

// The deletions a run would carry out on one side, against the files that side holds.
struct TSideDeletions {
  std::int32_t Deletions = 0;
  std::int32_t Files = 0;
};

// What the guard of unreviewed runs finds in a list. A side stops the run when its deletions
// are more than MaxPercent of its files and more than MaxFiles, or when they would remove every
// file it holds (at least one), whatever the limits; a person who looked at the proposals is
// never stopped.
struct TDeletionCheck {
  TSideDeletions Remote;
  TSideDeletions Local;
  bool RemoteTooMany = false;
  bool LocalTooMany = false;
  bool Stopped() const { return RemoteTooMany || LocalTooMany; }
  // German, naming the counts of each side that stops the run; empty when none does.
  std::string Message() const;
};

// Counts the deletions within the scope of `only_action` (faNoAction: all).
TDeletionCheck CheckDeletions(const TFileList& list, TFileAction only_action,
                              const TDeleteLimits& limits);

}  // namespace quillmar
