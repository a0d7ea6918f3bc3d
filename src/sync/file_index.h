#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sync/file_list.h"
#include "sync/file_node.h"

namespace quillmar {

// Finds nodes of a file list by relative path in constant time. The index does not follow the
// list; Remove takes a node out of it when the node leaves the list.
//
// Two spellings of one path may both exist on Linux (Aa.txt and aa.txt), locally and on most
// servers. Matching therefore takes the exact spelling first and falls back to a match without
// regard to letter case only where neither side holds the exact spelling.
class TFileIndex {
 public:
  explicit TFileIndex(const TFileList& list);

  // The first node in list order whose RelDir and Name equal the path under the collation, as
  // TFileList::FindNode finds it. Dir may use '\' and may lack its trailing '/'.
  TFileNode* Find(std::string_view dir, std::string_view name) const;
  // The node still in the index with exactly this RelDir and Name.
  TFileNode* FindExact(std::string_view dir, std::string_view name) const;
  // Whether the list held a node of exactly this spelling when the index was built, also when
  // it has been removed since.
  bool HadExact(std::string_view dir, std::string_view name) const;
  void Remove(const TFileNode* node);

  bool IsEmpty() const { return folded_.empty(); }

 private:
  static std::string ExactKey(std::string_view dir, std::string_view name);
  static std::string FoldedKey(std::string_view dir, std::string_view name);

  // Each key's nodes in list order.
  std::unordered_map<std::string, std::vector<TFileNode*>> folded_;
  // Every path the list held, with its node while that is still in the index.
  std::unordered_map<std::string, TFileNode*> exact_;
};

// The nodes of the files a remote scan took, found by RelDir and listed name, so that a name
// listed twice is noticed. A listing may name millions of files: the set holds one pointer per
// slot and reads the keys from the nodes themselves. The nodes must outlive the set.
class TListedPaths {
 public:
  // Room for `count` more nodes without growing on the way.
  void Reserve(std::size_t count);
  // The node taken for this path, nullptr when none.
  TFileNode* Find(std::string_view dir, std::string_view name) const;
  // The node's RelDir and RemoteName() must not be in the set yet.
  void Add(TFileNode* node);
  void Clear();

 private:
  static std::size_t Hash(std::string_view dir, std::string_view name);
  std::size_t Slot(std::size_t hash) const;
  void Rebuild(std::size_t capacity);

  std::vector<TFileNode*> slots_;
  std::size_t size_ = 0;
};

}  // namespace quillmar
