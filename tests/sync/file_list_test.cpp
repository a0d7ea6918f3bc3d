/*
 * Tests the sync file list and its nodes. It covers node defaults, when each side counts as
 * existing, the remote-name store and the action tables. It also covers comparison under each sort
 * key, sorting, reversal, clearing and lookup by directory and name. Nodes are built from
 * TNodeData tables through MakeNode and appended to a TFileList. They are read back in list order
 * through Paths, so most expectations are one space-separated string of relative paths. Sorting
 * tests set SortKey and SortDescending before each Sort call.
 */
#include "sync/file_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sync/file_node.h"
#include "sync/file_node_builder.h"

namespace quillmar {
namespace {

using testing::At;
using testing::MakeNode;
using testing::TNodeData;

// Joins RelDir and Name of each node in list order. A root entry has an empty RelDir and so reads
// as its bare name, as in "k m z A/b". An empty list gives an empty string.
std::string Paths(const TFileList& list) {
  std::string out;
  for (TFileNode* node : list.FileNodes()) {
    // The space goes only before the second and later paths, so the string neither starts nor ends
    // with one.
    if (!out.empty())
      out += ' ';
    out += node->RelDir + node->Name;
  }
  return out;
}

// Pins the defaults the other tests build on: zero dates mean neither side exists, and null Next
// and Prev mean a fresh node is linked into nothing.
TEST(FileNodeTest, NewNodeIsEmpty) {
  TFileNode node;
  EXPECT_TRUE(node.Name.empty());
  EXPECT_TRUE(node.RemoteName().empty());
  EXPECT_TRUE(node.RelDir.empty());
  EXPECT_TRUE(node.ResultText.empty());
  EXPECT_EQ(node.LocalSize, 0);
  EXPECT_EQ(node.RemoteSize, 0);
  EXPECT_EQ(node.LocalDate, 0.0);
  EXPECT_EQ(node.RemoteDate, 0.0);
  EXPECT_FALSE(node.HasTime);
  EXPECT_EQ(node.Action, faNoAction);
  EXPECT_EQ(node.Next, nullptr);
  EXPECT_EQ(node.Prev, nullptr);
}

// A side exists by its date alone. A zero or negative date with size 100 counts as absent, while a
// tiny positive date with size 0 counts as present. Each node fills one side only, so the other
// side must read as absent.
TEST(FileNodeTest, SidesExistByTheirDateAlone) {
  struct Case {
    TDateTime date;
    std::int64_t size;
    bool exists;
  };
  const Case cases[] = {{0.0, 100, false}, {-1.5, 100, false}, {1e-9, 0, true}, {45000.5, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    TFileNode local;
    local.LocalDate = c.date;
    local.LocalSize = c.size;
    local.Name = "x";
    EXPECT_EQ(local.HasLocal(), c.exists);
    EXPECT_FALSE(local.HasRemote());
    TFileNode remote;
    remote.RemoteDate = c.date;
    remote.RemoteSize = c.size;
    remote.SetRemoteName("x");
    EXPECT_EQ(remote.HasRemote(), c.exists);
    EXPECT_FALSE(remote.HasLocal());
  }
}

// Only a listed name that differs from Name is stored apart; every way of setting it must read
// back as set, also after a change, and a freed node's name must not reach a later node.
TEST(FileNodeTest, RemoteNameReadsBackAsListed) {
  // The sequence goes plain, other case, plain again, empty, mixed case, empty. A name apart from
  // Name must therefore be stored, dropped and stored again, and every read must equal what was
  // last set.
  const char* const sequence[] = {"page.html", "PAGE.HTML", "page.html", "", "Page.Html", ""};
  TFileNode node;
  node.Name = "page.html";
  for (const char* listed : sequence) {
    SCOPED_TRACE(listed);
    node.SetRemoteName(listed);
    EXPECT_EQ(node.RemoteName(), listed);
  }
  // A copy of the name stays valid while the node keeps it.
  node.SetRemoteName("INDEX.HTM");
  // held binds to the string RemoteName returns. A thousand other nodes, each with a name of its
  // own, are made and freed before held is read again.
  const std::string& held = node.RemoteName();
  for (int i = 0; i < 1000; ++i) {
    TFileNode other;
    other.Name = "a";
    other.SetRemoteName("b" + std::to_string(i));
  }
  EXPECT_EQ(held, "INDEX.HTM");

  // Each pass frees a node that stored a name apart from its Name, then makes a node with the same
  // Name. The new node must start with an empty remote name and read back a name equal to its Name
  // once set.
  for (int i = 0; i < 100; ++i) {
    auto gone = std::make_unique<TFileNode>();
    gone->Name = "x";
    gone->SetRemoteName("X");
    gone.reset();
    const auto fresh = std::make_unique<TFileNode>();
    fresh->Name = "x";
    ASSERT_EQ(fresh->RemoteName(), "");
    fresh->SetRemoteName("x");
    ASSERT_EQ(fresh->RemoteName(), "x");
  }
}

TEST(FileNodeTest, ActionTable) {
  EXPECT_EQ(ActionNames[faNoAction], "\xC2\xB7");
  EXPECT_EQ(ActionNames[faPump], "Pumpen");
  EXPECT_EQ(ActionNames[faSuck], "Saugen");
  EXPECT_EQ(ActionNames[faDelLocal], "L\xC3\xB6schen Lokal");
  EXPECT_EQ(ActionNames[faDelRemote], "L\xC3\xB6schen Remote");
  EXPECT_EQ(ActionNames[faTimeSync], "Zeitsync");
  // needs_ftp is read by action code from 0 up, so its entries follow the order of the
  // enumeration's codes.
  const bool needs_ftp[] = {false, true, true, false, true, false};
  for (int i = 0; i < kActionCount; ++i)
    EXPECT_EQ(ActionNeedsFtp[i], needs_ftp[i]) << i;
  // Pins the action enumeration's storage to one byte.
  EXPECT_EQ(sizeof(TFileAction), 1u);
}

TEST(FileListTest, CompareByEveryKey) {
  struct Case {
    // An int, not TFileSortKey, so that values outside the named keys, such as 7 and 255, can
    // reach Compare.
    int key;
    TNodeData a;
    TNodeData b;
    int expected;  // sign of Compare(a, b) ascending
    // Equal by the key: the paths decide, in the same order both ways.
    bool tie = false;
  };
  // "img/" and "IMG/" are equal without case, so the names decide: "b.gif" after "A.gif" gives 1.
  // The root entry "z" sorts before "a/a" because the directory is compared before the name.
  // 705,032,704 is 5,000,000,000 minus 2^32, so a 32-bit comparison would call the two sizes equal
  // instead of giving 1. When key and path are both equal, as with equal local dates and different
  // remote dates, the result is 0.
  const Case cases[] = {
      // Path: directory first, then name, both case-insensitive.
      {skPath, {.RelDir = "a/", .Name = "z"}, {.RelDir = "b/", .Name = "a"}, -1},
      {skPath, {.RelDir = "img/", .Name = "b.gif"}, {.RelDir = "IMG/", .Name = "A.gif"}, 1},
      {skPath,
       {.RelDir = "IMG/", .Name = "Index.HTML"},
       {.RelDir = "img/", .Name = "index.html"},
       0},
      {skPath, {.RelDir = "", .Name = "z"}, {.RelDir = "a/", .Name = "a"}, -1},
      {skPath, {.Name = "\xC3\x84rger"}, {.Name = "\xC3\xA4rger"}, 0},
      {skPath, {.Name = "Apfel"}, {.Name = "\xC3\x84pfel"}, -1},
      {skPath, {.Name = "\xC3\x84pfel"}, {.Name = "Birne"}, -1},
      // Action: the code first, equal codes in path order.
      {skAction, {.Name = "z", .Action = faNoAction}, {.Name = "a", .Action = faPump}, -1},
      {skAction, {.Name = "a", .Action = faTimeSync}, {.Name = "z", .Action = faDelRemote}, 1},
      {skAction, {.Name = "a", .Action = faPump}, {.Name = "b", .Action = faPump}, -1, true},
      {skAction,
       {.RelDir = "x/", .Name = "a", .Action = faPump},
       {.Name = "b", .Action = faPump},
       1,
       true},
      {skLocalSize, {.Name = "b", .LocalSize = 3}, {.Name = "a", .LocalSize = 3}, 1, true},
      {skAction, {.Name = "A", .Action = faSuck}, {.Name = "a", .Action = faSuck}, 0},
      // Numbers.
      {skLocalDate, {.LocalDate = At(10, 0, 0)}, {.LocalDate = At(10, 0, 1)}, -1},
      {skLocalDate, {.LocalDate = 2.5, .RemoteDate = 1}, {.LocalDate = 2.5}, 0},
      {skRemoteDate, {.RemoteDate = 3.0}, {.LocalDate = 9, .RemoteDate = 2.0}, 1},
      {skLocalSize, {.LocalSize = 5'000'000'000}, {.LocalSize = 705'032'704}, 1},
      {skLocalSize, {.LocalSize = 7}, {.LocalSize = 7, .RemoteSize = 1}, 0},
      {skRemoteSize, {.RemoteSize = -1}, {.RemoteSize = 0}, -1},
      {skRemoteSize, {.RemoteSize = 1LL << 40}, {.RemoteSize = 1}, 1},
      // Result text, case-insensitive.
      {skResult, {.ResultText = "OK"}, {.ResultText = "ok"}, 0},
      {skResult, {.ResultText = ""}, {.ResultText = "OK"}, -1},
      {skResult, {.ResultText = "Permission denied"}, {.ResultText = "OK"}, 1},
      // Unknown keys order by path.
      {7, {.Name = "b", .Action = faNoAction}, {.Name = "a", .Action = faPump}, 1},
      {255, {.RelDir = "a/", .Name = "b"}, {.RelDir = "A/", .Name = "B"}, 0},
  };
  // Each case runs three ways. Compare(a, b) must have the expected sign and Compare(b, a) the
  // opposite. With SortDescending set, the sign flips unless the case is a tie. Only the sign
  // counts, taken as (x > 0) - (x < 0).
  for (const Case& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key) + ": " + c.a.RelDir + c.a.Name + " vs " +
                 c.b.RelDir + c.b.Name);
    TFileList list;
    auto a = MakeNode(c.a);
    auto b = MakeNode(c.b);
    list.SortKey = static_cast<TFileSortKey>(c.key);
    const int ascending = list.Compare(a.get(), b.get());
    EXPECT_EQ((ascending > 0) - (ascending < 0), c.expected);
    const int swapped = list.Compare(b.get(), a.get());
    EXPECT_EQ((swapped > 0) - (swapped < 0), -c.expected);
    // Descending flips a decisive key but not the path tie-break. Equal local sizes with names "b"
    // and "a" therefore stay at 1 both ways.
    list.SortDescending = true;
    const int descending = list.Compare(a.get(), b.get());
    EXPECT_EQ((descending > 0) - (descending < 0), c.tie ? c.expected : -c.expected);
  }
}

// The order a run handles entries in: by action code from high to low, each group by path.
TEST(FileListTest, SortByActionGroupsAndOrdersPaths) {
  const TNodeData nodes[] = {
      {.RelDir = "b/", .Name = "x", .Action = faPump}, {.Name = "m", .Action = faNoAction},
      {.RelDir = "a/", .Name = "y", .Action = faPump}, {.Name = "c", .Action = faDelRemote},
      {.RelDir = "A/", .Name = "b", .Action = faPump}, {.Name = "k", .Action = faNoAction},
      {.RelDir = "", .Name = "z", .Action = faPump},   {.Name = "d", .Action = faSuck},
  };
  TFileList list;
  for (const TNodeData& data : nodes)
    list.Append(MakeNode(data));
  list.SortKey = skAction;
  list.Sort();
  // Ascending puts the no-action entries k and m first, then the four pumps, then d and c by their
  // codes. Among the pumps the root entry z leads, and "A/b" precedes "a/y" because the
  // directories are equal without case and "b" precedes "y".
  EXPECT_EQ(Paths(list), "k m z A/b a/y b/x d c");
  list.SortDescending = true;
  list.Sort();
  // Descending reverses the groups but keeps path order inside each, so "k m" and the pumps read
  // as before.
  EXPECT_EQ(Paths(list), "c d z A/b a/y b/x k m");
  list.Reverse();
  // Reverse mirrors the current order node by node, groups included, without sorting again.
  EXPECT_EQ(Paths(list), "m k b/x a/y A/b z d c");
}

TEST(FileListTest, SortByPathAndSizeKeepsEqualKeysInPathOrder) {
  TFileList list;
  list.Append(MakeNode({.RelDir = "sub/", .Name = "b", .LocalSize = 1}));
  list.Append(MakeNode({.RelDir = "", .Name = "A", .LocalSize = 1}));
  list.Append(MakeNode({.RelDir = "SUB/", .Name = "a", .LocalSize = 2}));
  list.SortKey = skPath;
  list.Sort();
  // "A" has an empty directory and leads. "SUB/a" precedes "sub/b" because the directories are
  // equal without case and the names decide.
  EXPECT_EQ(Paths(list), "A SUB/a sub/b");
  list.SortKey = skLocalSize;
  list.Sort();
  // The two entries of size 1 come first in path order, then "SUB/a" of size 2. Descending then
  // moves "SUB/a" first but keeps the size-1 pair in path order.
  EXPECT_EQ(Paths(list), "A sub/b SUB/a");
  list.SortDescending = true;
  list.Sort();
  EXPECT_EQ(Paths(list), "SUB/a A sub/b");
}

TEST(FileListTest, ClearResetsRootsAndOrder) {
  TFileList list;
  list.LocalRoot = "/home/u/site/";
  list.RemoteRoot = "/htdocs/";
  list.SortKey = skResult;
  list.SortDescending = true;
  list.Append(MakeNode({.Name = "a"}));
  list.Append(MakeNode({.Name = "b"}));
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.Count, 0);
  EXPECT_EQ(list.Last, nullptr);
  EXPECT_TRUE(list.LocalRoot.empty());
  EXPECT_TRUE(list.RemoteRoot.empty());
  // After Clear the list sorts by skAction ascending, the same key and direction it starts with.
  EXPECT_EQ(list.SortKey, skAction);
  EXPECT_FALSE(list.SortDescending);
}

class FindNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two entries differ only in letter case ("Dup/Same" and "dup/same"). This lets the lookup
    // cases show which of two case-insensitive matches is returned.
    for (const TNodeData& data : std::vector<TNodeData>{
             {.RelDir = "", .Name = "index.html", .ResultText = "root"},
             {.RelDir = "sub/", .Name = "index.html", .ResultText = "sub"},
             {.RelDir = "sub/deep/", .Name = "a.txt", .ResultText = "deep"},
             {.RelDir = "\xC3\xA4rger/",
             .Name = "\xC3\xBC"
                     "ber.txt",
             .ResultText = "umlaut"},
             {.RelDir = "Dup/", .Name = "Same", .ResultText = "first"},
             {.RelDir = "dup/", .Name = "same", .ResultText = "second"},
         }) {
      list.Append(MakeNode(data));
    }
  }
  TFileList list;
};

TEST_F(FindNodeTest, MatchesDirectoryAndNameCaseInsensitively) {
  struct Case {
    const char* dir;
    const char* name;
    const char* found;  // ResultText of the node, or nullptr
  };
  // Separators may be slash or backslash, and the trailing one is optional. The directory and name
  // must each match whole: "deep/" does not find "sub/deep/a.txt", and "index.htm" does not find
  // "index.html". Splitting a path at another point ("su" plus "b/index.html") finds nothing. Of
  // the duplicate pair, the entry appended first is returned.
  const Case cases[] = {
      {"Sub\\", "INDEX.HTML", "sub"},
      {"sub", "index.html", "sub"},
      {"SUB/", "Index.Html", "sub"},
      {"sub\\deep", "A.TXT", "deep"},
      {"Sub\\Deep\\", "a.txt", "deep"},
      {"sub/deep/", "a.txt", "deep"},
      {"", "INDEX.html", "root"},
      {"", "a.txt", nullptr},
      {"deep/", "a.txt", nullptr},
      {"sub/", "index.htm", nullptr},
      {"sub/", "index.html.bak", nullptr},
      {"su", "b/index.html", nullptr},
      {"\xC3\x84RGER",
       "\xC3\x9C"
       "BER.TXT",
       "umlaut"},
      {"argeR/", "uber.txt", nullptr},
      {"DUP", "SAME", "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " | " + c.name);
    TFileNode* node = list.FindNode(c.dir, c.name);
    if (c.found == nullptr) {
      // The message is built only when the check fails, that is when node is not null, so it names
      // the entry found by mistake.
      EXPECT_EQ(node, nullptr) << node->ResultText;
    } else {
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->ResultText, c.found);
    }
  }
}

TEST_F(FindNodeTest, EmptyListFindsNothing) {
  // Uses a list of its own rather than the fixture's, so FindNode runs on a list with no nodes.
  TFileList empty;
  EXPECT_EQ(empty.FindNode("", "index.html"), nullptr);
}

}  // namespace
}  // namespace quillmar
