#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "container/link_list.h"
#include "util/date_time.h"

namespace quillmar {

// What a run does with one file.
enum TFileAction : std::uint8_t {
  faNoAction = 0,
  faPump = 1,       // upload the local file over the remote one
  faSuck = 2,       // download the remote file over the local one
  faDelLocal = 3,   // delete the local file
  faDelRemote = 4,  // delete the remote file
  faTimeSync = 5,   // set the local file's modification time to RemoteDate
};

inline constexpr int kActionCount = 6;

// The texts of the grid's action column.
inline constexpr std::array<std::string_view, kActionCount> ActionNames = {
    "\u00B7", "Pumpen", "Saugen", "L\u00F6schen Lokal", "L\u00F6schen Remote", "Zeitsync"};

// Whether a run has to open an FTP connection for the action.
inline constexpr std::array<bool, kActionCount> ActionNeedsFtp = {false, true, true,
                                                                  false, true, false};

inline bool IsValidAction(TFileAction Action) {
  return Action < kActionCount;
}

// One file path, found locally, on the server or on both sides. A side exists when its date is
// greater than 0; sizes and names do not tell.
//
// A comparison may hold millions of nodes, so a node is kept at 168 bytes: the fields are ordered
// against padding, and the listed name is stored only where it differs from Name.
class TFileNode : public TListNode {
 public:
  TFileNode() = default;
  ~TFileNode() override { SetRemoteName(std::string()); }

  // The local spelling when the file exists locally, else the listed name.
  std::string Name;
  // Relative to both roots, '/'-separated with a trailing '/', empty for the root.
  std::string RelDir;
  // Empty before a run; "OK" or an error text after it.
  std::string ResultText;
  std::int64_t LocalSize = 0;
  std::int64_t RemoteSize = 0;
  TDateTime LocalDate = 0.0;
  // On the local clock when HasTime is set.
  TDateTime RemoteDate = 0.0;
  // A date-only listing: the end of the listed day on the server's clock, on the local clock
  // (0 when unknown). A local time before it is in step.
  TDateTime RemoteDayEnd = 0.0;
  // The server copy's permission bits (07777) as listed; -1 when the listing did not show them.
  std::int16_t RemoteMode = -1;
  // The listing gave hours and minutes, not a date only.
  bool HasTime = false;
  // RemoteDate is exact to the second (a machine listing), so it is compared to the second.
  bool ExactTime = false;
  TFileAction Action = faNoAction;
  // What the comparison proposed, so that a reviewer can take back a change of Action.
  TFileAction ProposedAction = faNoAction;

  // The name as the server lists it; empty while the server has no such file.
  const std::string& RemoteName() const {
    static const std::string none;
    switch (remote_name_) {
      case TRemoteNaming::None:
        return none;
      case TRemoteNaming::AsName:
        return Name;
      case TRemoteNaming::Other:
        break;
    }
    const std::lock_guard<std::mutex> lock(OtherNames().Mutex);
    return OtherNames().Names.find(this)->second;
  }
  // Set Name first: a listed name equal to it costs no second copy. Empty: the server has no
  // such file.
  void SetRemoteName(std::string Listed) {
    if (remote_name_ == TRemoteNaming::Other) {
      const std::lock_guard<std::mutex> lock(OtherNames().Mutex);
      OtherNames().Names.erase(this);
    }
    if (Listed.empty()) {
      remote_name_ = TRemoteNaming::None;
    } else if (Listed == Name) {
      remote_name_ = TRemoteNaming::AsName;
    } else {
      const std::lock_guard<std::mutex> lock(OtherNames().Mutex);
      OtherNames().Names.insert_or_assign(this, std::move(Listed));
      remote_name_ = TRemoteNaming::Other;
    }
  }

  bool HasLocal() const { return LocalDate > 0.0; }
  bool HasRemote() const { return RemoteDate > 0.0; }

 private:
  enum class TRemoteNaming : std::uint8_t { None, AsName, Other };
  // Listed names that differ from Name (a letter case, a renamed upload): rare, so they live
  // beside the nodes instead of costing every node a field. A node's entry stays where it is
  // while the node keeps it.
  struct TOtherNames {
    std::mutex Mutex;
    std::unordered_map<const TFileNode*, std::string> Names;
  };
  // Never destroyed: a node may outlive the statics of the program.
  static TOtherNames& OtherNames() {
    static TOtherNames* const names = new TOtherNames;
    return *names;
  }

  TRemoteNaming remote_name_ = TRemoteNaming::None;
};

}  // namespace quillmar
