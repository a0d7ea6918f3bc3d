// The guard of unreviewed runs: it stops when a side loses more than the share and more than the
// number of files the limits allow, or every file it has.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sync/deletion_guard.h"
#include "sync/file_list.h"
#include "sync/file_node.h"

namespace quillmar::testing {
namespace {

// `files` entries on the server, the first `deletions` of them proposed for deletion; as many
// local-only uploads beside them as `uploads`.
std::unique_ptr<TFileList> RemoteSite(int files, int deletions, int uploads = 0) {
  auto list = std::make_unique<TFileList>();
  for (int i = 0; i < files; ++i) {
    auto node = std::make_unique<TFileNode>();
    node->Name = "r" + std::to_string(i);
    node->RemoteDate = 45000;
    node->RemoteSize = 10;
    node->Action = i < deletions ? faDelRemote : faNoAction;
    list->Append(std::move(node));
  }
  for (int i = 0; i < uploads; ++i) {
    auto node = std::make_unique<TFileNode>();
    node->Name = "l" + std::to_string(i);
    node->LocalDate = 45000;
    node->Action = faPump;
    list->Append(std::move(node));
  }
  return list;
}

TEST(DeletionGuardTest, StopsOnlyBeyondBothLimits) {
  const struct {
    int Files, Deletions;
    TDeleteLimits Limits;
    bool Stopped;
  } kCases[] = {
      {20, 20, {}, true},    // an empty local root: the whole site
      {100, 5, {}, false},   // a few deletions pass
      {20, 11, {}, true},    // 55 % and 11 files
      {20, 10, {}, false},   // 10 files are not more than 10
      {100, 50, {}, false},  // 50 % is not more than half
      {100, 51, {}, true},   // 51 % and 51 files
      {12, 11, {50, 11}, false},
      {30, 11, {0, 10}, true},  // a stricter share from the INI file
      {0, 0, {}, false},
      // Every file of a side goes: stopped whatever the limits allow.
      {10, 10, {}, true},
      {1, 1, {}, true},
      {5, 5, {100, 1000}, true},
      {6, 5, {100, 1000}, false},
  };
  for (const auto& c : kCases) {
    const TDeletionCheck check =
        CheckDeletions(*RemoteSite(c.Files, c.Deletions), faNoAction, c.Limits);
    EXPECT_EQ(check.Stopped(), c.Stopped) << c.Deletions << " of " << c.Files;
    EXPECT_EQ(check.Remote.Deletions, c.Deletions);
    EXPECT_EQ(check.Remote.Files, c.Files);
  }
}

TEST(DeletionGuardTest, CountsOnlyTheDeletionsTheRunWouldCarryOut) {
  const auto site = RemoteSite(20, 20, 3);
  const TFileList& list = *site;
  EXPECT_TRUE(CheckDeletions(list, faNoAction, {}).Stopped());
  EXPECT_FALSE(CheckDeletions(list, faPump, {}).Stopped()) << "--only pump deletes nothing";
  EXPECT_EQ(CheckDeletions(list, faNoAction, {}).Message(),
            "Der automatische Lauf wurde angehalten: er w\u00FCrde 20 von 20 Dateien auf dem "
            "Server l\u00F6schen. Es wurde nichts ausgef\u00FChrt.");
  EXPECT_EQ(CheckDeletions(*RemoteSite(100, 5), faNoAction, {}).Message(), "");
}

}  // namespace
}  // namespace quillmar::testing
