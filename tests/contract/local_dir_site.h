#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/contract_site.h"
#include "support/cut_proxy.h"
#include "support/test_ftp_server.h"

namespace quillmar::testing {

// A site of a real server whose files lie in a directory of this machine, reached through a
// relay that can cut connections: the test looks at and changes the files directly.
class TLocalDirSite : public TContractSite {
 public:
  void Put(const std::string& Name, const std::string& Bytes, int Mode) override {
    const std::filesystem::path path = Local(Name);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(Bytes.data(), Bytes.size());
    ::chmod(path.c_str(), static_cast<mode_t>(Mode));
    Adopt(path);
  }

  void PutDir(const std::string& Name) override {
    std::filesystem::create_directories(Local(Name));
    Adopt(Local(Name));
  }

  void SetModified(const std::string& Name, std::int64_t UnixSeconds) override {
    const timespec times[2] = {{UnixSeconds, 0}, {UnixSeconds, 0}};
    ::utimensat(AT_FDCWD, Local(Name).c_str(), times, 0);
  }

  std::optional<std::string> Get(const std::string& Name) const override {
    if (!std::filesystem::is_regular_file(Local(Name)))
      return std::nullopt;
    return ReadWholeFile(Local(Name));
  }

  bool IsDir(const std::string& Name) const override {
    return std::filesystem::is_directory(Local(Name));
  }

  int ModeOf(const std::string& Name) const override {
    struct stat st {};
    if (::stat(Local(Name).c_str(), &st) != 0)
      return -1;
    return static_cast<int>(st.st_mode & 07777);
  }

  std::vector<std::string> Names(const std::string& Dir) const override {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Local(Dir)))
      names.push_back(entry.path().filename().string());
    return names;
  }

  void CutConnections() override { relay_->CutAll(); }

 protected:
  // The directory the server serves as the home.
  virtual std::filesystem::path LocalHome() const = 0;
  // Called for each file and directory a test puts there: where the server acts as another
  // user, that user must own them.
  virtual void Adopt(const std::filesystem::path&) {}

  // Puts the relay in front of the server's port.
  void RelayTo(int ServerPort) { relay_ = std::make_unique<TCutProxy>(ServerPort); }
  int RelayPort() const { return relay_->Port(); }

 private:
  std::filesystem::path Local(const std::string& Name) const { return LocalHome() / Name; }

  std::unique_ptr<TCutProxy> relay_;
};

}  // namespace quillmar::testing
