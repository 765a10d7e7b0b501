// A timer's ticks as its owner counts them: half a period apart at least, on the steady clock,
// whatever the timer itself does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/Sync/TickGate.h"

namespace {
namespace OLMAR_UNITY_ID {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using SystemTool::TickGate;

// A clock that moves only when the test moves it.
struct HandClock {
  TickGate::Clock::time_point at{};
  TickGate::Now Now() {
    return [this] { return at; };
  }
};

// A misfiring timer: 10,000 ticks spread over one second.
int CountedOfABurst(TickGate& gate, HandClock& clock) {
  int counted = 0;
  for (int i = 0; i < 10000; ++i) {
    if (gate.Admit()) ++counted;
    clock.at += microseconds(100);
  }
  return counted;
}

TEST(TickGate, TenThousandTicksInOneSecondCountAsThePeriodAllows) {
  struct Case {
    milliseconds period;
    int counted;
  };
  // A period of 0 (a timer that fires once) leaves every tick counted.
  for (const Case& c : {Case{milliseconds(1000), 2}, Case{milliseconds(300000), 1}, Case{milliseconds(200), 10},
                        Case{milliseconds(0), 10000}}) {
    HandClock clock;
    TickGate gate(clock.Now());
    gate.Arm(c.period);
    EXPECT_EQ(CountedOfABurst(gate, clock), c.counted) << c.period.count() << " ms";
  }
}

TEST(TickGate, ABurstOnTheSteadyClockCountsAtMostTwiceInASecond) {
  TickGate gate;
  gate.Arm(milliseconds(1000));
  const auto start = std::chrono::steady_clock::now();
  int counted = 0;
  int ticks = 0;
  // As many ticks as one second holds, 10,000 at least on any machine.
  while (std::chrono::steady_clock::now() - start < milliseconds(1000)) {
    if (gate.Admit()) ++counted;
    ++ticks;
  }
  EXPECT_GE(counted, 1);
  EXPECT_LE(counted, 2) << ticks << " ticks";
}

// A refused tick does not move the mark; a fresh start counts its first tick at once.
TEST(TickGate, RefusedTicksKeepTheMarkAndArmCountsTheNextTick) {
  HandClock clock;
  TickGate gate(clock.Now());
  gate.Arm(milliseconds(1000));
  EXPECT_TRUE(gate.Admit());
  clock.at += milliseconds(400);
  EXPECT_FALSE(gate.Admit());
  clock.at += milliseconds(100);
  EXPECT_TRUE(gate.Admit()) << "half a period after the last counted tick";
  clock.at += milliseconds(10);
  EXPECT_FALSE(gate.Admit());
  gate.Arm(milliseconds(60000));
  EXPECT_TRUE(gate.Admit()) << "the tick a restarted timer gives at once";
  clock.at += milliseconds(29999);
  EXPECT_FALSE(gate.Admit());
  clock.at += milliseconds(1);
  EXPECT_TRUE(gate.Admit());
}

TEST(TickGate, TicksFromManyThreadsCountOnce) {
  TickGate gate;
  gate.Arm(milliseconds(600000));
  std::atomic<int> counted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2500; ++i)
        if (gate.Admit()) ++counted;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counted.load(), 1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
