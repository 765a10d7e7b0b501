// The one-second ticker that sleeps through quiet ticks: on a real thread and the real clock, no
// tick is lost or moved earlier, the quiet ones run just before the one that acts, and a change
// sees every tick due before it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/SecondTicker.h"
#include "tests/support/TestHelpers.h"

using SyncService::SecondTicker;

namespace {
namespace OLMAR_UNITY_ID {

using Clock = std::chrono::steady_clock;

// Every tick with the time it ran; the quiet count is read from a value the test sets.
struct TickLog {
  std::mutex mutex;
  std::vector<Clock::time_point> at;
  std::int64_t quietUntil = 0;  // ticks numbered from 0; those before it are quiet

  void Tick() {
    std::lock_guard<std::mutex> lock(mutex);
    at.push_back(Clock::now());
  }
  std::int64_t Quiet() {
    std::lock_guard<std::mutex> lock(mutex);
    const auto done = static_cast<std::int64_t>(at.size());
    return quietUntil == SecondTicker::kForever ? SecondTicker::kForever : std::max<std::int64_t>(quietUntil - done, 0);
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return at.size();
  }
};

TEST(SecondTicker, QuietTicksRunTogetherJustBeforeTheOneThatActs) {
  TickLog log;
  log.quietUntil = 3;  // ticks 0, 1 and 2 only count; tick 3, at 3 s, acts
  SecondTicker ticker(std::chrono::milliseconds(0), [&] { return log.Quiet(); });
  const auto start = Clock::now();
  ticker.Start([&] { log.Tick(); });
  ASSERT_TRUE(WaitUntil([&] { return log.Count() >= 4; }));
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    // Tick 0 had no quiet count before it; ticks 1 to 3 waited for the place of tick 3.
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_GE(log.at[i] - start, std::chrono::milliseconds(2990)) << i;
    log.quietUntil = 0;
  }
  // Every tick acts from now on: they come one a second again, none before its place.
  ASSERT_TRUE(WaitUntil([&] { return log.Count() >= 6; }));
  ticker.Stop();
  std::lock_guard<std::mutex> lock(log.mutex);
  for (std::size_t i = 4; i < log.at.size(); ++i)
    EXPECT_GE(log.at[i] - start, std::chrono::milliseconds(1000 * static_cast<int>(i) - 10)) << i;
}

TEST(SecondTicker, AChangeSeesTheTicksDueBeforeItAndWakesTheSleep) {
  TickLog log;
  log.quietUntil = SecondTicker::kForever;
  SecondTicker ticker(std::chrono::milliseconds(0), [&] { return log.Quiet(); });
  const auto start = Clock::now();
  ticker.Start([&] { log.Tick(); });
  ASSERT_TRUE(WaitUntil([&] { return log.Count() >= 1; }));
  ASSERT_TRUE(WaitUntil([&] { return Clock::now() - start >= std::chrono::milliseconds(2300); }));
  // Asleep for good: the ticks at 1 s and 2 s wait for the change.
  std::size_t before = log.Count();
  std::size_t seen = 0;
  ticker.Change([&] {
    seen = log.Count();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.quietUntil = 0;
  });
  EXPECT_EQ(before, 1u);
  EXPECT_GE(seen, 3u);
  // The sleep was worked out again: the next tick comes on its place, not never.
  ASSERT_TRUE(WaitUntil([&] { return log.Count() >= seen + 1; }));
  ticker.Stop();
  const std::size_t stopped = log.Count();
  // A change after the stop runs at once and brings no tick.
  bool ran = false;
  ticker.Change([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(log.Count(), stopped);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
