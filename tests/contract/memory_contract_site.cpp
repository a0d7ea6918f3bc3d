// The row of the site in memory: the engine's tests trust it to behave as the servers do.
#include <memory>
#include <string>

#include "contract/contract_site.h"
#include "support/memory_remote.h"
#include "util/date_time.h"

namespace quillmar::testing {
namespace {

// Ends in a slash because Path appends names straight onto it. Directories are stored with a
// trailing slash, which is why PutDir and IsDir each add one to the joined path.
constexpr const char* kHome = "/home/web/";

class TMemoryContractSite : public TContractSite {
 public:
  // Starts with an empty home directory on a site that can set permissions and rename over an
  // existing file, in line with SetsPermissions returning true.
  TMemoryContractSite() {
    site_.AddDir(kHome);
    site_.Capabilities.SetPermissions = true;
    site_.Capabilities.RenameOverExisting = true;
    // Steps of 64 KiB every 5 ms: a long transfer runs for seconds, a cancel lands in it.
    site_.ProgressStep = 64 * 1024;
    site_.StepDelay = std::chrono::milliseconds(5);
  }

  std::unique_ptr<TRemoteConnection> Open(const TSiteSession& Session) override {
    return site_.Connect(Session);
  }
  std::string Home() const override { return kHome; }

  void Put(const std::string& Name, const std::string& Bytes, int Mode) override {
    site_.AddFile(Path(Name), Bytes, Now(), Mode);
  }
  void PutDir(const std::string& Name) override { site_.AddDir(Path(Name) + "/"); }
  void SetModified(const std::string& Name, std::int64_t UnixSeconds) override {
    // Reads the file first, so the name must already be on the site. The file is then stored again
    // with the same content and mode, and only its time changes.
    const TMemoryRemote::TFile file = site_.File(Path(Name));
    // The site keeps local wall-clock times, so the Unix seconds are converted to local time
    // before storing.
    site_.AddFile(Path(Name), file.Content, UnixToLocalDateTime(UnixSeconds), file.Mode);
  }
  std::optional<std::string> Get(const std::string& Name) const override {
    if (!site_.HasFile(Path(Name)))
      return std::nullopt;
    return site_.File(Path(Name)).Content;
  }
  bool IsDir(const std::string& Name) const override { return site_.HasDir(Path(Name) + "/"); }
  int ModeOf(const std::string& Name) const override {
    if (site_.HasFile(Path(Name)))
      return site_.File(Path(Name)).Mode;
    // A file reports its stored mode and a directory a fixed 0755. A name that is neither gives
    // -1.
    return IsDir(Name) ? 0755 : -1;
  }
  std::vector<std::string> Names(const std::string& Dir) const override {
    return site_.Names(Path(Dir));
  }

  void CutConnections() override { site_.CutConnections(); }
  bool SetsPermissions() const override { return true; }
  // 8 MiB is 128 steps of 64 KiB. At 5 ms per step that is about 640 ms of delays, well past the
  // 100 ms the cancel helper waits after data starts moving.
  std::int64_t LongTransferSize() const override { return std::int64_t{8} << 20; }

 private:
  // Names are relative to the home directory. An empty name gives the home itself, which Names("")
  // relies on to list the home.
  static std::string Path(const std::string& Name) { return kHome + Name; }

  TMemoryRemote site_;
};

}  // namespace

std::vector<TContractImplementation> MemoryImplementations() {
  // The skip function returns no reason, so this row runs wherever the suite runs.
  return {
      {"Memory", [] { return std::string(); },
       []() -> std::unique_ptr<TContractSite> { return std::make_unique<TMemoryContractSite>(); }}};
}

}  // namespace quillmar::testing
