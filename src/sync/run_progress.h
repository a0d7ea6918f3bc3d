#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "sync/host.h"
#include "sync/statistics.h"
#include "util/date_time.h"

namespace quillmar {

// The progress of a run whose transfers go over several connections at once. Every worker
// reports here; the counters, the transfers in flight and every host call it makes are under one
// lock, so the figures add up and the host sees the events in one order.
class TRunProgress {
 public:
  TRunProgress(TSyncHost& host, TRunCounters& counters, TDateTime (*clock)(),
               std::string separator);
  TRunProgress(const TRunProgress&) = delete;
  TRunProgress& operator=(const TRunProgress&) = delete;

  // Held around every host call of the run, results included.
  std::recursive_mutex& HostLock() { return lock_; }

  // A transfer starts on the connection `slot`.
  void Begin(int slot, const std::string& name, bool upload, std::int64_t size);
  // Bytes of the slot's transfer moved so far.
  void Moved(int slot, std::int64_t bytes);
  // The slot's transfer ended; returns the bytes it had moved as last reported. It stays in
  // the figures until the entry is finished (Done) or is to be tried again (Forget), so the
  // overall bar never steps back.
  std::int64_t End(int slot);
  void Forget(int slot);
  // One entry of the run is finished, whatever its result; `bytes` of it count as moved, in
  // place of what its transfer on the slot showed (-1: it had none).
  void Done(int slot, std::int64_t bytes);
  // The current-file label for an entry without a transfer.
  void ShowEntry(const std::string& name);

 private:
  void Show();

  TSyncHost& host_;
  TRunCounters& counters_;
  TDateTime (*clock_)();
  std::string separator_;
  std::recursive_mutex lock_;
  // By slot, so the box lists them in the order of the connections.
  std::map<int, TTransferView> in_flight_;
};

}  // namespace quillmar
