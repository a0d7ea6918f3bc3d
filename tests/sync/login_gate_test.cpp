// The gate for further logins: spaced apart and one at a time, however many workers ask at once
// (the run and listing tests set the spacing to zero).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote/site_session.h"
#include "support/memory_remote.h"
#include "sync/login_gate.h"

namespace quillmar::testing {
namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// However long a login takes, the next starts after it ends and no sooner than the spacing
// after it began; a gate at the server's limit logs in no more.
TEST(LoginGateTest, LoginsAreSpacedApartAndOneAtATime) {
  constexpr milliseconds kSpacing{60};
  for (const milliseconds login_time : {milliseconds(5), milliseconds(90)}) {
    SCOPED_TRACE("a login of " + std::to_string(login_time.count()) + " ms");
    TMemoryRemote site;
    std::mutex owner_mutex;
    std::condition_variable owner_changed;
    std::mutex starts_mutex;
    std::vector<TClock::time_point> starts;
    std::atomic<int> in_login{0};
    std::atomic<int> most_in_login{0};
    auto login = [&](int) {
      const int now_in = ++in_login;
      most_in_login = std::max(most_in_login.load(), now_in);
      {
        const std::lock_guard<std::mutex> lock(starts_mutex);
        starts.push_back(TClock::now());
      }
      std::this_thread::sleep_for(login_time);
      auto connection = site.Connect(TSiteSession{});
      --in_login;
      return connection;
    };
    TLoginGate gate({.Connections = 4,
                     .Spacing = kSpacing,
                     .Ending = [] { return false; },
                     .Login = login,
                     .Log = [](int, const std::string&) {},
                     .Worker = "der Lauf"},
                    owner_mutex, owner_changed);
    const TClock::time_point opened = TClock::now();
    gate.Open(1);

    std::vector<std::thread> workers;
    std::atomic<int> logged_in{0};
    for (int slot = 1; slot < 4; ++slot) {
      workers.emplace_back([&, slot] {
        if (gate.LogIn(
                slot, [] { return true; }, false))
          ++logged_in;
      });
    }
    for (std::thread& worker : workers)
      worker.join();

    ASSERT_EQ(logged_in, 3);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(most_in_login, 1);
    EXPECT_GE(starts[0] - opened, kSpacing);
    // The gate takes the time just before the login starts; a millisecond allows for that.
    for (std::size_t i = 1; i < starts.size(); ++i)
      EXPECT_GE(starts[i] - starts[i - 1], kSpacing - milliseconds(1)) << "login " << i + 1;
    EXPECT_EQ(gate.LogIn(
                  4, [] { return true; }, false),
              nullptr);
    EXPECT_EQ(site.Connects, 3);
  }
}

}  // namespace
}  // namespace quillmar::testing
