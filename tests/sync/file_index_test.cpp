#include "sync/file_index.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sync/file_node_builder.h"

namespace quillmar {
namespace {

using testing::MakeNode;

// The index must give what FindNode gives, for every way of writing a path.
TEST(FileIndex, FindsWhatFindNodeFinds) {
  TFileList list;
  for (const auto& [dir, name] : std::initializer_list<std::pair<const char*, const char*>>{
           {"", "index.html"},
           {"", "INDEX.HTML"},
           {"img/", "Logo.png"},
           {"img/sub/", "logo.png"},
           {"Img/", "logo.PNG"},
           {"", "\xC3\x84pfel.txt"}}) {  // Äpfel.txt
    list.Append(MakeNode({.RelDir = dir, .Name = name}));
  }
  const TFileIndex index(list);
  const std::pair<const char*, const char*> queries[] = {
      {"", "index.html"},  {"", "Index.Html"},       {"IMG/", "LOGO.PNG"},
      {"img", "logo.png"}, {"img\\sub", "LOGO.png"}, {"img/sub/", "other.png"},
      {"", "img/"},        {"", "\xC3\xA4pfel.txt"}, {"", "apfel.txt"}};
  for (const auto& [dir, name] : queries) {
    SCOPED_TRACE(std::string(dir) + "|" + name);
    EXPECT_EQ(index.Find(dir, name), list.FindNode(dir, name));
  }
}

TEST(FileIndex, RemovedNodesMakeWayForTheNextInListOrder) {
  TFileList list;
  TFileNode* first = list.Append(MakeNode({.Name = "a.txt"}));
  TFileNode* second = list.Append(MakeNode({.Name = "A.TXT"}));
  TFileIndex index(list);
  EXPECT_EQ(index.Find("", "a.Txt"), first);
  index.Remove(first);
  EXPECT_EQ(index.Find("", "a.txt"), second);
  index.Remove(second);
  EXPECT_EQ(index.Find("", "a.txt"), nullptr);
  EXPECT_TRUE(index.IsEmpty());
}

// The set is exact (letter case, directory) and keyed by the listed name, and it finds every
// node also after growing from nothing and after a Reserve.
TEST(ListedPaths, FindsEachNodeByDirectoryAndListedName) {
  TFileList list;
  TListedPaths paths;
  std::vector<TFileNode*> nodes;
  for (int i = 0; i < 5000; ++i) {
    auto node = std::make_unique<TFileNode>();
    node->RelDir = i % 3 == 0 ? "" : "d" + std::to_string(i % 7) + "/";
    node->Name = "f" + std::to_string(i) + ".txt";
    // A local spelling matched by a listed one in another case.
    node->SetRemoteName(i % 5 == 0 ? "F" + std::to_string(i) + ".TXT" : node->Name);
    nodes.push_back(list.Append(std::move(node)));
    if (i == 2000)
      paths.Reserve(3000);
  }
  for (TFileNode* node : nodes)
    paths.Add(node);
  for (TFileNode* node : nodes) {
    ASSERT_EQ(paths.Find(node->RelDir, node->RemoteName()), node) << node->RemoteName();
    if (node->RemoteName() != node->Name) {
      ASSERT_EQ(paths.Find(node->RelDir, node->Name), nullptr) << node->Name;
    }
  }
  EXPECT_EQ(paths.Find("", "f1.txt"), nullptr);  // listed in d1/
  EXPECT_EQ(paths.Find("d1/", "f1.txt"), nodes[1]);
  paths.Clear();
  EXPECT_EQ(paths.Find("d1/", "f1.txt"), nullptr);
}

}  // namespace
}  // namespace quillmar
