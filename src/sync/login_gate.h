#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "remote/remote_connection.h"

namespace quillmar {

// Lets the further connections of a run or a comparison log in: one at a time and spaced
// apart, so that a firewall sees no burst; no more than the server allows, a number that a
// refusal lowers for the rest; and never again after the server refused a login, which it
// would count against the account. The owner's lock guards the gate's counts, so that the
// owner's question whether there is work and the gate's answer are one decision.
class TLoginGate {
 public:
  // Logs in another connection for the slot; throws ERemoteError.
  using TLogin = std::function<std::unique_ptr<TRemoteConnection>(int slot)>;
  using TLog = std::function<void(int level, const std::string& text)>;
  // Asked with the owner's lock held: is there work for another connection?
  using THasWork = std::function<bool()>;

  struct TSetup {
    // Connections in all, those open already included.
    int Connections = 1;
    std::chrono::milliseconds Spacing{250};
    // The owner ends (a cancel or a stop); asked with or without the owner's lock.
    std::function<bool()> Ending;
    TLogin Login;
    TLog Log;
    // Who goes on with fewer, in the line that says so ("der Lauf").
    std::string Worker;
  };

  // `mutex` is the owner's lock; `changed` is notified when a connection ends.
  TLoginGate(TSetup setup, std::mutex& mutex, std::condition_variable& changed);

  // The connections open from the start; the first login waits the spacing from now.
  void Open(int connected);
  // A login for the slot once the spacing has passed and while `has_work` and the server's
  // limit allow one; nullptr when the owner needs none any more, the cancel came or the login
  // failed (logged). Without `wait_for_work` it gives up as soon as there is no work.
  std::unique_ptr<TRemoteConnection> LogIn(int slot, const THasWork& has_work, bool wait_for_work);
  // A connection of the owner has ended.
  void Retire();
  // The server refused a connection: one fewer for the rest, said once per number. A refusal
  // at the login also shows that the ones open are all there is.
  void StepDown(bool at_login);
  // Connections allowed in all, at least 1.
  int Allowed() const { return allowed_; }

 private:
  bool Ending() const { return setup_.Ending && setup_.Ending(); }
  bool Full() const { return logins_refused_ || connected_ >= allowed_; }
  // With the owner's lock held, until `when`; false when no login is wanted any more.
  bool WaitForLoginTime(std::unique_lock<std::mutex>& lock,
                        std::chrono::steady_clock::time_point when, const THasWork& has_work,
                        bool wait_for_work);
  void LoginFailed(const std::exception& error);

  TSetup setup_;
  std::mutex& mutex_;
  std::condition_variable& changed_;
  // Under mutex_: connections that are open or logging in.
  int connected_ = 0;
  std::atomic<int> allowed_{1};
  int stepped_down_to_ = -1;
  bool logins_refused_ = false;

  std::mutex login_mutex_;
  std::chrono::steady_clock::time_point last_login_{};
};

}  // namespace quillmar
