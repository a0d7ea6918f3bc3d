#include "sync/file_index.h"

#include <algorithm>

#include "util/collation.h"
#include "util/strings.h"

namespace quillmar {

namespace {

std::string NormalDir(std::string_view dir) {
  std::string path = ReplaceChar(dir, '\\', '/');
  if (!path.empty() && path.back() != '/')
    path += '/';
  return path;
}

}  // namespace

TFileIndex::TFileIndex(const TFileList& list) {
  for (TFileNode* node : list.FileNodes()) {
    folded_[FoldedKey(node->RelDir, node->Name)].push_back(node);
    exact_.emplace(ExactKey(node->RelDir, node->Name), node);
  }
}

// NUL cannot occur in a path, so no directory/name split can give another pair's key.
std::string TFileIndex::FoldedKey(std::string_view dir, std::string_view name) {
  std::string key = FoldKey(NormalDir(dir));
  key += '\0';
  key += FoldKey(name);
  return key;
}

std::string TFileIndex::ExactKey(std::string_view dir, std::string_view name) {
  std::string key = NormalDir(dir);
  key += '\0';
  key += name;
  return key;
}

TFileNode* TFileIndex::Find(std::string_view dir, std::string_view name) const {
  const auto it = folded_.find(FoldedKey(dir, name));
  return it == folded_.end() ? nullptr : it->second.front();
}

TFileNode* TFileIndex::FindExact(std::string_view dir, std::string_view name) const {
  const auto it = exact_.find(ExactKey(dir, name));
  return it == exact_.end() ? nullptr : it->second;
}

bool TFileIndex::HadExact(std::string_view dir, std::string_view name) const {
  return exact_.count(ExactKey(dir, name)) != 0;
}

void TFileIndex::Remove(const TFileNode* node) {
  const auto exact = exact_.find(ExactKey(node->RelDir, node->Name));
  if (exact != exact_.end() && exact->second == node)
    exact->second = nullptr;
  const auto it = folded_.find(FoldedKey(node->RelDir, node->Name));
  if (it == folded_.end())
    return;
  std::vector<TFileNode*>& same = it->second;
  same.erase(std::remove(same.begin(), same.end(), node), same.end());
  if (same.empty())
    folded_.erase(it);
}

}  // namespace quillmar
