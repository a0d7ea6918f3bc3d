// Times sorting and the action proposal on a large file list and measures its memory per node.
// Prints one figure a line with its target; exits with 1 when a target is missed.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sync/file_list.h"
#include "sync/file_node.h"
#include "sync/proposal.h"
#include "util/date_time.h"

namespace quillmar {
namespace {

constexpr int kNodeCount = 100'000;
constexpr int kDirectoryCount = 1'000;
constexpr int kRepetitions = 5;

// Builds kDirectoryCount relative directory paths, each ending in '/', as a random tree. Entry 0
// is the root "" and entry 1 is "site/"; parents are drawn from index 1 on, so every later path
// lies under "site/". Nothing checks for duplicates, so one path can appear more than once.
std::vector<std::string> MakeDirectories(std::mt19937& random) {
  static const char* const kParts[] = {"images", "gallery",   "thumbs", "css",      "js",
                                       "docs",   "archiv",    "news",   "Berichte", "download",
                                       "fotos",  "Übersicht", "intern", "print",    "media"};
  std::vector<std::string> dirs = {"", "site/"};
  std::uniform_int_distribution<std::size_t> part(0, std::size(kParts) - 1);
  std::uniform_int_distribution<int> year(2003, 2024);
  while (static_cast<int>(dirs.size()) < kDirectoryCount) {
    // A parent of depth 0..5 and one more component, sometimes with a year or a number.
    const std::string& parent =
        dirs[std::uniform_int_distribution<std::size_t>(1, dirs.size() - 1)(random)];
    // A parent six slashes deep is not extended and a new parent is drawn instead; the size of
    // dirs is unchanged, so the loop goes on until enough shallower parents are picked.
    if (std::count(parent.begin(), parent.end(), '/') >= 6)
      continue;
    std::string dir = parent + kParts[part(random)];
    // Each case has a one-in-three chance: a year from 2003 to 2024, an underscore with a number
    // below 100, or the bare part.
    switch (random() % 3) {
      case 0:
        dir += std::to_string(year(random));
        break;
      case 1:
        dir += "_" + std::to_string(random() % 100);
        break;
      default:
        break;
    }
    dirs.push_back(dir + "/");
  }
  return dirs;
}

// A name is a prefix, a five-digit zero-padded number (42 becomes "00042") and an extension.
// Nothing keeps names unique within a directory.
std::string MakeName(std::mt19937& random) {
  static const char* const kPrefixes[] = {"IMG_",     "DSC",        "index", "seite_",
                                          "bericht-", "Übersicht_", "p"};
  static const char* const kExtensions[] = {".jpg", ".JPG", ".html", ".png", ".css", ".js", ".pdf"};
  char number[8];
  std::snprintf(number, sizeof number, "%05u", static_cast<unsigned>(random() % 100000));
  return std::string(kPrefixes[random() % std::size(kPrefixes)]) + number +
         kExtensions[random() % std::size(kExtensions)];
}

// Each node gets a random directory and name, a lognormal size, and a date up to 2000.0 below
// base. Draws 2 to 9 of the ten give both sides, so about eight nodes in ten have a local and a
// remote side.
void Fill(TFileList& list, std::mt19937& random) {
  const std::vector<std::string> dirs = MakeDirectories(random);
  const TDateTime base = EncodeDate(2024, 3, 1);
  std::uniform_int_distribution<std::size_t> dir(0, dirs.size() - 1);
  std::uniform_real_distribution<double> age(0.0, 2000.0);
  std::lognormal_distribution<double> size(10.0, 2.0);
  for (int i = 0; i < kNodeCount; ++i) {
    auto node = std::make_unique<TFileNode>();
    node->RelDir = dirs[dir(random)];
    node->Name = MakeName(random);
    const auto bytes = static_cast<std::int64_t>(size(random));
    const TDateTime when = base - age(random);
    const unsigned sides = random() % 10;  // 0: local only, 1: remote only, else both
    if (sides != 1) {
      node->LocalSize = bytes;
      node->LocalDate = when;
    }
    if (sides != 0) {
      node->SetRemoteName(node->Name);
      // About one remote side in eight gets HasTime false.
      node->HasTime = random() % 8 != 0;
      const unsigned drift = random() % 4;  // same, a little older, newer, changed size
      node->RemoteSize = drift == 3 ? bytes + 17 : bytes;
      // The remote date is always 20 * kOneSecond after the local one, plus -0.01 for drift 1 or
      // 0.5 for drift 2; drift 3 keeps the date and adds 17 bytes to the size.
      node->RemoteDate = when + (drift == 1 ? -0.01 : drift == 2 ? 0.5 : 0.0) + 20 * kOneSecond;
    }
    list.Append(std::move(node));
  }
}

// Unlinks nodes from the front until the list is empty, shuffles the owning pointers and appends
// them back, so each sort starts from a fresh random order rather than the order the previous sort
// left.
void Shuffle(TFileList& list, std::mt19937& random) {
  std::vector<std::unique_ptr<TFileNode>> nodes;
  nodes.reserve(list.Count);
  while (!list.IsEmpty())
    nodes.push_back(list.Unlink(list.FirstNode()));
  std::shuffle(nodes.begin(), nodes.end(), random);
  for (auto& node : nodes)
    list.Append(std::move(node));
}

// If the inline capacity were 15, a name of capacity 20 would count 21 heap bytes and one of
// capacity 10 would count none.
std::size_t HeapOfString(const std::string& s) {
  // Short strings live inside the object; longer ones own capacity + 1 bytes on the heap.
  constexpr std::size_t kInlineCapacity = std::string().capacity();
  return s.capacity() > kInlineCapacity ? s.capacity() + 1 : 0;
}

// The allocator's bytes in use; the difference around Fill is the heap the list took.
std::size_t HeapInUse() {
  return mallinfo2().uordblks;
}

// The second field of statm is resident pages, turned into bytes here; if the file cannot be read,
// both stay 0 and so does the result.
long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

template <typename F>
double Milliseconds(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Set by any Report that misses its target; Run returns 1 when it is set.
bool g_missed = false;

void Report(const char* what, double value, const char* unit, double target) {
  // Strict: a value equal to its target counts as missed.
  const bool ok = value < target;
  g_missed = g_missed || !ok;
  std::printf("%-34s %10.1f %-6s (target < %g %s) %s\n", what, value, unit, target, unit,
              ok ? "ok" : "MISSED");
}

// The list is shuffled before every repetition, outside the timed lambda, so only Sort itself is
// timed and no sort runs on input already in order; the best of kRepetitions is kept.
double TimeSort(TFileList& list, TFileSortKey key, std::mt19937& random) {
  double best = 1e300;
  for (int i = 0; i < kRepetitions; ++i) {
    Shuffle(list, random);
    list.SortKey = key;
    best = std::min(best, Milliseconds([&] { list.Sort(); }));
  }
  return best;
}

int Run() {
  // A fixed seed, so every run builds the same list and the same shuffles.
  std::mt19937 random(20240301);
  auto list = std::make_unique<TFileList>();

  // Heap and RSS are taken just around Fill, after the empty list exists, so the deltas hold the
  // nodes and what Append allocates.
  const std::size_t heap_before = HeapInUse();
  const long rss_before = ResidentBytes();
  Fill(*list, random);
  const std::size_t heap_after = HeapInUse();
  const long rss_after = ResidentBytes();

  std::size_t string_heap = 0;
  for (TFileNode* node : list->FileNodes()) {
    // A listed name equal to Name shares its heap.
    const bool own_remote_name = &node->RemoteName() != &node->Name;
    string_heap += HeapOfString(node->Name) +
                   (own_remote_name ? HeapOfString(node->RemoteName()) : 0) +
                   HeapOfString(node->RelDir) + HeapOfString(node->ResultText);
  }
  // Heap growth minus what the strings own, per node: 30 MB of growth with 10 MB of strings over
  // 100,000 nodes gives 200 bytes.
  const double per_node = static_cast<double>(heap_after - heap_before - string_heap) / list->Count;

  std::printf("nodes                              %10d\n", list->Count);
  std::printf("sizeof(TFileNode)                  %10zu bytes\n", sizeof(TFileNode));
  std::printf("string heap                        %10.1f MB\n", string_heap / 1e6);
  Report("heap per node beyond the strings", per_node, "bytes", 250);
  std::printf("RSS delta while building           %10.1f MB (%.0f bytes per node)\n",
              (rss_after - rss_before) / 1e6,
              static_cast<double>(rss_after - rss_before) / list->Count);

  Report("Sort by skPath, shuffled", TimeSort(*list, skPath, random), "ms", 150);

  double propose = 1e300;
  for (int i = 0; i < kRepetitions; ++i) {
    // Runs on the list as the skPath sort left it; every repetition proposes again on the same
    // nodes.
    propose = std::min(propose, Milliseconds([&] { ProposeActions(*list, false); }));
  }
  Report("ProposeActions", propose, "ms", 20);

  Report("Sort by skAction, shuffled", TimeSort(*list, skAction, random), "ms", 150);
  // SortDescending stays set, so this pass times the descending order of the same key.
  list->SortDescending = true;
  Report("Sort by skAction descending", TimeSort(*list, skAction, random), "ms", 150);

  // Counts every action value, but only three of them are printed.
  int counts[kActionCount] = {};
  for (TFileNode* node : list->FileNodes())
    ++counts[node->Action];
  std::printf("proposed: %d none, %d pump, %d suck\n", counts[faNoAction], counts[faPump],
              counts[faSuck]);
  return g_missed ? 1 : 0;
}

}  // namespace
}  // namespace quillmar

int main() {
  return quillmar::Run();
}
