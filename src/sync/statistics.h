#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sync/file_list.h"
#include "sync/host.h"
#include "util/date_time.h"

namespace quillmar {

// a + b, held at the limits of the 64-bit range instead of overflowing: sizes near them come
// from listings and must not wreck the sums.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b);

// The digits of a non-negative count with `separator` between groups of three ("1.234.567").
std::string GroupDigits(std::int64_t value, std::string_view separator);
// Counts and byte totals of the statistics box: "---" for 0.
std::string FormatStatNumber(std::int64_t value, std::string_view separator);
// The byte counts of the progress box: "0" for 0.
std::string FormatByteCount(std::int64_t value, std::string_view separator);

// A byte count in the unit that reads best, with a decimal comma: "512 Bytes", "1,5 KB",
// "321,0 MB" (units of 1024).
std::string FormatReadableSize(std::int64_t value);

// The thousands separator of the user's numeric locale; "." where the locale has none, since the
// program speaks German.
std::string LocaleThousandsSeparator();

// Counts the list per action. `actions` receives the number of entries with an action. With
// `done`, an action counts only where the run carried it out (result "OK").
TStatisticsView ComputeStatistics(const TFileList& list, std::string_view separator, int& actions,
                                  bool done = false);
// Every value "---"; the tool-tips keep their last texts.
TStatisticsView ClearedStatistics(const TStatisticsView& previous);

// The counters of a run that the progress display reads.
struct TRunCounters {
  std::int64_t TotalBytes = 0;       // bytes to transfer in this run; 0 switches progress off
  std::int64_t DoneBytes = 0;        // bytes of the entries finished so far
  std::int64_t CurrentFileSize = 0;  // size of the file in transfer
  std::int64_t CurrentBytes = 0;     // of it moved so far, as last reported
  TDateTime RunStart = 0;            // when the transfers began
  // Entries of the run with an action, and those finished (whatever their result). A run
  // without transfers shows its progress by them.
  std::int32_t TotalFiles = 0;
  std::int32_t DoneFiles = 0;
};

// The remaining time is estimated once a run has gone on this long.
inline constexpr int kRemainingAfterSeconds = 3;

// The progress box and the application title for `bytes_done` of the current transfer at `now`.
TProgressView ComputeProgress(const TRunCounters& counters, std::int64_t bytes_done, TDateTime now,
                              std::string_view separator, std::string& title);
// The idle progress box: bars at 0, labels "---".
TProgressView IdleProgress();

}  // namespace quillmar
