// The queue thread: its stop from another thread and from its own, the bounded take of a loop
// its owner writes, and the traits' absorb, drop and go-ahead policies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Sync/QueueThread.h"
#include "base/Sync/WorkerThread.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

enum Op { kQuit = 0, kJob = 1, kSettings = 2, kHold = 3, kPoll = 4 };

struct Message {
  Op op;
  int value = 0;
};

struct PlainTraits {
  using Kind = Op;
  static Kind KindOf(const Message& m) { return m.op; }
  static bool IsQuit(const Message& m) { return m.op == kQuit; }
  static Message Quit() { return Message{kQuit}; }
};

// An equal waiting poll absorbs a new one; taking the quit drops what waits.
struct AbsorbDropTraits : PlainTraits {
  static bool Absorbs(const Message& waiting, const Message& incoming) {
    return waiting.op == kPoll && incoming.op == kPoll && waiting.value == incoming.value;
  }
  static constexpr bool kStopDropsWaiting = true;
};

// Settings go ahead of everything but the settings already waiting.
struct SettingsFirstTraits : PlainTraits {
  static bool GoesAhead(const Message& incoming, const Message& waiting) {
    return incoming.op == kSettings && waiting.op != kSettings;
  }
};

// Without a quit instruction: a stop ends the take.
struct NoQuitTraits {
  using Kind = Op;
  static Kind KindOf(const Message& m) { return m.op; }
  static bool IsQuit(const Message&) { return false; }
};

std::vector<int> Ops(const std::vector<Message>& list) {
  std::vector<int> ops;
  for (const auto& m : list) ops.push_back(m.op * 10 + m.value);
  return ops;
}

// Records what the thread handles; a kHold waits for release.
template <typename Traits>
struct Recorder {
  SystemTool::QueueThread<Message, Traits> thread;
  std::mutex mutex;
  std::vector<int> handled;
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> stopInside{false};

  void Start() {
    thread.Start(
        [this](const Message& m) {
          {
            std::lock_guard<std::mutex> lock(mutex);
            handled.push_back(m.op * 10 + m.value);
          }
          if (m.op == kHold) {
            inside = true;
            while (!release) std::this_thread::sleep_for(milliseconds(1));
          }
          if (stopInside && m.op == kJob) thread.Stop();
        },
        [](const Message&, const std::string&) {});
  }
  std::vector<int> Handled() {
    std::lock_guard<std::mutex> lock(mutex);
    return handled;
  }
};

TEST(QueueThread, StopFromAnotherThreadFinishesTheRunningOneAndJoins) {
  Recorder<PlainTraits> r;
  r.Start();
  r.thread.Add(Message{kHold});
  ASSERT_TRUE(WaitUntil([&] { return r.inside.load(); }));
  for (int i = 1; i <= 5; ++i) r.thread.Add(Message{kJob, i});
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    r.thread.Stop();
    stopped = true;
  });
  // The quit stands in front of the five jobs: the stop is under way.
  ASSERT_TRUE(WaitUntil([&] { return r.thread.Size() == 6u; }));
  EXPECT_FALSE(stopped.load());  // joins: waits for the running one
  r.release = true;
  stopper.join();
  EXPECT_FALSE(r.thread.Running());
  // The quit went in front: nothing queued ran, and it all still waits (no drop policy).
  EXPECT_EQ(r.Handled(), (std::vector<int>{30, 0}));
  EXPECT_EQ(r.thread.Size(), 5u);
  r.thread.Stop();  // a second stop is harmless
}

TEST(QueueThread, StopFromItsOwnThreadDetachesAndTheLoopEndsAfterTheHandler) {
  auto r = std::make_unique<Recorder<PlainTraits>>();
  r->stopInside = true;
  r->Start();
  r->thread.Add(Message{kJob, 1});
  r->thread.Add(Message{kJob, 2});
  ASSERT_TRUE(WaitUntil([&] { return !r->thread.Running(); }));  // detached, no dead-lock
  EXPECT_TRUE(r->thread.StopRequested());
  ASSERT_TRUE(WaitUntil([&] { return r->Handled().size() == 2; }));
  // The detached loop still runs until it takes the quit; the recorder must outlive it.
  ASSERT_TRUE(WaitUntil([&] { return r->thread.Ended(); }));
  EXPECT_EQ(r->Handled(), (std::vector<int>{11, 0}));
  EXPECT_EQ(r->thread.Size(), 1u);
}

TEST(QueueThread, StopRightAfterStartNeverHangs) {
  for (int i = 0; i < 200; ++i) {
    SystemTool::QueueThread<Message, NoQuitTraits> noQuit;
    noQuit.Start([](const Message&) {}, [](const Message&, const std::string&) {});
    SystemTool::QueueThread<Message, PlainTraits> withQuit;
    withQuit.Start([](const Message&) {}, [](const Message&, const std::string&) {});
    const auto t0 = Clock::now();
    noQuit.Stop();
    withQuit.Stop();
    ASSERT_LT(Clock::now() - t0, std::chrono::seconds(2)) << "round " << i;
  }
}

TEST(QueueThread, StopBeforeStartPlacesTheQuitSoALaterStartRunsNothing) {
  Recorder<PlainTraits> r;
  r.thread.Add(Message{kJob, 1});
  r.thread.Stop();
  EXPECT_EQ(Ops(r.thread.Waiting()), (std::vector<int>{0, 11}));
  r.Start();
  ASSERT_TRUE(WaitUntil([&] { return r.Handled().size() == 1; }));
  r.thread.Stop();
  EXPECT_EQ(r.Handled(), std::vector<int>{0});
}

TEST(QueueThread, BoundedTakeInAnOwnersLoopWakesOnPushOrAfterTheWait) {
  SystemTool::QueueThread<Message, NoQuitTraits> thread;
  std::atomic<int> timeouts{0};
  std::mutex mutex;
  std::vector<int> taken;
  ASSERT_TRUE(thread.StartLoop([&] {
    for (;;) {
      auto next = thread.TakeFor(milliseconds(30));
      if (!next) {
        if (thread.StopRequested()) return;
        ++timeouts;  // the periodic work of a loop that also wakes on its own
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex);
      taken.push_back(next->value);
    }
  }));
  EXPECT_FALSE(thread.StartLoop([] {}));  // once only
  ASSERT_TRUE(WaitUntil([&] { return timeouts.load() >= 2; }));
  const auto t0 = Clock::now();
  thread.Add(Message{kJob, 7});
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return taken.size() == 1;
  }));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
  thread.Stop();
  EXPECT_FALSE(thread.Running());
  EXPECT_EQ(taken, std::vector<int>{7});

  // Directly: an empty queue answers after the wait, not at once and not never.
  SystemTool::QueueThread<Message, NoQuitTraits> idle;
  const auto t1 = Clock::now();
  EXPECT_FALSE(idle.TakeFor(milliseconds(40)));
  EXPECT_GE(Clock::now() - t1, milliseconds(40));
  idle.Add(Message{kJob, 1});
  auto got = idle.TakeFor(milliseconds(40));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value, 1);
}

TEST(QueueThread, AnOwnersLoopThatEndedOnItsOwnStartsAgainOnTheSameQueueButNotAfterStop) {
  SystemTool::QueueThread<Message, NoQuitTraits> thread;
  std::mutex mutex;
  std::vector<int> taken;
  std::atomic<bool> release{false};
  // Ends on its own after one instruction, as a loop does when its owner's state says so.
  auto once = [&] {
    auto next = thread.Take();
    if (next) {
      std::lock_guard<std::mutex> lock(mutex);
      taken.push_back(next->value);
    }
    while (!release) std::this_thread::sleep_for(milliseconds(1));
  };
  auto takenNow = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return taken;
  };
  thread.Add(Message{kJob, 1});
  ASSERT_TRUE(thread.StartLoop(once));
  ASSERT_TRUE(WaitUntil([&] { return takenNow().size() == 1; }));
  EXPECT_FALSE(thread.StartLoop(once));  // still running
  thread.Add(Message{kJob, 2});          // waits for the next loop
  release = true;
  ASSERT_TRUE(WaitUntil([&] { return thread.Ended(); }));
  ASSERT_TRUE(thread.StartLoop(once));  // joined the ended one, took over what waits
  ASSERT_TRUE(WaitUntil([&] { return takenNow().size() == 2; }));
  EXPECT_EQ(takenNow(), (std::vector<int>{1, 2}));
  thread.Stop();
  EXPECT_FALSE(thread.Running());
  thread.Add(Message{kJob, 3});
  EXPECT_FALSE(thread.StartLoop(once));  // a stopped thread stays stopped
  EXPECT_EQ(thread.Size(), 1u);
}

TEST(QueueThread, AbsorbAndDropPolicies) {
  struct Case {
    const char* name;
    std::vector<Message> added;
    std::vector<int> waiting;
  };
  const std::vector<Case> cases = {
      {"equal poll absorbed", {{kPoll, 1}, {kPoll, 1}}, {41}},
      {"different poll kept", {{kPoll, 1}, {kPoll, 2}, {kPoll, 1}}, {41, 42}},
      {"jobs never absorbed", {{kJob, 1}, {kJob, 1}}, {11, 11}},
      {"behind a job", {{kPoll, 1}, {kJob, 1}, {kPoll, 1}}, {41, 11}},
  };
  for (const auto& c : cases) {
    SystemTool::QueueThread<Message, AbsorbDropTraits> q;
    for (const auto& m : c.added) q.Add(m);
    EXPECT_EQ(Ops(q.Waiting()), c.waiting) << c.name;
  }
  SystemTool::QueueThread<Message, AbsorbDropTraits> q;
  EXPECT_EQ(q.Place(Message{kPoll, 3}), QueuePlace::kBack);
  EXPECT_EQ(q.Place(Message{kPoll, 3}), QueuePlace::kAbsorbed);

  // Drop: what waits when the quit is taken is gone; without the policy it stays.
  Recorder<AbsorbDropTraits> dropping;
  dropping.Start();
  dropping.thread.Add(Message{kHold});
  ASSERT_TRUE(WaitUntil([&] { return dropping.inside.load(); }));
  for (int i = 1; i <= 4; ++i) dropping.thread.Add(Message{kJob, i});
  std::thread stopper([&] { dropping.thread.Stop(); });
  // The quit stands in front of the four jobs: the stop is under way.
  ASSERT_TRUE(WaitUntil([&] { return dropping.thread.Size() == 5u; }));
  dropping.thread.Add(Message{kJob, 9});  // during the stop
  dropping.release = true;
  stopper.join();
  EXPECT_EQ(dropping.Handled(), (std::vector<int>{30, 0}));
  EXPECT_EQ(dropping.thread.Size(), 0u);
}

TEST(QueueThread, SettingsGoAheadOfEverythingButTheSettingsAtTheFront) {
  struct Case {
    std::vector<Op> sent;
    std::vector<int> waiting;
    QueuePlace lastPlace;
  };
  const std::vector<Case> cases = {
      {{kJob, kJob, kSettings}, {20, 10, 10}, QueuePlace::kAhead},
      {{kSettings, kJob, kSettings}, {20, 20, 10}, QueuePlace::kAhead},
      {{kSettings, kSettings, kSettings}, {20, 20, 20}, QueuePlace::kBack},
      {{kJob, kSettings, kJob, kSettings}, {20, 20, 10, 10}, QueuePlace::kAhead},
      {{kQuit, kSettings}, {20, 0}, QueuePlace::kAhead},
      {{kJob, kHold, kJob}, {10, 30, 10}, QueuePlace::kBack},
  };
  for (const auto& c : cases) {
    SystemTool::QueueThread<Message, SettingsFirstTraits> q;
    QueuePlace last = QueuePlace::kAbsorbed;
    for (Op op : c.sent) last = q.Place(Message{op});
    EXPECT_EQ(Ops(q.Waiting()), c.waiting);
    EXPECT_EQ(last, c.lastPlace);
  }
  // A job right behind a finished one can be taken out by the owner's loop.
  SystemTool::QueueThread<Message, SettingsFirstTraits> q;
  q.Add(Message{kJob});
  q.Add(Message{kSettings});
  EXPECT_FALSE(q.TakeFrontIf([](const Message& m) { return m.op == kJob; }));
  ASSERT_TRUE(q.TakeFrontIf([](const Message& m) { return m.op == kSettings; }));
  EXPECT_EQ(Ops(q.Waiting()), std::vector<int>{10});
}

TEST(WorkerThread, StopRequestThenJoinAndARestartClearsTheRequest) {
  SystemTool::WorkerThread worker;
  std::atomic<int> passes{0};
  auto body = [&] {
    while (!worker.StopRequested()) {
      ++passes;
      std::this_thread::sleep_for(milliseconds(1));
    }
  };
  ASSERT_TRUE(worker.Start(body));
  EXPECT_FALSE(worker.Start(body));  // one at a time
  ASSERT_TRUE(WaitUntil([&] { return passes.load() > 0; }));
  worker.Stop();
  EXPECT_FALSE(worker.Running());
  const int before = passes.load();
  ASSERT_TRUE(worker.Start(body));
  ASSERT_TRUE(WaitUntil([&] { return passes.load() > before; }));
  // From its own thread: the request only, then a detach; nothing joins itself.
  std::atomic<bool> selfStopped{false};
  worker.Stop();
  ASSERT_TRUE(worker.Start([&] {
    worker.Stop();
    selfStopped = true;
  }));
  ASSERT_TRUE(WaitUntil([&] { return selfStopped.load(); }));
  EXPECT_TRUE(worker.StopRequested());
  EXPECT_FALSE(worker.Running());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
