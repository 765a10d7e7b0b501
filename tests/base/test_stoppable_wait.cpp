#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/Sync/StoppableWait.h"
#include "base/Sync/WorkerThread.h"

namespace {
namespace OLMAR_UNITY_ID {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Longer than any test here may take: a wait that runs its whole span shows a missed wake-up.
constexpr milliseconds kLong{30000};

// Runs wait on a thread once it is asleep (at least a look at the condition), then act; returns how
// long the wait took and what it returned.
struct Waiter {
  std::atomic<int> looks{0};
  std::atomic<bool> result{false};
  milliseconds took{0};
};

template <typename Act>
void WaitThenAct(SystemTool::StoppableWait& wait, Waiter& w, std::atomic<bool>& ready, Act act) {
  std::thread t([&] {
    const auto start = Clock::now();
    w.result = wait.WaitFor(kLong, [&] {
      ++w.looks;
      return ready.load();
    });
    w.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  });
  while (w.looks.load() == 0) std::this_thread::yield();
  act();
  t.join();
}

TEST(StoppableWait, AWakeAStopOrTheConditionEndsAWaitUnderWayAtOnce) {
  struct Case {
    const char* name;
    bool setReady;  // the condition holds before the wake-up
    bool stop;
  } cases[] = {{"a wake-up", false, false}, {"the condition, then a wake-up", true, false}, {"a stop", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemTool::StoppableWait wait;
    Waiter w;
    std::atomic<bool> ready{false};
    WaitThenAct(wait, w, ready, [&] {
      ready = c.setReady;
      if (c.stop)
        wait.Stop();
      else
        wait.Wake();
    });
    EXPECT_TRUE(w.result);
    EXPECT_LT(w.took, kLong / 2);
  }
}

TEST(StoppableWait, AStopHoldsForLaterWaitsUntilRestartAndAWakeDoesNot) {
  SystemTool::StoppableWait wait;
  // A wake-up before the wait does not end it: the span runs out.
  wait.Wake();
  EXPECT_FALSE(wait.WaitFor(milliseconds(20)));
  // A condition that holds ends it without any wake-up.
  EXPECT_TRUE(wait.WaitFor(kLong, [] { return true; }));

  wait.Stop();
  EXPECT_TRUE(wait.Stopped());
  const auto start = Clock::now();
  EXPECT_TRUE(wait.WaitFor(kLong));
  EXPECT_LT(Clock::now() - start, kLong / 2);
  wait.Restart();
  EXPECT_FALSE(wait.Stopped());
  EXPECT_FALSE(wait.WaitFor(milliseconds(20)));
}

TEST(WorkerThreadReport, WhatTheBodyThrowsReachesTheOwnersReport) {
  struct Case {
    const char* name;
    int kind;  // 0 returns, 1 throws a std::exception, 2 throws something else
    const char* reported;
  } cases[] = {{"a body that returns", 0, "(none)"}, {"a std::exception", 1, "broken store"}, {"an int", 2, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reported = "(none)";
    SystemTool::WorkerThread thread;
    ASSERT_TRUE(thread.Start(
        [&] {
          if (c.kind == 1) throw std::runtime_error("broken store");
          if (c.kind == 2) throw 7;
        },
        [&](const std::string& what) { reported = what; }));
    thread.Finish();
    EXPECT_TRUE(thread.Ended());
    EXPECT_EQ(reported, c.reported);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
