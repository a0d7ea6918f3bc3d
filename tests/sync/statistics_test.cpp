/*
 * Turns a file list into a TStatisticsView of display strings, with per-action counts, bytes,
 * readable sizes and hints plus totals for each side. It also turns TRunCounters, the bytes done
 * of the current file and a clock time into a TProgressView with percentages, labels and a window
 * title. ClearedStatistics blanks the figures but keeps the hints, and IdleProgress gives the view
 * shown between runs. The tests pass "." as the digit separator, and a count of zero shows as
 * "---". Sums go through SaturatingAdd, so sizes near the 64-bit limit clamp instead of wrapping.
 */
#include "sync/statistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "sync/file_node_builder.h"

namespace quillmar {
namespace {

using testing::At;
using testing::MakeNode;
using testing::TNodeData;

TEST(Statistics, EmptyListShowsDashesEverywhere) {
  TFileList list;
  // Starting at -1 shows that the out-parameter is overwritten with the count, not added to.
  int actions = -1;
  const TStatisticsView view = ComputeStatistics(list, ".", actions);
  EXPECT_EQ(actions, 0);
  // Six action slots are checked, and with no entries each one is a dash.
  for (int a = 0; a < 6; ++a) {
    EXPECT_EQ(view.ActionCount[a], "---");
    EXPECT_EQ(view.ActionBytes[a], "---");
  }
  EXPECT_EQ(view.Files, "---");
  EXPECT_EQ(view.FilesHint, "Zu übertragende Bytes: ---");
  EXPECT_EQ(view.BytesLocal, "---");
}

TEST(Statistics, CountsPerActionWithTheSideTheActionMoves) {
  TFileList list;
  list.Append(
      MakeNode({.Name = "up", .LocalSize = 1000, .LocalDate = At(10, 0, 0), .Action = faPump}));
  list.Append(MakeNode({.Name = "down",
                        .LocalSize = 5,
                        .RemoteSize = 2000,
                        .LocalDate = At(9, 0, 0),
                        .RemoteDate = At(11, 0, 0),
                        .Action = faSuck}));
  list.Append(MakeNode({.Name = "same",
                        .LocalSize = 7,
                        .RemoteSize = 7,
                        .LocalDate = At(9, 0, 0),
                        .RemoteDate = At(9, 0, 0)}));
  // Only on the server: counts as remote, not as local; a remote deletion counts remote bytes.
  list.Append(MakeNode(
      {.Name = "gone", .RemoteSize = 300, .RemoteDate = At(8, 0, 0), .Action = faDelRemote}));
  // A local deletion and a time sync count the local size.
  list.Append(MakeNode({.Name = "old",
                        .LocalSize = 40,
                        .RemoteSize = 1,
                        .LocalDate = At(8, 0, 0),
                        .RemoteDate = At(8, 0, 0),
                        .Action = faDelLocal}));
  list.Append(MakeNode({.Name = "ts",
                        .LocalSize = 2,
                        .RemoteSize = 9,
                        .LocalDate = At(8, 0, 0),
                        .RemoteDate = At(8, 0, 0),
                        .Action = faTimeSync}));
  int actions = 0;
  const TStatisticsView view = ComputeStatistics(list, ".", actions);
  // Five of the six entries have an action other than faNoAction: up, down, gone, old and ts.
  EXPECT_EQ(actions, 5);
  EXPECT_EQ(view.Files, "6");
  EXPECT_EQ(view.ActionCount[faPump], "1");
  EXPECT_EQ(view.ActionBytes[faPump], "1.000");
  EXPECT_EQ(view.ActionHint[faPump], "1.000 Bytes");
  // A download counts the remote size, so this is 2000 and not the local 5.
  EXPECT_EQ(view.ActionBytes[faSuck], "2.000");
  EXPECT_EQ(view.ActionBytes[faDelRemote], "300");
  EXPECT_EQ(view.ActionBytes[faDelLocal], "40");
  EXPECT_EQ(view.ActionBytes[faTimeSync], "2");
  // A time sync moves no bytes, so it gets no byte hint even though its local size is counted.
  EXPECT_EQ(view.ActionHint[faTimeSync], "");
  EXPECT_EQ(view.ActionCount[faNoAction], "1");
  EXPECT_EQ(view.ActionBytes[faNoAction], "7");
  // Only transfers count toward the transfer total: pump 1000 plus suck 2000. Both deletions and
  // the time sync are left out.
  EXPECT_EQ(view.FilesHint, "Zu übertragende Bytes: 3.000");
  EXPECT_EQ(view.FilesLocal, "5");
  EXPECT_EQ(view.FilesRemote, "5");
  // Sums every local size: 1000 + 5 + 7 + 40 + 2 = 1054. The entry that exists only remotely adds
  // nothing.
  EXPECT_EQ(view.BytesLocal, "1.054");
  // Sums every remote size: 2000 + 7 + 300 + 1 + 9 = 2317. The pump entry has no remote side.
  EXPECT_EQ(view.BytesRemote, "2.317");

  // Clearing dashes the counts and sizes but keeps the hint texts, as the next two checks show.
  const TStatisticsView cleared = ClearedStatistics(view);
  EXPECT_EQ(cleared.ActionCount[faPump], "---");
  EXPECT_EQ(cleared.BytesRemote, "---");
  EXPECT_EQ(cleared.ActionHint[faPump], "1.000 Bytes");
  EXPECT_EQ(cleared.FilesHint, "Zu übertragende Bytes: 3.000");
}

TEST(Statistics, NumberFormats) {
  // A separator goes in after every third digit from the right. 3221225472 checks a value beyond
  // the 32-bit range.
  EXPECT_EQ(GroupDigits(1234567, "."), "1.234.567");
  EXPECT_EQ(GroupDigits(999, "."), "999");
  EXPECT_EQ(GroupDigits(1000, "."), "1.000");
  EXPECT_EQ(GroupDigits(3221225472, "."), "3.221.225.472");
  // Zero reads "---" as a statistic but "0" as a byte count.
  EXPECT_EQ(FormatStatNumber(0, "."), "---");
  EXPECT_EQ(FormatByteCount(0, "."), "0");
  // The separator is a string and may be more than one byte long.
  EXPECT_EQ(FormatByteCount(12345, "\u202F"), "12\u202F345");
}

TEST(Progress, BarsLabelsAndTitle) {
  TRunCounters counters;
  counters.TotalBytes = 100'000'000;
  counters.DoneBytes = 20'000'000;
  counters.CurrentFileSize = 50'000'000;
  counters.RunStart = At(10, 0, 0);
  std::string title;
  TProgressView view = ComputeProgress(counters, 30'000'000, At(11, 2, 3), ".", title);
  // The current file is at 30,000,000 of 50,000,000 = 60 %. Overall is (20,000,000 done +
  // 30,000,000 current) of 100,000,000 = 50 %, and the title repeats that figure.
  EXPECT_EQ(view.CurrentPercent, 60);
  EXPECT_EQ(view.OverallPercent, 50);
  EXPECT_EQ(title, "50 % Quillmar");
  EXPECT_EQ(view.BytesTransferred, "50.000.000  /  100.000.000");
  // The time from 10:00:00 to 11:02:03 prints as hours, minutes and seconds.
  EXPECT_EQ(view.TimeElapsed, "01:02:03");

  counters = {
      .TotalBytes = 4 << 20, .DoneBytes = 0, .CurrentFileSize = 0, .RunStart = At(10, 0, 0)};
  // 1 MiB in 8 seconds is 131072 bytes/s, which is 128 KByte/s with a decimal comma. A current
  // file size of 0 gives 0 % rather than a division by zero. Overall is 1 MiB of 4 MiB = 25 %.
  view = ComputeProgress(counters, 1 << 20, At(10, 0, 8), ".", title);
  EXPECT_EQ(view.Speed, "128,0 KByte/s");
  EXPECT_EQ(view.CurrentPercent, 0);
  EXPECT_EQ(view.OverallPercent, 25);
}

TEST(Progress, PercentagesAreClampedAndTimeNeverNegative) {
  TRunCounters counters{
      .TotalBytes = 10, .DoneBytes = 10, .CurrentFileSize = 5, .RunStart = At(10, 0, 0)};
  std::string title;
  // A file that grew since the comparison reports more bytes than expected.
  const TProgressView view = ComputeProgress(counters, 50, At(9, 59, 0), ".", title);
  EXPECT_EQ(view.CurrentPercent, 100);
  EXPECT_EQ(view.OverallPercent, 100);
  EXPECT_EQ(title, "100 % Quillmar");
  EXPECT_EQ(view.TimeElapsed, "00:00:00");
  EXPECT_EQ(view.Speed, "0,0 KByte/s");
  // Between runs the speed shows a dash and the bar shows 0.
  const TProgressView idle = IdleProgress();
  EXPECT_EQ(idle.Speed, "---");
  EXPECT_EQ(idle.OverallPercent, 0);
}

// Listings can name sizes up to the 64-bit limit; sums and percentages stay at the limit
// instead of overflowing.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// kMax written with "." grouping, as every sum in the next test should read once it saturates.
constexpr const char* kMaxText = "9.223.372.036.854.775.807";

// Two pumps of kMax each would wrap to a negative number. Here the pump bytes, the transfer total
// and the local total all stay at kMax. The remote-only download fills the remote total.
TEST(Statistics, SizesNearTheLimitSaturateTheSums) {
  TFileList list;
  list.Append(
      MakeNode({.Name = "a", .LocalSize = kMax, .LocalDate = At(9, 0, 0), .Action = faPump}));
  list.Append(
      MakeNode({.Name = "b", .LocalSize = kMax, .LocalDate = At(9, 0, 0), .Action = faPump}));
  list.Append(MakeNode({.Name = "c",
                        .RemoteSize = kMax,
                        .RemoteDate = At(9, 0, 0),
                        .HasTime = true,
                        .Action = faSuck}));
  int actions = 0;
  const TStatisticsView view = ComputeStatistics(list, ".", actions);
  EXPECT_EQ(actions, 3);
  EXPECT_EQ(view.ActionBytes[faPump], kMaxText);
  EXPECT_EQ(view.ActionHint[faPump], std::string(kMaxText) + " Bytes");
  EXPECT_EQ(view.ActionBytes[faSuck], kMaxText);
  EXPECT_EQ(view.FilesHint, std::string("Zu übertragende Bytes: ") + kMaxText);
  EXPECT_EQ(view.BytesLocal, kMaxText);
  EXPECT_EQ(view.BytesRemote, kMaxText);
}

TEST(Progress, SizesNearTheLimitGiveWholePercentages) {
  TRunCounters counters{.TotalBytes = kMax,
                        .DoneBytes = kMax / 2 + 1,
                        .CurrentFileSize = kMax,
                        .RunStart = At(10, 0, 0)};
  std::string title;
  // kMax/4+1 of kMax still gives a whole 25 %, and (kMax/2+1) + (kMax/4+1) gives 75 %. Multiplying
  // such sizes by 100 before dividing would overflow.
  TProgressView view = ComputeProgress(counters, kMax / 4 + 1, At(10, 0, 8), ".", title);
  EXPECT_EQ(view.CurrentPercent, 25);
  EXPECT_EQ(view.OverallPercent, 75);
  EXPECT_EQ(title, "75 % Quillmar");
  // kMax/2+1 done plus kMax current saturates at kMax, which is exactly the total: 100 %.
  view = ComputeProgress(counters, kMax, At(10, 0, 8), ".", title);
  EXPECT_EQ(view.OverallPercent, 100);
  EXPECT_EQ(view.BytesTransferred, std::string(kMaxText) + "  /  " + kMaxText);
  EXPECT_EQ(SaturatingAdd(kMax, 1), kMax);
  // The sum clamps at the bottom as well: -kMax - 5 falls below the minimum, which is -kMax - 1.
  EXPECT_EQ(SaturatingAdd(-kMax, -5), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(SaturatingAdd(kMax, -1), kMax - 1);
}

TEST(Statistics, SizesReadInUnitsWithTheExactBytesBeside) {
  // Sizes under 1024 are in whole bytes, with the singular for 1. From 1024 up, a binary unit with
  // one decimal and a comma is used. 1024*1024-1 rounds up to 1024,0 KB and so moves on to the
  // next unit. 336592896 is exactly 321 MiB.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "---"},
      {1, "1 Byte"},
      {1023, "1023 Bytes"},
      {1024, "1,0 KB"},
      {1536, "1,5 KB"},
      {1024 * 1024 - 1, "1,0 MB"},  // not "1024,0 KB"
      {336592896, "321,0 MB"},
      {5LL * 1024 * 1024 * 1024 * 1024, "5,0 TB"},
      {kMax, "8,0 EB"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(FormatReadableSize(bytes), text) << bytes;

  TFileList list;
  list.Append(MakeNode({.Name = "a", .LocalSize = 336592896, .LocalDate = 1, .Action = faPump}));
  int actions = 0;
  const TStatisticsView view = ComputeStatistics(list, ".", actions);
  // The readable size and the exact grouped bytes sit side by side for the same action.
  EXPECT_EQ(view.ActionSize[faPump], "321,0 MB");
  EXPECT_EQ(view.ActionBytes[faPump], "336.592.896");
  EXPECT_EQ(view.SizeLocal, "321,0 MB");
  // No entry has a remote size, so the remote size is a dash.
  EXPECT_EQ(view.SizeRemote, "---");
}

// After a run the counts are of what was done: failed, cancelled and unreached entries drop out.
TEST(Statistics, AfterARunOnlyWhatWasDoneCounts) {
  TFileList list;
  list.Append(MakeNode({.Name = "ok", .LocalSize = 10, .Action = faPump, .ResultText = "OK"}));
  list.Append(MakeNode({.Name = "err", .LocalSize = 20, .Action = faPump, .ResultText = "550"}));
  list.Append(
      MakeNode({.Name = "cut", .RemoteSize = 30, .Action = faSuck, .ResultText = "Abgebrochen"}));
  list.Append(MakeNode({.Name = "later", .RemoteSize = 40, .Action = faDelRemote}));
  list.Append(MakeNode({.Name = "same", .LocalSize = 5, .RemoteSize = 5}));
  int actions = 0;
  const TStatisticsView planned = ComputeStatistics(list, ".", actions);
  EXPECT_EQ(actions, 4);
  EXPECT_EQ(planned.ActionCount[faPump], "2");
  // The final true switches to counting results. "OK" counts. The 550 error, the cancelled
  // download and "later", which has no result, drop out. This leaves one action.
  const TStatisticsView done = ComputeStatistics(list, ".", actions, true);
  EXPECT_TRUE(done.Done);
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(done.ActionCount[faPump], "1");
  EXPECT_EQ(done.ActionBytes[faPump], "10");
  EXPECT_EQ(done.ActionCount[faSuck], "---");
  EXPECT_EQ(done.ActionCount[faDelRemote], "---");
  // Entries with no action and the file total are unchanged by the switch.
  EXPECT_EQ(done.ActionCount[faNoAction], "1");
  EXPECT_EQ(done.Files, "5");
  // After a run the hint label changes and counts only the 10 bytes moved.
  EXPECT_EQ(done.FilesHint, "Übertragene Bytes: 10");
}

// A run that only deletes moves no bytes: its bar follows the files; the remaining time shows
// once the run has gone on a few seconds.
TEST(Progress, FilesDoneOfFilesToDoAndRemainingTime) {
  TRunCounters counters;
  counters.TotalFiles = 4;
  counters.DoneFiles = 1;
  counters.RunStart = At(10, 0, 0);
  std::string title;
  TProgressView view = ComputeProgress(counters, 0, At(10, 0, 2), ".", title);
  // With no bytes to move, the bar is files done over files to do: 1 of 4 = 25 %.
  EXPECT_EQ(view.OverallPercent, 25);
  EXPECT_EQ(view.Files, "1 / 4");
  // At 2 seconds no estimate shows yet. At 5 and 10 seconds one does.
  EXPECT_EQ(view.Remaining, "---");
  view = ComputeProgress(counters, 0, At(10, 0, 10), ".", title);
  // One file in 10 seconds with three left gives 30 seconds.
  EXPECT_EQ(view.Remaining, "00:00:30");
  counters.DoneFiles = 4;
  view = ComputeProgress(counters, 0, At(10, 0, 12), ".", title);
  EXPECT_EQ(view.OverallPercent, 100);
  EXPECT_EQ(view.Remaining, "00:00:00");

  // With bytes to move, the bytes decide.
  counters = {
      .TotalBytes = 1000, .DoneBytes = 200, .CurrentFileSize = 500, .RunStart = At(10, 0, 0)};
  counters.TotalFiles = 2;
  counters.DoneFiles = 1;
  view = ComputeProgress(counters, 50, At(10, 0, 5), ".", title);
  // Bytes decide over files: (200 + 50) of 1000 = 25 %, although the files stand at 1 of 2.
  EXPECT_EQ(view.OverallPercent, 25);
  EXPECT_EQ(view.Files, "1 / 2");
  // 250 bytes in 5 seconds is 50 bytes/s, so the 750 left take 15 seconds.
  EXPECT_EQ(view.Remaining, "00:00:15");
  EXPECT_EQ(IdleProgress().Files, "---");
}

}  // namespace
}  // namespace quillmar
