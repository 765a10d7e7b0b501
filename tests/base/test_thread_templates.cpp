// Queue and thread templates under concurrent producers, stop and de-duplication.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Thread.h>

#include "base/Thread/MsgCallFunc.h"
#include "base/Thread/PocoTasker.h"
#include "base/Thread/StdQueue.h"
#include "base/Thread/StdTasker.h"
#include "base/Thread/StdTaskerExt.h"
#include "base/Thread/WorkerThreadPool.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

using Clock = std::chrono::steady_clock;

// Equality takes in both members, and ProduceUnique's de-duplication in the first test rests on
// it: {200, ""} and {200, "x"} both stay in the queue. ExtTasker uses id to find the handler and
// passes text to it.
struct Msg {
  int id = 0;
  std::string text;
  bool operator==(const Msg& o) const { return id == o.id && text == o.text; }
};

class CountingTasker : public StdTasker<int> {
 public:
  // The thread is stopped here, not left to the base class, because mutex, seen and hold are
  // destroyed before the base destructor runs and Consume may still be using them. It also covers
  // a test that leaves early through a failed ASSERT.
  ~CountingTasker() override { StopThread(); }
  void Consume(const int& v) override {
    // Thrown before the lock and the push, so a negative element leaves no trace in seen.
    if (v < 0) throw std::runtime_error("bad element");
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(v);
    // Runs after the push and with the mutex still held, so Seen() blocks for as long as hold
    // does. A test that holds the consumer must watch its own atomics until it lets go.
    if (hold) hold();
  }
  std::vector<int> Seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
  std::mutex mutex;
  std::vector<int> seen;
  std::function<void()> hold;
};

TEST(StdQueue, ProduceUniqueKeepsOneWaitingCopyAndRequeuesAfterTake) {
  StdQueue<Msg> q;
  q.ProduceUnique(Msg{200, ""});
  q.ProduceUnique(Msg{200, ""});
  q.ProduceUnique(Msg{200, "x"});  // different text: a different element
  EXPECT_EQ(q.Size(), 2u);
  Msg m;
  ASSERT_TRUE(q.Take(m));
  EXPECT_EQ(m.id, 200);
  // The first {200, ""} has been taken, so no equal element is waiting and this one is queued
  // again: the size goes from 1 back to 2.
  q.ProduceUnique(Msg{200, ""});
  EXPECT_EQ(q.Size(), 2u);
}

TEST(StdQueue, TakeAfterStopIsFalseEvenWithWaitingElements) {
  StdQueue<int> q;
  q.Put(1);
  q.Put(2);
  q.Stop();
  int v = 0;
  // Stop wins over waiting elements: Take fails without removing one, so both are still counted
  // below.
  EXPECT_FALSE(q.Take(v));
  EXPECT_EQ(q.Size(), 2u);
}

TEST(StdTasker, ConcurrentProducersEveryElementConsumedOnceInProducerOrder) {
  CountingTasker tasker;
  tasker.StartThread();
  const int producers = 8, perProducer = 2000;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([&, p] {
      // The values are distinct over all producers, and division gives the producer back: 4005 /
      // 2000 is producer 2, its element 5.
      for (int i = 0; i < perProducer; ++i) tasker.queue().Put(p * perProducer + i);
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(WaitUntil([&] { return tasker.Seen().size() == size_t(producers * perProducer); }));
  auto seen = tasker.Seen();
  std::set<int> unique(seen.begin(), seen.end());
  EXPECT_EQ(unique.size(), seen.size());
  // Each producer's elements keep their order.
  std::vector<int> last(producers, -1);
  // Only the order within one producer is checked, since the producers interleave freely. The
  // marks start at -1 so that producer 0's first value, 0, counts as greater.
  for (int v : seen) {
    int p = v / perProducer;
    EXPECT_GT(v, last[p]);
    last[p] = v;
  }
  tasker.StopThread();
}

TEST(StdTasker, StopWhileIdleReturnsAndDropsLaterElements) {
  CountingTasker tasker;
  tasker.StartThread();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto t0 = Clock::now();
  tasker.StopThread();
  // The consumer has nothing to take here, so a stop that failed to wake it would hang or overrun
  // this bound.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  tasker.queue().Put(5);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(tasker.Seen().empty());
}

TEST(StdTasker, StopRacingTheConsumerNeverHangs) {
  // Stop right after start, many times: the consumer may be between its test and its wait.
  for (int i = 0; i < 200; ++i) {
    CountingTasker tasker;
    tasker.StartThread();
    auto t0 = Clock::now();
    tasker.StopThread();
    ASSERT_LT(Clock::now() - t0, std::chrono::seconds(2)) << "round " << i;
  }
}

TEST(StdTasker, StopWithWaitingElementsFinishesCurrentOneOnly) {
  CountingTasker tasker;
  std::atomic<bool> release{false};
  std::atomic<bool> inside{false};
  tasker.hold = [&] {
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  tasker.StartThread();
  tasker.queue().Put(1);
  // Once inside is set, the consumer is held in element 1, so the 48 elements put next can only
  // wait.
  ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
  for (int i = 2; i < 50; ++i) tasker.queue().Put(int(i));
  // Stopping needs a thread of its own: release is set only further down, so a StopThread that
  // waits for the held element would never return here.
  std::thread stopper([&] { tasker.StopThread(); });
  // The element under way ends only once the stop has reached the queue.
  EXPECT_TRUE(WaitUntil([&] { return tasker.queue().IsStopped(); }));
  release = true;
  stopper.join();
  EXPECT_EQ(tasker.Seen(), std::vector<int>{1});
}

TEST(StdTasker, ThrowingConsumeDoesNotEndTheThread) {
  CountingTasker tasker;
  tasker.StartThread();
  tasker.queue().Put(-1);
  tasker.queue().Put(7);
  // One element, not two, is awaited: -1 throws before it is recorded, and 7 arrives only if the
  // thread outlived that exception.
  ASSERT_TRUE(WaitUntil([&] { return tasker.Seen().size() == 1; }));
  EXPECT_EQ(tasker.Seen()[0], 7);
  tasker.StopThread();
}

using Handler = std::function<int(const std::string&)>;

class ExtTasker : public StdTaskerExt<Msg, int, Handler> {
 public:
  ~ExtTasker() override { StopThread(); }
  void Consume(const Msg& m) override {
    Handler h = GetCBFunc(m.id);
    std::lock_guard<std::mutex> lock(mutex);
    // An id without a handler gives an empty function, and calling that would throw, so -1 is
    // recorded in its place.
    results.push_back(h ? h(m.text) : -1);
  }
  std::mutex mutex;
  std::vector<int> results;
};

TEST(MsgCallFunc, FirstHandlerStaysAndMissingIdGivesEmptyHandler) {
  MsgCallFunc<int, Handler> table;
  EXPECT_TRUE(table.RegisterMsg(1, [](const std::string&) { return 10; }));
  // A repeated registration also reports true, so the return value does not tell that the second
  // handler was ignored; the call below still gives 10.
  EXPECT_TRUE(table.RegisterMsg(1, [](const std::string&) { return 20; }));
  ASSERT_TRUE(table.GetCBFunc(1));
  EXPECT_EQ(table.GetCBFunc(1)(""), 10);
  EXPECT_FALSE(table.GetCBFunc(2));
}

TEST(StdTaskerExt, ConsumesThroughRegisteredHandlers) {
  ExtTasker t;
  t.RegisterMsg(1, [](const std::string& s) { return int(s.size()); });
  t.StartThread();
  t.queue().Put(Msg{1, "abc"});
  t.queue().Put(Msg{9, "zz"});
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.results.size() == 2;
  }));
  // Declared after t, so the lock is released before t's destructor stops the thread.
  std::lock_guard<std::mutex> lock(t.mutex);
  // "abc" gives its length, 3, through handler 1; id 9 has no handler and gives -1.
  EXPECT_EQ(t.results, (std::vector<int>{3, -1}));
}

// Every pool thread runs Loop on the same owner, so handled and names are shared and are written
// under the mutex.
class PoolOwner {
 public:
  void Loop(Poco::NotificationQueue* q) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      names.insert(Poco::Thread::current() ? Poco::Thread::current()->name() : "");
    }
    for (;;) {
      // The AutoPtr takes over the reference the queue hands out, so each notification is released
      // at the end of its round. A null one means only that the wait was woken, and the loop goes
      // on.
      Poco::AutoPtr<Poco::Notification> n(q->waitDequeueNotification());
      if (n.isNull()) continue;
      if (dynamic_cast<StopNotification*>(n.get())) return;
      if (auto* w = dynamic_cast<WorkNotification<int>*>(n.get())) {
        // Called before the lock is taken, unlike in CountingTasker, so that both workers can be
        // held at the same time.
        if (hold) hold();
        std::lock_guard<std::mutex> lock(mutex);
        handled.push_back(w->value());
      }
    }
  }
  std::size_t Handled() {
    std::lock_guard<std::mutex> lock(mutex);
    return handled.size();
  }
  std::mutex mutex;
  std::vector<int> handled;
  std::set<std::string> names;
  std::function<void()> hold;
};

TEST(WorkerThreadPool, TwoNamedThreadsShareConcurrentWork) {
  PoolOwner owner;
  WorkerThreadPool<PoolOwner, int> pool(&owner, &PoolOwner::Loop, 2);
  auto t0 = Clock::now();
  ASSERT_TRUE(pool.Start());
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(190));
  EXPECT_EQ(pool.ThreadCount(), 2u);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < 500; ++i) pool.AddtoQueue(p * 500 + i);
    });
  for (auto& t : producers) t.join();
  ASSERT_TRUE(WaitUntil([&] { return owner.Handled() == 2000; }));
  EXPECT_TRUE(pool.Stop());
  EXPECT_EQ(pool.ThreadCount(), 0u);
  // The workers have ended by now, so handled and names are read without the mutex.
  std::set<int> unique(owner.handled.begin(), owner.handled.end());
  EXPECT_EQ(unique.size(), 2000u);
  EXPECT_EQ(owner.names, (std::set<std::string>{"WorkerThreadPool#0", "WorkerThreadPool#1"}));
}

TEST(WorkerThreadPool, StopDropsQueuedWorkAndNeverStartedPoolStopsAtOnce) {
  PoolOwner idle;
  WorkerThreadPool<PoolOwner, int> never(&idle, &PoolOwner::Loop, 2);
  EXPECT_TRUE(never.Stop());

  PoolOwner owner;
  std::atomic<bool> release{false};
  std::atomic<int> inside{0};
  owner.hold = [&] {
    ++inside;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  WorkerThreadPool<PoolOwner, int> pool(&owner, &PoolOwner::Loop, 2);
  pool.Start();
  for (int i = 0; i < 100; ++i) pool.AddtoQueue(i);
  // Both workers are held with one item each, which leaves the other 98 in the queue.
  ASSERT_TRUE(WaitUntil([&] { return inside.load() == 2; }));
  std::thread stopper([&] { pool.Stop(); });
  // Gives the stopper time to reach the pool before the workers are let go; released earlier, they
  // could take further items and the count would pass 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  release = true;
  stopper.join();
  EXPECT_EQ(owner.Handled(), 2u);  // the two running items finish, the rest is dropped
}

class TextTasker : public PocoTasker<std::string> {
 public:
  ~TextTasker() override { StopThread(); }
  void Consume(const std::string& s) override {
    if (s == "throw") throw std::runtime_error("bad");
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(s);
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  }
  std::mutex mutex;
  std::vector<std::string> seen;
};

TEST(PocoTasker, ConcurrentProducersThenStop) {
  TextTasker t;
  t.StartThread();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < 500; ++i) t.Put(std::to_string(p) + ":" + std::to_string(i));
    });
  // Put while the producers run, so it lands anywhere among their 2000 elements. It throws before
  // being counted, hence the wait for 2000 and not 2001.
  t.Put("throw");
  for (auto& th : producers) th.join();
  ASSERT_TRUE(WaitUntil([&] { return t.Count() == 2000; }));
  auto t0 = Clock::now();
  t.StopThread();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
