/*
 * Turns file-list sums and run counters into the German texts of the statistics and progress
 * boxes. Every sum goes through SaturatingAdd, so huge listed sizes stop at the 64-bit limits.
 * ComputeStatistics counts and weighs the list per action. ComputeProgress derives percents, speed
 * and remaining time from TRunCounters. ClearedStatistics and IdleProgress give the empty "---"
 * states.
 */
#include "sync/statistics.h"

#include <algorithm>
#include <clocale>
#include <limits>

#include "util/strings.h"

namespace quillmar {
namespace {

constexpr const char* kNoValue = "---";

int Percent(std::int64_t part, std::int64_t whole) {
  // A whole of 0 or less gives 0 instead of dividing by zero; the clamp keeps a part above the
  // whole at 100.
  if (whole <= 0)
    return 0;
  // In 128 bits: part * 100 leaves the 64-bit range for sizes above 92 PB.
  const __int128 p = static_cast<__int128>(part) * 100 / whole;
  return static_cast<int>(std::clamp<__int128>(p, 0, 100));
}

}  // namespace

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum))
    return sum;
  // Overflow needs both operands of one sign, so b's sign tells which limit was passed: max + 1
  // gives max, min + (-1) gives min.
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

std::string GroupDigits(std::int64_t value, std::string_view separator) {
  const bool negative = value < 0;
  std::string digits = std::to_string(value);
  // The sign is taken off so that it is not grouped as a digit, and put back in front at the end.
  if (negative)
    digits.erase(0, 1);
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A separator goes before each digit that starts a group of three counted from the right: for
    // "1234567" (n = 7) at i = 1 and i = 4, giving "1.234.567".
    if (i > 0 && (n - i) % 3 == 0)
      out += separator;
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::string FormatStatNumber(std::int64_t value, std::string_view separator) {
  return value == 0 ? kNoValue : GroupDigits(value, separator);
}

std::string FormatByteCount(std::int64_t value, std::string_view separator) {
  return GroupDigits(value, separator);
}

std::string FormatReadableSize(std::int64_t value) {
  if (value == 0)
    return kNoValue;
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  // Below 1024 either way the plain count is shown; only exactly 1 takes the singular.
  if (value < 1024 && value > -1024)
    return std::to_string(value) + (value == 1 ? " Byte" : " Bytes");
  // Scaling starts at KB: 1536 gives "1,5 KB"; 1048576 reaches 1024,0, and the loop moves it on to
  // "1,0 MB". The loop stops at EB.
  double scaled = static_cast<double>(value) / 1024.0;
  std::size_t unit = 0;
  // 1023,96 KB would read "1024,0 KB": the next unit takes over where the rounding reaches it.
  while ((scaled >= 1023.95 || scaled <= -1023.95) && unit + 1 < std::size(kUnits)) {
    scaled /= 1024.0;
    ++unit;
  }
  return FormatFixed(1, ",", scaled) + " " + kUnits[unit];
}

std::string LocaleThousandsSeparator() {
  const std::lconv* conv = std::localeconv();
  // The "C" locale has an empty thousands_sep, so "." is returned there.
  if (conv == nullptr || conv->thousands_sep == nullptr || *conv->thousands_sep == '\0')
    return ".";
  return conv->thousands_sep;
}

TStatisticsView ComputeStatistics(const TFileList& list, std::string_view separator, int& actions,
                                  bool done) {
  std::int64_t count[6] = {};
  std::int64_t bytes[6] = {};
  std::int64_t total = 0, local_total = 0, remote_total = 0, local_files = 0, remote_files = 0;
  for (const TFileNode* node : list.FileNodes()) {
    // An action outside the valid range counts as faNoAction, which keeps the index inside the
    // six-slot arrays.
    const int a = IsValidAction(node->Action) ? node->Action : faNoAction;
    ++total;
    // After a run, an entry that failed, was cancelled or not reached did not do its action.
    const bool counted = !done || a == faNoAction || node->ResultText == "OK";
    if (counted)
      ++count[a];
    if (counted) {
      // faSuck and faDelRemote are weighed by the remote size, every other action by the local
      // size.
      bytes[a] = SaturatingAdd(
          bytes[a], (a == faSuck || a == faDelRemote) ? node->RemoteSize : node->LocalSize);
    }
    // The side totals take every entry, whether or not its action counted.
    local_total = SaturatingAdd(local_total, node->LocalSize);
    remote_total = SaturatingAdd(remote_total, node->RemoteSize);
    if (node->HasLocal())
      ++local_files;
    if (node->HasRemote())
      ++remote_files;
  }
  TStatisticsView view;
  for (int a = 0; a < 6; ++a) {
    view.ActionCount[a] = FormatStatNumber(count[a], separator);
    view.ActionBytes[a] = FormatStatNumber(bytes[a], separator);
    view.ActionSize[a] = FormatReadableSize(bytes[a]);
    // faTimeSync and faNoAction get no byte tool-tip.
    if (a != faTimeSync && a != faNoAction) {
      view.ActionHint[a] = FormatStatNumber(bytes[a], separator) + " Bytes";
    }
  }
  view.Done = done;
  view.Files = FormatStatNumber(total, separator);
  view.FilesHint = std::string(done ? "Übertragene Bytes: " : "Zu übertragende Bytes: ") +
                   FormatStatNumber(SaturatingAdd(bytes[faPump], bytes[faSuck]), separator);
  view.FilesLocal = FormatStatNumber(local_files, separator);
  view.FilesRemote = FormatStatNumber(remote_files, separator);
  view.BytesLocal = FormatStatNumber(local_total, separator);
  view.BytesRemote = FormatStatNumber(remote_total, separator);
  view.SizeLocal = FormatReadableSize(local_total);
  view.SizeRemote = FormatReadableSize(remote_total);
  // Every counted action but faNoAction; with done, only entries whose result is "OK".
  actions = static_cast<int>(count[faPump] + count[faSuck] + count[faDelLocal] +
                             count[faDelRemote] + count[faTimeSync]);
  return view;
}

TStatisticsView ClearedStatistics(const TStatisticsView& previous) {
  // Starts from the previous view, then resets each shown value and the skipped-directory texts.
  TStatisticsView view = previous;
  view.ActionCount.fill(kNoValue);
  view.ActionBytes.fill(kNoValue);
  view.ActionSize.fill(kNoValue);
  view.SizeLocal = view.SizeRemote = kNoValue;
  view.SkippedDirs.clear();
  view.SkippedDirsHint.clear();
  view.Done = false;
  view.Files = view.FilesLocal = view.FilesRemote = kNoValue;
  view.BytesLocal = view.BytesRemote = kNoValue;
  return view;
}

TProgressView ComputeProgress(const TRunCounters& counters, std::int64_t bytes_done, TDateTime now,
                              std::string_view separator, std::string& title) {
  TProgressView view;
  // bytes_done is the current transfer's progress, added to the bytes of entries already finished.
  const std::int64_t moved = SaturatingAdd(counters.DoneBytes, bytes_done);
  view.CurrentPercent =
      counters.CurrentFileSize > 0 ? Percent(bytes_done, counters.CurrentFileSize) : 0;
  view.OverallPercent = Percent(moved, counters.TotalBytes);
  view.BytesTransferred =
      FormatByteCount(moved, separator) + "  /  " + FormatByteCount(counters.TotalBytes, separator);
  // Clamped at 0 so that a start later than now gives no negative time; TDateTime counts days,
  // hence the 86400 to get seconds.
  const TDateTime elapsed = std::max(0.0, now - counters.RunStart);
  view.TimeElapsed = FormatDateTime("HH:NN:SS", elapsed);
  const double speed = elapsed > 0 ? static_cast<double>(moved) / 1024.0 / (elapsed * 86400.0) : 0;
  view.Speed = FormatFixed(1, ",", speed) + " KByte/s";

  // A run without transfers (deletions, time stamps) moves by files.
  const bool by_bytes = counters.TotalBytes > 0;
  // Without bytes to move, the overall percent comes from finished entries over all entries.
  if (!by_bytes)
    view.OverallPercent = Percent(counters.DoneFiles, counters.TotalFiles);
  view.Files = GroupDigits(counters.DoneFiles, separator) + " / " +
               GroupDigits(counters.TotalFiles, separator);
  // The share of the run done, by bytes or else by files; it is 0 when there is neither.
  const double fraction =
      by_bytes ? static_cast<double>(moved) / static_cast<double>(counters.TotalBytes)
      : counters.TotalFiles > 0
          ? static_cast<double>(counters.DoneFiles) / static_cast<double>(counters.TotalFiles)
          : 0.0;
  title = std::to_string(view.OverallPercent) + " % Quillmar";
  view.Remaining = kNoValue;
  // Remaining time scales elapsed by what is left: 25 of 100 MB after 10 s gives 10 × 0.75 / 0.25
  // = 30 s. It stays "---" before kRemainingAfterSeconds or while nothing has moved.
  if (fraction >= 1.0)
    view.Remaining = FormatDateTime("HH:NN:SS", 0.0);
  else if (fraction > 0.0 && elapsed * 86400.0 >= kRemainingAfterSeconds)
    view.Remaining = FormatDateTime("HH:NN:SS", elapsed * (1.0 - fraction) / fraction);
  return view;
}

TProgressView IdleProgress() {
  // Only the texts are set; the percent fields keep the values TProgressView starts with.
  TProgressView view;
  view.BytesTransferred = view.TimeElapsed = view.Speed = kNoValue;
  view.Files = view.Remaining = kNoValue;
  return view;
}

}  // namespace quillmar
