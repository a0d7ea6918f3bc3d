/*
 * Builds two lookups over a file list's nodes: one keyed by case-folded directory and name, which
 * keeps every node of a folded path in list order, and one keyed by the exact spelling, which
 * keeps each path even after its node is removed. TListedPaths is an open-addressing table of node
 * pointers. It hashes the directory and the listed name, probes linearly and grows before more
 * than three quarters of its slots are in use.
 */
#include "sync/file_index.h"

#include <algorithm>
#include <functional>

#include "util/collation.h"
#include "util/strings.h"

namespace quillmar {

namespace {

// Gives every key one form of directory: "a\b" becomes "a/b/", "a/" stays as it is, and the root's
// empty string stays empty.
std::string NormalDir(std::string_view dir) {
  std::string path = ReplaceChar(dir, '\\', '/');
  if (!path.empty() && path.back() != '/')
    path += '/';
  return path;
}

}  // namespace

TFileIndex::TFileIndex(const TFileList& list) {
  for (TFileNode* node : list.FileNodes()) {
    // Nodes are pushed in list order, so the front of each vector is the node FindNode would
    // return.
    folded_[FoldedKey(node->RelDir, node->Name)].push_back(node);
    // emplace keeps the first node when two nodes share an exact key.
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
  // Remove never leaves an empty vector behind, so front() always has a node.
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
  // The key itself stays with a null node, so HadExact still answers for removed paths.
  if (exact != exact_.end() && exact->second == node)
    exact->second = nullptr;
  const auto it = folded_.find(FoldedKey(node->RelDir, node->Name));
  if (it == folded_.end())
    return;
  std::vector<TFileNode*>& same = it->second;
  same.erase(std::remove(same.begin(), same.end(), node), same.end());
  // Dropping the empty entry keeps Find's front() valid and makes IsEmpty true once every node is
  // gone.
  if (same.empty())
    folded_.erase(it);
}

namespace {

// Open addressing with linear probing stays fast up to this share of the slots in use.
constexpr std::size_t kLoadNumerator = 3;
constexpr std::size_t kLoadDenominator = 4;

}  // namespace

std::size_t TListedPaths::Hash(std::string_view dir, std::string_view name) {
  const std::hash<std::string_view> hash;
  return hash(dir) * 0x9E3779B97F4A7C15ull ^ hash(name);
}

// Any number of slots, not only powers of two: the table is sized to the listing.
std::size_t TListedPaths::Slot(std::size_t hash) const {
  // Takes the high 64 bits of hash times slot count, which is always below the count: with 100
  // slots, a hash of 2^63 lands in slot 50.
  return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * slots_.size()) >> 64);
}

void TListedPaths::Reserve(std::size_t count) {
  // With 10 nodes stored and 290 more coming, wanted is 300*4/3+1 = 401.
  const std::size_t wanted = (size_ + count) * kLoadDenominator / kLoadNumerator + 1;
  // At least doubled: a scan of many small listings reserves once for each.
  if (wanted > slots_.size())
    Rebuild(std::max(wanted, slots_.size() * 2));
}

TFileNode* TListedPaths::Find(std::string_view dir, std::string_view name) const {
  if (slots_.empty())
    return nullptr;
  // The probe wraps at the end, and the load limit keeps at least one slot empty, so it stops at a
  // null.
  for (std::size_t i = Slot(Hash(dir, name));; i = i + 1 == slots_.size() ? 0 : i + 1) {
    TFileNode* node = slots_[i];
    if (node == nullptr)
      return nullptr;
    if (node->RemoteName() == name && node->RelDir == dir)
      return node;
  }
}

void TListedPaths::Add(TFileNode* node) {
  // Grows when the next node would fill more than three quarters of the slots; an empty table gets
  // 64 slots.
  if ((size_ + 1) * kLoadDenominator > slots_.size() * kLoadNumerator)
    Rebuild(std::max<std::size_t>(64, slots_.size() * 2));
  std::size_t i = Slot(Hash(node->RelDir, node->RemoteName()));
  while (slots_[i] != nullptr)
    i = i + 1 == slots_.size() ? 0 : i + 1;
  slots_[i] = node;
  ++size_;
}

void TListedPaths::Clear() {
  std::vector<TFileNode*>().swap(slots_);
  size_ = 0;
}

void TListedPaths::Rebuild(std::size_t capacity) {
  std::vector<TFileNode*> old(capacity, nullptr);
  old.swap(slots_);
  // Reset because Add counts each moved node again.
  size_ = 0;
  for (TFileNode* node : old) {
    if (node != nullptr)
      Add(node);
  }
}

}  // namespace quillmar
