/*
 * Tracks the progress of a run whose transfers go over several connections at once. Workers report
 * the start, bytes moved, end, retry and completion of each slot's transfer. Show sums the
 * transfers in flight into the counters and hands them to ComputeProgress for the host's view and
 * title. Every method takes the one recursive mutex that HostLock also hands out.
 */
#include "sync/run_progress.h"

#include <utility>
#include <vector>

namespace quillmar {

TRunProgress::TRunProgress(TSyncHost& host, TRunCounters& counters, TDateTime (*clock)(),
                           std::string separator)
    : host_(host), counters_(counters), clock_(clock), separator_(std::move(separator)) {}

void TRunProgress::Begin(int slot, const std::string& name, bool upload, std::int64_t size) {
  // Recursive, so a worker already holding HostLock around a host call can report here without
  // deadlocking.
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  in_flight_[slot] = TTransferView{name, upload, 0, size};
  host_.ShowCurrentFile(name);
  Show();
}

void TRunProgress::Moved(int slot, std::int64_t bytes) {
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  const auto it = in_flight_.find(slot);
  if (it == in_flight_.end())
    return;
  it->second.Done = bytes;
  Show();
}

std::int64_t TRunProgress::End(int slot) {
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  const auto it = in_flight_.find(slot);
  if (it == in_flight_.end())
    return 0;
  // The entry stays in the map, so its bytes keep counting until Done or Forget drops it.
  return it->second.Done;
}

void TRunProgress::Forget(int slot) {
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  in_flight_.erase(slot);
}

void TRunProgress::Done(int slot, std::int64_t bytes) {
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  in_flight_.erase(slot);
  // Its in-flight share was erased just above, so these bytes are not counted twice.
  counters_.DoneBytes = SaturatingAdd(counters_.DoneBytes, bytes);
  if (counters_.TotalFiles > 0)
    ++counters_.DoneFiles;
  Show();
}

void TRunProgress::ShowEntry(const std::string& name) {
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  host_.ShowCurrentFile(name);
}

void TRunProgress::Show() {
  // With no totals known yet, nothing is shown.
  if (counters_.TotalBytes == 0 && counters_.TotalFiles == 0)
    return;
  // The current bar and the overall bytes count every transfer in flight together.
  std::int64_t moving = 0;
  std::int64_t sizes = 0;
  std::vector<TTransferView> transfers;
  for (const auto& [slot, transfer] : in_flight_) {
    moving = SaturatingAdd(moving, transfer.Done);
    sizes = SaturatingAdd(sizes, transfer.Total);
    transfers.push_back(transfer);
  }
  counters_.CurrentBytes = moving;
  counters_.CurrentFileSize = sizes;
  std::string title;
  TProgressView view = ComputeProgress(counters_, moving, clock_(), separator_, title);
  view.Transfers = std::move(transfers);
  host_.ShowProgress(view);
  host_.SetApplicationTitle(title);
}

}  // namespace quillmar
