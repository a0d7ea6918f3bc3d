/*
 * Builds the per-thread blocking model on top of poll, with one thread_local record per thread
 * holding its hook, sticky cancel flag, nesting depth, abort flag, deadline and whether its last
 * wait hit the inactivity limit. WaitForSocket and WaitBlocking first ask CheckBlockingCall, then
 * loop: StopCode checks cancel, abort and deadline, the wait runs for a slice from NextSlice, and
 * the hook runs between slices. A process-wide atomic pointer names the one thread whose cancel
 * flag a signal handler may set. TBlockingDeadline scopes nest by saving and restoring the outer
 * deadline.
 */
#include "ftp/blocking.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "ftp/socket_errors.h"

namespace quillmar {

namespace {

using TClock = std::chrono::steady_clock;

// RequestBlockingCancel touches both atomics from a signal handler, where only lock-free atomics
// may be used.
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);

// The cancel target, written by SetCancelTargetThread and read by a signal handler.
std::atomic<std::atomic<bool>*> g_cancel_target{nullptr};

std::atomic<std::int64_t> g_inactivity_ms{kDefaultInactivityTimeout.count()};

struct TThreadBlocking {
  std::function<void()> Hook;
  std::atomic<bool> Cancelled{false};
  int Depth = 0;
  const std::atomic<bool>* AbortFlag = nullptr;
  std::optional<TClock::time_point> Deadline;
  bool InactivityReached = false;

  // If the thread ends while it is still the cancel target, the pointer is cleared so that a later
  // signal cannot store into a destroyed flag; the compare-exchange leaves another thread's
  // registration alone.
  ~TThreadBlocking() {
    std::atomic<bool>* self = &Cancelled;
    g_cancel_target.compare_exchange_strong(self, nullptr);
  }
};

thread_local TThreadBlocking t_blocking;

// Marks the calling thread as inside a blocking call for the scope.
class TBlockingScope {
 public:
  TBlockingScope() { ++t_blocking.Depth; }
  ~TBlockingScope() { --t_blocking.Depth; }
  TBlockingScope(const TBlockingScope&) = delete;
  TBlockingScope& operator=(const TBlockingScope&) = delete;
};

// The order sets precedence: a cancel or abort reports 10004 even when the deadline has also
// passed.
std::int32_t StopCode() {
  if (t_blocking.Cancelled.load())
    return kWsaEIntr;
  if (t_blocking.AbortFlag && t_blocking.AbortFlag->load())
    return kWsaEIntr;
  if (t_blocking.Deadline && TClock::now() >= *t_blocking.Deadline)
    return kWsaETimedOut;
  return 0;
}

// The next slice: at most kBlockingSlice, and no later than the thread's deadline.
std::chrono::milliseconds NextSlice(std::optional<TClock::time_point> limit) {
  auto slice = kBlockingSlice;
  const auto now = TClock::now();
  for (const auto& end : {t_blocking.Deadline, limit}) {
    if (end) {
      // The time left is rounded up, so the wait does not end just short of a bound, and it is
      // clamped at zero: 30.2 ms left gives 31 ms, a past bound gives 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end - now);
      slice = std::clamp(left, std::chrono::milliseconds(0), slice);
    }
  }
  return slice;
}

void CallHook() {
  if (t_blocking.Hook)
    t_blocking.Hook();
}

}  // namespace

void SetBlockingHook(std::function<void()> Hook) {
  t_blocking.Hook = std::move(Hook);
}

void WSAUnhookBlockingHook() {}

void WSACancelBlockingCall() {
  t_blocking.Cancelled.store(true);
}

void ResetBlockingCancel() {
  t_blocking.Cancelled.store(false);
}

bool BlockingCancelled() {
  return t_blocking.Cancelled.load();
}

bool WSAIsBlocking() {
  return t_blocking.Depth > 0;
}

void SetCancelTargetThread() {
  g_cancel_target.store(&t_blocking.Cancelled);
}

void ClearCancelTargetThread() {
  std::atomic<bool>* self = &t_blocking.Cancelled;
  g_cancel_target.compare_exchange_strong(self, nullptr);
}

void RequestBlockingCancel() {
  if (std::atomic<bool>* target = g_cancel_target.load())
    target->store(true);
}

void SetThreadAbortFlag(const std::atomic<bool>* Flag) {
  t_blocking.AbortFlag = Flag;
}

const std::atomic<bool>* ThreadAbortFlag() {
  return t_blocking.AbortFlag;
}

void SetInactivityTimeout(std::chrono::milliseconds Limit) {
  // A negative limit is stored as zero, which means no limit.
  g_inactivity_ms.store(std::max<std::int64_t>(Limit.count(), 0));
}

std::chrono::milliseconds InactivityTimeout() {
  return std::chrono::milliseconds(g_inactivity_ms.load());
}

bool InactivityLimitReached() {
  return t_blocking.InactivityReached;
}

std::string InactivityTimeoutText() {
  const std::int64_t ms = InactivityTimeout().count();
  // Only one decimal is kept, with a German comma: 120000 ms gives "120 Sekunden", 1500 gives "1,5
  // Sekunden", 1000 gives "1 Sekunde".
  std::string amount = std::to_string(ms / 1000);
  if (ms % 1000 != 0)
    amount += "," + std::to_string(ms % 1000 / 100);
  return "Zeit\u00FCberschreitung: " + amount + (amount == "1" ? " Sekunde" : " Sekunden") +
         " ohne Antwort oder Daten vom Server";
}

// The new deadline is the earlier of now + Limit and any outer deadline, which is saved so the
// destructor can put it back.
TBlockingDeadline::TBlockingDeadline(std::chrono::milliseconds Limit)
    : had_previous_(t_blocking.Deadline.has_value()) {
  const auto end = TClock::now() + Limit;
  if (had_previous_) {
    previous_ = *t_blocking.Deadline;
    t_blocking.Deadline = std::min(previous_, end);
  } else {
    t_blocking.Deadline = end;
  }
}

TBlockingDeadline::~TBlockingDeadline() {
  if (had_previous_)
    t_blocking.Deadline = previous_;
  else
    t_blocking.Deadline.reset();
}

std::int32_t CheckBlockingCall() {
  // A nested call from inside the hook gets 10036 even when the thread is also cancelled.
  if (t_blocking.Depth > 0)
    return kWsaEInProgress;
  return StopCode();
}

std::int32_t WaitForSocket(int Fd, short Events) {
  // Cleared first, so that InactivityLimitReached describes only this wait, including one that
  // fails before polling.
  t_blocking.InactivityReached = false;
  if (const std::int32_t code = CheckBlockingCall())
    return code;
  TBlockingScope scope;
  const std::chrono::milliseconds limit = InactivityTimeout();
  std::optional<TClock::time_point> idle_end;
  // The idle window starts once per call, not per slice; with a zero limit only a cancel, an abort
  // or a deadline ends the wait.
  if (limit.count() > 0)
    idle_end = TClock::now() + limit;
  bool first = true;
  for (;;) {
    if (const std::int32_t code = StopCode())
      return code;
    if (idle_end && TClock::now() >= *idle_end) {
      t_blocking.InactivityReached = true;
      return kWsaETimedOut;
    }
    // The first look does not wait, so data already there is taken without a slice.
    const auto slice = first ? std::chrono::milliseconds(0) : NextSlice(idle_end);
    pollfd entry{Fd, Events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(slice.count()));
    // A ready count also covers error and hang-up events, which the following socket call reports.
    if (ready > 0)
      return 0;
    // EINTR, for example from the SIGINT that set the cancel, loops back to StopCode.
    if (ready < 0 && errno != EINTR)
      return WinsockErrorFromErrno(errno);
    // The hook runs only after a slice that really waited and timed out.
    if (ready == 0 && !first)
      CallHook();
    first = false;
  }
}

std::int32_t WaitBlocking(const std::function<bool(std::chrono::milliseconds)>& WaitSlice,
                          std::chrono::milliseconds Limit) {
  if (const std::int32_t code = CheckBlockingCall())
    return code;
  TBlockingScope scope;
  const auto end = TClock::now() + Limit;
  for (;;) {
    if (const std::int32_t code = StopCode())
      return code;
    if (WaitSlice(NextSlice(end)))
      return 0;
    // This is checked only after a slice, so WaitSlice gets at least one try even with a zero
    // Limit.
    if (TClock::now() >= end)
      return kWsaEWouldBlock;
    CallHook();
  }
}

}  // namespace quillmar
