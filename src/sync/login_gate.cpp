#include "sync/login_gate.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "log/logger.h"
#include "remote/remote_error.h"

namespace quillmar {
namespace {

using TClock = std::chrono::steady_clock;
// How often a waiting login looks at the cancel token.
constexpr auto kCancelSlice = std::chrono::milliseconds(20);

}  // namespace

TLoginGate::TLoginGate(TSetup setup, std::mutex& mutex, std::condition_variable& changed)
    : setup_(std::move(setup)), mutex_(mutex), changed_(changed) {
  allowed_ = std::max(1, setup_.Connections);
}

void TLoginGate::Open(int connected) {
  const std::lock_guard<std::mutex> login(login_mutex_);
  last_login_ = TClock::now();
  const std::lock_guard<std::mutex> lock(mutex_);
  connected_ = connected;
}

bool TLoginGate::WaitForLoginTime(std::unique_lock<std::mutex>& lock, TClock::time_point when,
                                  const THasWork& has_work, bool wait_for_work) {
  // The owner may end meanwhile; it does not wait for a login it no longer needs.
  while (!Ending() && !Full()) {
    const bool work = has_work();
    if (work && TClock::now() >= when)
      return true;
    if (!work && !wait_for_work)
      return false;
    auto slice = std::chrono::duration_cast<TClock::duration>(kCancelSlice);
    if (work)
      slice = std::min(slice, when - TClock::now());
    changed_.wait_for(lock, slice);
  }
  return false;
}

std::unique_ptr<TRemoteConnection> TLoginGate::LogIn(int slot, const THasWork& has_work,
                                                     bool wait_for_work) {
  // One login at a time: a firewall sees no burst, and a question about the server's identity
  // is asked once; the logins after it find the answer in the profile.
  const std::lock_guard<std::mutex> login(login_mutex_);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!WaitForLoginTime(lock, last_login_ + setup_.Spacing, has_work, wait_for_work))
      return nullptr;
    ++connected_;
  }
  last_login_ = TClock::now();
  try {
    return setup_.Login(slot);
  } catch (const std::exception& error) {
    Retire();
    LoginFailed(error);
    return nullptr;
  }
}

void TLoginGate::LoginFailed(const std::exception& error) {
  if (Ending())
    return;
  const TRemoteErrorKind kind = ErrorKind(error);
  if (kind == TRemoteErrorKind::TooManyConnections) {
    StepDown(true);
    return;
  }
  setup_.Log(llError,
             "Eine weitere Verbindung zum Server kam nicht zustande: " + UserErrorText(error));
  // A refused login is not tried again: the server would count it against the account.
  if (kind == TRemoteErrorKind::IdentityRejected) {
    const std::lock_guard<std::mutex> lock(mutex_);
    logins_refused_ = true;
  }
}

void TLoginGate::Retire() {
  const std::lock_guard<std::mutex> lock(mutex_);
  --connected_;
  changed_.notify_all();
}

void TLoginGate::StepDown(bool at_login) {
  int now_allowed = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    now_allowed = allowed_ - 1;
    if (at_login)
      now_allowed = std::min(now_allowed, connected_);
    now_allowed = std::max(1, now_allowed);
    allowed_ = now_allowed;
    if (now_allowed == stepped_down_to_)
      return;
    stepped_down_to_ = now_allowed;
  }
  const std::string count = std::to_string(now_allowed);
  setup_.Log(llInfo, "Der Server l\u00E4sst nur " + count +
                         (now_allowed == 1 ? " Verbindung" : " Verbindungen") + " zu; " +
                         setup_.Worker + " arbeitet mit " + count + " weiter.");
}

}  // namespace quillmar
