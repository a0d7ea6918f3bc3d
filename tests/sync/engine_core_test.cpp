// The engine's state, run logger, statistics and progress, the cancel command and the action
// commands, on a recording host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine_fixture.h"
#include "log/file_logger.h"
#include "log/multi_logger.h"
#include "sync/file_node_builder.h"

namespace quillmar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reads in binary mode so the "\r\n" endings of the protocol file are compared byte for byte.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(EngineTest, ChoosingAnotherProfileEmptiesListGridAndStatistics) {
  engine.FileList.Append(MakeNode({.Name = "a", .LocalSize = 5, .LocalDate = At(9, 0, 0)}));
  engine.UpdateStatistics();
  ASSERT_EQ(host.LastStatistics()->Files, "1");
  // The clear count is taken here because the fixture's own SetProfile may already have cleared
  // the grid; the test then checks that exactly one more clear follows.
  const int clears = host.GridClears;

  engine.SetProfile(nullptr);

  EXPECT_EQ(engine.FileList.Count, 0);
  EXPECT_EQ(engine.Profile(), nullptr);
  EXPECT_EQ(host.GridClears, clears + 1);
  EXPECT_EQ(host.LastStatistics()->Files, "---");
  EXPECT_EQ(host.LastStatistics()->ActionCount[faNoAction], "---");
  // The last command state reported after dropping the profile must be the disabled one.
  EXPECT_FALSE(host.CommandStates.back());
}

// The protocol file is filled beforehand so that both outcomes show: without FileLog it keeps the
// old line, and with FileLog it is started fresh, not appended to.
TEST_F(EngineTest, RunLoggerWritesTheLogViewAndAFreshProtocolFileWhenAsked) {
  const std::filesystem::path file = TempPath() / "FTP-Protokoll.txt";
  std::ofstream(file) << "from the last connection\r\n";

  engine.FileLog = false;
  {
    // Each logger lives in its own block, so the file is read only after that logger is gone.
    auto logger = engine.CreateRunLogger();
    EXPECT_EQ(engine.FileLogger(), nullptr);
    logger->Log(llInfo, "ohne Datei");
  }
  EXPECT_TRUE(host.HasLogLine(llInfo, "ohne Datei"));
  EXPECT_EQ(ReadText(file), "from the last connection\r\n");

  engine.FileLog = true;
  {
    auto logger = engine.CreateRunLogger();
    ASSERT_NE(engine.FileLogger(), nullptr);
    EXPECT_EQ(engine.FileLogger()->FileName(), file.string());
    logger->Log(llInfo, "mit Datei");
  }
  EXPECT_TRUE(host.HasLogLine(llInfo, "mit Datei"));
  // Per this expected text, an llInfo line in the file starts with "." and ends with "\r\n".
  EXPECT_EQ(ReadText(file), ".mit Datei\r\n");
}

TEST_F(EngineTest, UnwritableProtocolFileIsReportedInTheLogAndTheLoggerStillWorks) {
  engine.FileLog = true;
  // The trailing empty component keeps the path ending in a separator, under a directory that does
  // not exist, so the protocol file cannot be created there.
  engine.LogDirectory = (TempPath() / "missing" / "").string();
  auto logger = engine.CreateRunLogger();
  EXPECT_EQ(engine.FileLogger(), nullptr);
  EXPECT_TRUE(host.HasLogLineContaining(llError, "FTP-Protokoll.txt"));
  logger->Log(llInfo, "weiter");
  EXPECT_TRUE(host.HasLogLine(llInfo, "weiter"));
}

TEST_F(EngineTest, TransferProgressShowsNothingWithoutBytesToTransfer) {
  // With every counter at zero there are no bytes to transfer, so no progress and no title may be
  // reported.
  engine.Counters = {};
  engine.TransferProgress(500);
  EXPECT_THAT(host.Progress, IsEmpty());
  EXPECT_THAT(host.Titles, IsEmpty());
}

TEST_F(EngineTest, TransferProgressShowsBarsAndTitle) {
  engine.Counters.TotalBytes = 100'000'000;
  engine.Counters.DoneBytes = 20'000'000;
  engine.Counters.CurrentFileSize = 50'000'000;
  engine.Counters.RunStart = Now();
  // Worked numbers: the current file is at 30,000,000 of 50,000,000 bytes, which is 60 %. Overall,
  // 20,000,000 done plus 30,000,000 makes 50,000,000 of 100,000,000, which is 50 %, and the title
  // carries that 50.
  engine.TransferProgress(30'000'000);
  ASSERT_EQ(host.Progress.size(), 1u);
  EXPECT_EQ(host.Progress[0].CurrentPercent, 60);
  EXPECT_EQ(host.Progress[0].OverallPercent, 50);
  EXPECT_EQ(host.Progress[0].BytesTransferred, "50.000.000  /  100.000.000");
  EXPECT_THAT(host.Titles, ElementsAre("50 % Quillmar"));
}

TEST_F(EngineTest, ResetProgressSwitchesProgressOffAndShowsDashes) {
  engine.Counters.TotalBytes = 10;
  // TotalBytes is set above so the test can see ResetProgress zero it, not just find it zero
  // already.
  engine.ResetProgress();
  EXPECT_EQ(engine.Counters.TotalBytes, 0);
  ASSERT_EQ(host.Progress.size(), 1u);
  EXPECT_EQ(host.Progress[0].OverallPercent, 0);
  EXPECT_EQ(host.Progress[0].Speed, "---");
  EXPECT_THAT(host.CurrentFiles, ElementsAre("---"));
}

TEST_F(EngineTest, CancelLogsAndSetsTheCancelTokenOfTheConnection) {
  engine.Cancel();
  EXPECT_THAT(host.AddedLines, ElementsAre(TLogEntry{llInfo, "ABBRUCH ANGEFORDERT"}));
  EXPECT_TRUE(engine.AbortRequested);
}

// --- Action commands ---------------------------------------------------------------------

class ActionCommandsTest : public EngineTest {
 protected:
  // Actions are chosen so that each side condition of SetSelectedActions has a row that meets it
  // and a row that does not.
  ActionCommandsTest() {
    // Row 0 both sides, 1 local only, 2 remote only, 3 both with equal sizes.
    engine.FileList.Append(MakeNode({.Name = "both",
                                     .LocalSize = 10,
                                     .RemoteSize = 20,
                                     .LocalDate = At(9, 0, 0),
                                     .RemoteDate = At(8, 0, 0),
                                     .Action = faPump}));
    engine.FileList.Append(
        MakeNode({.Name = "local", .LocalSize = 3, .LocalDate = At(9, 0, 0), .Action = faPump}));
    engine.FileList.Append(
        MakeNode({.Name = "remote", .RemoteSize = 0, .RemoteDate = At(9, 0, 0), .Action = faSuck}));
    engine.FileList.Append(MakeNode({.Name = "same",
                                     .LocalSize = 7,
                                     .RemoteSize = 7,
                                     .LocalDate = At(9, 0, 0),
                                     .RemoteDate = At(9, 0, 0)}));
  }
  // Actions in list order, so a whole expected vector can be compared at once.
  std::vector<TFileAction> Actions() const {
    std::vector<TFileAction> actions;
    for (const TFileNode* node : engine.FileList.FileNodes())
      actions.push_back(node->Action);
    return actions;
  }
};

TEST_F(ActionCommandsTest, SetSelectedActionsAppliesOnlyValidChangesToTheSelectedRows) {
  struct TCase {
    const char* Name;
    std::vector<int> Rows;
    TFileAction Code;
    std::vector<TFileAction> Expected;
  };
  const TCase cases[] = {
      {"time sync needs both sides",
       {0, 1, 2},
       faTimeSync,
       {faTimeSync, faPump, faSuck, faNoAction}},
      {"pump needs the local side", {2, 3}, faPump, {faPump, faPump, faSuck, faPump}},
      {"no action always applies",
       {0, 1, 2},
       faNoAction,
       {faNoAction, faNoAction, faNoAction, faNoAction}},
      {"suck needs the remote side", {1, 3}, faSuck, {faPump, faPump, faSuck, faSuck}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int row = 0;
    // Every case starts from the same actions, so no case depends on the one before it.
    const TFileAction initial[] = {faPump, faPump, faSuck, faNoAction};
    for (TFileNode* node : engine.FileList.FileNodes())
      node->Action = initial[row++];
    host.Selection = c.Rows;
    host.RepaintedRows.clear();
    engine.SetSelectedActions(c.Code);
    EXPECT_EQ(Actions(), c.Expected);
    // All selected rows are repainted, even those whose change was refused.
    EXPECT_EQ(host.RepaintedRows, c.Rows);
  }
}

TEST_F(ActionCommandsTest, SetSelectedActionsRefitsAndRecountsAlsoWithoutSelection) {
  host.Selection.clear();
  // With no selection nothing changes, yet column 7 is still auto-sized once with margin 4 and the
  // statistics are counted again: rows 0 and 1 give the pump count of 2.
  engine.SetSelectedActions(faSuck);
  EXPECT_THAT(Actions(), ElementsAre(faPump, faPump, faSuck, faNoAction));
  ASSERT_EQ(host.AutoSizes.size(), 1u);
  EXPECT_EQ(host.AutoSizes[0].Column, 7);
  EXPECT_EQ(host.AutoSizes[0].Margin, 4);
  ASSERT_NE(host.LastStatistics(), nullptr);
  EXPECT_EQ(host.LastStatistics()->ActionCount[faPump], "2");
}

TEST_F(ActionCommandsTest, SelectByActionChangesOnlyRowsWithThatAction) {
  host.Selection = {2, 3};
  // Selecting appends the matching rows 0 and 1 after the existing selection, and deselecting suck
  // then removes only row 2.
  engine.SelectByAction(faPump, true);
  EXPECT_THAT(host.Selection, ElementsAre(2, 3, 0, 1));
  engine.SelectByAction(faSuck, false);
  EXPECT_THAT(host.Selection, ElementsAre(3, 0, 1));
}

TEST_F(ActionCommandsTest, SelectEqualSizedTakesEmptyOneSidedFilesToo) {
  host.Selection.clear();
  // Row 3 has 7 bytes on both sides. Row 1, with 3 bytes local only, is not taken.
  engine.SelectEqualSized();
  // "remote" has 0 bytes on the server and none locally.
  EXPECT_THAT(host.Selection, ElementsAre(2, 3));
}

}  // namespace
}  // namespace quillmar::testing
