#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "remote/remote_entry.h"
#include "support/memory_remote.h"
#include "sync/engine.h"

namespace quillmar::testing {

// An engine whose connections go to a site in memory.
class MemorySiteTest : public EngineTest {
 protected:
  MemorySiteTest() { engine.ConnectionFactory = site.Factory(); }

  // The action of every entry, by path.
  std::map<std::string, std::string> Proposals() const {
    std::map<std::string, std::string> proposals;
    for (const TFileNode* node : engine.FileList.FileNodes())
      proposals[node->RelDir + node->Name] = std::string(ActionNames[node->Action]);
    return proposals;
  }
  std::map<std::string, std::string> ResultsByPath() const {
    std::map<std::string, std::string> results;
    for (const TFileNode* node : engine.FileList.FileNodes())
      results[node->RelDir + node->Name] = node->ResultText;
    return results;
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : host.Boxes)
      texts.push_back(box.Text);
    return texts;
  }
  static std::string ReadLocal(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TMemoryRemote site;
};

// --- Listings as a server sends them, for names and sections no tree can hold --------------

// A file of the listing; `grain` and `time` as the server gave them.
inline TRemoteEntry ListedFile(const std::string& name, std::int64_t size = 1,
                               TDateTime time = EncodeDate(2023, 3, 4),
                               TTimeGrain grain = TTimeGrain::Day, std::uint32_t section = 0) {
  TRemoteEntry entry;
  entry.Name = name;
  entry.Size = size;
  entry.Time = time;
  entry.Grain = grain;
  entry.Mode = 0644;
  entry.Section = section;
  return entry;
}
inline TRemoteEntry ListedDir(const std::string& name, std::uint32_t section = 0) {
  TRemoteEntry entry;
  entry.Name = name;
  entry.IsDir = true;
  entry.Time = EncodeDate(2023, 3, 4);
  entry.Grain = TTimeGrain::Day;
  entry.Section = section;
  return entry;
}

// A section header as the server names it ("/htdocs/img", "./css"), and the notice of a
// listing the server cut short, for TListingBuilder.
struct TSectionHeader {
  std::string Header;
};
struct TTruncatedBy {
  std::string Notice;
};

// Builds a listing section by section: entries go into the section opened last.
class TListingBuilder {
 public:
  TListingBuilder& operator<<(TRemoteEntry entry) {
    entry.Section = static_cast<std::uint32_t>(listing_.Sections.size() - 1);
    listing_.Entries.push_back(std::move(entry));
    return *this;
  }
  TListingBuilder& operator<<(TSectionHeader section) {
    listing_.Sections.push_back(std::move(section.Header));
    return *this;
  }
  TListingBuilder& operator<<(TTruncatedBy truncated) {
    listing_.Truncated = std::move(truncated.Notice);
    return *this;
  }
  operator TRemoteListing() const { return listing_; }

 private:
  TRemoteListing listing_;
};

}  // namespace quillmar::testing
