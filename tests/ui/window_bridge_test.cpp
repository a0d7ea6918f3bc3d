// The bridge between the engine's thread and the window's: work arrives on the window's thread
// in the order it was handed over, a call waits for everything before it, and a closing window
// releases a waiting call without running it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "ui/window_bridge.h"

namespace quillmar {
namespace {

bool OnGuiThread() {
  return QThread::currentThread() == QApplication::instance()->thread();
}

TEST(WindowBridgeTest, WorkFromAnotherThreadRunsOnTheWindowsThreadInOrder) {
  TWindowBridge bridge;
  std::vector<int> order;
  bool all_on_gui_thread = true;
  std::atomic<bool> call_returned{false};
  std::size_t seen_by_call = 0;
  std::thread engine([&] {
    for (int i = 0; i < 5000; ++i) {
      bridge.Post([&, i] {
        all_on_gui_thread = all_on_gui_thread && OnGuiThread();
        order.push_back(i);
      });
    }
    // Returns only after the window has handled every earlier post.
    EXPECT_TRUE(bridge.Call([&] { seen_by_call = order.size(); }));
    call_returned = true;
  });
  for (int i = 0; i < 1000 && !call_returned; ++i)
    QTest::qWait(5);
  engine.join();
  ASSERT_TRUE(call_returned);
  EXPECT_EQ(seen_by_call, 5000u);
  ASSERT_EQ(order.size(), 5000u);
  for (int i = 0; i < 5000; ++i)
    ASSERT_EQ(order[i], i);
  EXPECT_TRUE(all_on_gui_thread);
}

TEST(WindowBridgeTest, OnTheWindowsThreadWorkRunsAtOnce) {
  TWindowBridge bridge;
  int runs = 0;
  bridge.Post([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(bridge.Call([&] { ++runs; }));
  EXPECT_EQ(runs, 2);
}

TEST(WindowBridgeTest, ClosingReleasesAWaitingCallWithoutRunningIt) {
  TWindowBridge bridge;
  bool ran = false;
  std::atomic<bool> returned{false};
  bool answered = true;
  std::thread engine([&] {
    answered = bridge.Call([&] { ran = true; });
    returned = true;
  });
  // The window is busy elsewhere (no event loop runs) and then goes.
  QThread::msleep(50);
  bridge.Close();
  engine.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(answered);
  // Later calls are refused at once, posts dropped.
  std::thread late([&] {
    EXPECT_FALSE(bridge.Call([&] { ran = true; }));
    bridge.Post([&] { ran = true; });
  });
  late.join();
  QTest::qWait(20);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quillmar
