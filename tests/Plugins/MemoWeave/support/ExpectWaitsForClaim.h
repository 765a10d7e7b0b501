#pragma once
// A held busy claim stands for a running pass: a call made meanwhile must wait for its release.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "Plugins/MemoWeave/Common/Foundation/SyncBusyClaim.h"

namespace notetest {

// Holds a claim on busy, starts call on its own thread and checks that it is still waiting after
// a while (whileHeld then runs, the claim still held); releases the claim and checks that the call
// came back and that the flag ends released.
inline void ExpectWaitsForClaim(std::atomic<bool>& busy, const std::function<void()>& call,
                                const std::function<void()>& whileHeld = nullptr) {
  auto pass = std::make_unique<SyncService::SyncBusyClaim>(busy, std::chrono::milliseconds(1));
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    call();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_FALSE(returned.load());
  if (whileHeld) whileHeld();
  pass.reset();
  caller.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(busy.load());  // released after its own work
}

}  // namespace notetest
