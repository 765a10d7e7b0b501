// The instruction queue the sync plug-ins' managers and workers share: merge rules, the quit
// instruction's priority, and the one consumer's loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Sync/InstructionQueue.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

// The numbers show up in the failure reports: a failing kReset is reported as "27:instruction
// failed".
enum Op { kLogin = 0, kSync = 4, kQuit = 11, kReset = 27, kPushNote = 28, kPushDoc = 30 };

// The text doubles as a switch for Consumer, whose handler throws on "throw" and "throw-other".
// Otherwise it is just a label.
struct Instruction {
  Op op;
  std::string text;
};

// This is how the queue learns about its element type: KindOf is compared with the merged kinds
// given to the constructor, and IsQuit marks the instruction that ends Listen.
struct Traits {
  using Kind = Op;
  static Kind KindOf(const Instruction& in) { return in.op; }
  static bool IsQuit(const Instruction& in) { return in.op == kQuit; }
};

using Queue = SystemTool::InstructionQueue<Instruction, Traits>;

std::vector<int> Ops(const std::vector<Instruction>& list) {
  std::vector<int> ops;
  for (const auto& in : list) ops.push_back(in.op);
  return ops;
}

// Runs the queue's loop on a thread of its own and records what it handles.
class Consumer {
 public:
  explicit Consumer(Queue& queue) : m_queue(queue) {}
  // Destroying a thread that is still joinable ends the program, so the destructor joins. It
  // blocks until Listen returns, which takes a queued quit and, if a kLogin is being held,
  // m_release.
  ~Consumer() { Join(); }

  void Start() {
    m_thread = std::thread([this] {
      m_queue.Listen(
          [this](const Instruction& in) {
            {
              // The lock covers only the recording. Holding it through the wait below would block
              // a test that calls Handled() while the consumer is held.
              std::lock_guard<std::mutex> lock(m_mutex);
              m_handled.push_back(in.op);
            }
            // kLogin serves as a gate: the handler announces itself through m_inside and stays
            // there until m_release is set, which lets a test arrange the queue while nothing is
            // being taken from it.
            if (in.op == kLogin) {
              m_inside = true;
              while (!m_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (in.text == "throw") throw std::runtime_error("instruction failed");
            // An int is not a std::exception, so the loop needs a general catch to survive it; the
            // report then reads "unknown exception".
            if (in.text == "throw-other") throw 42;
          },
          [this](const Instruction& in, const std::string& what) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.push_back(std::to_string(in.op) + ":" + what);
          });
      // Set only after Listen has returned, so a test can wait for the loop's end before it joins.
      m_ended = true;
    });
  }
  void Join() {
    // After a join the thread is no longer joinable, so the destructor may call this again without
    // harm.
    if (m_thread.joinable()) m_thread.join();
  }
  std::vector<int> Handled() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handled;
  }
  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
  }

  // Atomic because the test thread and the consumer thread both use these flags without taking
  // m_mutex.
  std::atomic<bool> m_inside{false};
  std::atomic<bool> m_release{false};
  std::atomic<bool> m_ended{false};

 private:
  Queue& m_queue;
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<int> m_handled;
  std::vector<std::string> m_reports;
};

TEST(InstructionQueue, OnlyAWaitingInstructionOfAMergedKindAbsorbsANewOne) {
  struct Case {
    const char* name;
    std::vector<Op> added;
    std::vector<int> waiting;
  };
  // In the last case the second kSync finds the first still waiting behind a kReset and is
  // absorbed, although another kReset was queued in between: the whole queue is searched, not just
  // its end.
  const std::vector<Case> cases = {
      {"sync twice", {kSync, kSync}, {kSync}},
      {"each merged kind once", {kSync, kPushNote, kSync, kPushDoc, kPushNote}, {kSync, kPushNote, kPushDoc}},
      {"other kinds every time", {kReset, kReset, kLogin, kLogin}, {kReset, kReset, kLogin, kLogin}},
      {"merged behind others", {kReset, kSync, kReset, kSync}, {kReset, kSync, kReset}},
  };
  for (const auto& c : cases) {
    Queue q({kSync, kPushNote, kPushDoc});
    for (Op op : c.added) q.Add(Instruction{op, ""});
    EXPECT_EQ(Ops(q.Waiting()), c.waiting) << c.name;
  }
  Queue plain;  // no merged kinds
  EXPECT_TRUE(plain.Add(Instruction{kSync, ""}));
  EXPECT_TRUE(plain.Add(Instruction{kSync, ""}));
  EXPECT_EQ(plain.Size(), 2u);
}

TEST(InstructionQueue, MergedKindIsQueuedAgainOnceTheWaitingOneWasTaken) {
  Queue q({kSync});
  Consumer consumer(q);
  // Queued before the start, so it is the first instruction taken. Both kSync adds then meet a
  // queue that cannot change under them: the first waits, the second is absorbed.
  q.Add(Instruction{kLogin, ""});  // holds the consumer
  consumer.Start();
  ASSERT_TRUE(WaitUntil([&] { return consumer.m_inside.load(); }));
  EXPECT_TRUE(q.Add(Instruction{kSync, "first"}));
  EXPECT_FALSE(q.Add(Instruction{kSync, "second"}));
  consumer.m_release = true;
  // An empty queue is not enough, because an instruction leaves it before its handler has recorded
  // it; the second condition waits for that record.
  ASSERT_TRUE(WaitUntil([&] { return q.Size() == 0 && consumer.Handled().size() == 2; }));
  // None waits now, though one may still run: a new one is queued.
  EXPECT_TRUE(q.Add(Instruction{kSync, "third"}));
  q.Add(Instruction{kQuit, ""});
  consumer.Join();
  // The two kSync entries are "first" and "third"; "second" never entered the queue.
  EXPECT_EQ(consumer.Handled(), (std::vector<int>{kLogin, kSync, kSync, kQuit}));
}

TEST(InstructionQueue, QuitInFrontOvertakesAndClearingKeepsIt) {
  Queue q({kSync});
  q.Add(Instruction{kSync, ""});
  q.Add(Instruction{kReset, ""});
  q.AddFront(Instruction{kQuit, ""});
  EXPECT_EQ(Ops(q.Waiting()), (std::vector<int>{kQuit, kSync, kReset}));
  q.Add(Instruction{kReset, ""});
  q.ClearKeepQuit();
  EXPECT_EQ(Ops(q.Waiting()), std::vector<int>{kQuit});
  // Unlike ClearKeepQuit, this drops the waiting quit as well.
  q.Clear();
  EXPECT_TRUE(q.Waiting().empty());
  q.Add(Instruction{kReset, ""});
  q.ClearKeepQuit();  // nothing to keep
  EXPECT_TRUE(q.Waiting().empty());
}

TEST(InstructionQueue, ListenHandlesInOrderReportsFailuresAndEndsAtQuit) {
  Queue q({kSync});
  q.Add(Instruction{kReset, "throw"});
  q.Add(Instruction{kSync, "throw-other"});
  q.Add(Instruction{kReset, ""});
  q.Add(Instruction{kQuit, ""});
  // Stays in the queue, because Listen returns after handling the quit ahead of it.
  q.Add(Instruction{kReset, "never"});
  Consumer consumer(q);
  consumer.Start();
  ASSERT_TRUE(WaitUntil([&] { return consumer.m_ended.load(); }));
  consumer.Join();
  EXPECT_EQ(consumer.Handled(), (std::vector<int>{kReset, kSync, kReset, kQuit}));
  EXPECT_EQ(consumer.Reports(), (std::vector<std::string>{"27:instruction failed", "4:unknown exception"}));
  EXPECT_EQ(Ops(q.Waiting()), std::vector<int>{kReset});  // behind the quit: never handled
}

TEST(InstructionQueue, StopWhileBusyEndsAfterTheRunningInstruction) {
  Queue q({kSync});
  Consumer consumer(q);
  consumer.Start();
  q.Add(Instruction{kLogin, ""});
  ASSERT_TRUE(WaitUntil([&] { return consumer.m_inside.load(); }));
  for (int i = 0; i < 20; ++i) q.Add(Instruction{kReset, ""});
  // The consumer is still held inside kLogin, so the quit is in front before anything else can be
  // taken. Releasing first would let some of the twenty resets run and make the counts below
  // uncertain.
  q.AddFront(Instruction{kQuit, ""});
  consumer.m_release = true;
  ASSERT_TRUE(WaitUntil([&] { return consumer.m_ended.load(); }));
  consumer.Join();
  EXPECT_EQ(consumer.Handled(), (std::vector<int>{kLogin, kQuit}));
  EXPECT_EQ(q.Size(), 20u);
}

TEST(InstructionQueue, ConcurrentProducersEachInstructionHandledOnceInProducerOrder) {
  Queue q({kSync});
  std::mutex m;
  std::vector<std::string> handled;
  std::thread consumer([&] {
    q.Listen(
        [&](const Instruction& in) {
          std::lock_guard<std::mutex> lock(m);
          handled.push_back(in.text);
        },
        [](const Instruction&, const std::string&) {});
  });
  const int producers = 6, perProducer = 500;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < perProducer; ++i) {
        // kReset is not a merged kind, so all 3000 must arrive. How many kSync get through depends
        // on timing, so those are left out of the count.
        q.Add(Instruction{kReset, std::to_string(p) + ":" + std::to_string(i)});
        q.Add(Instruction{kSync, "sync"});
      }
    });
  for (auto& t : threads) t.join();
  // Added only once the producers have finished; an instruction placed behind the quit would never
  // be handled.
  q.Add(Instruction{kQuit, "quit"});
  consumer.join();
  // Starting at -1 makes 0 the first index expected from each producer. The text "3:17" means
  // producer 3, index 17, and is right only if last[3] is 16, so a lost, repeated or swapped
  // instruction fails the same check.
  std::vector<int> last(producers, -1);
  int resets = 0;
  for (const auto& text : handled) {
    if (text == "sync" || text == "quit") continue;
    const int p = std::stoi(text.substr(0, text.find(':')));
    const int i = std::stoi(text.substr(text.find(':') + 1));
    EXPECT_EQ(i, last[p] + 1) << text;
    last[p] = i;
    ++resets;
  }
  EXPECT_EQ(resets, producers * perProducer);
  EXPECT_EQ(handled.back(), "quit");
}

// Adds a limit to the inherited functions; the queue takes it from its traits type.
struct BoundedTraits : Traits {
  static constexpr std::size_t kCapacity = 3;
};

// A bounded queue refuses what does not fit, in every add path, takes again once one was taken,
// and still lets a quit in front; a merged kind absorbed by a waiting one is not called full.
TEST(InstructionQueue, BoundedQueueRefusesBeyondItsCapacity) {
  SystemTool::InstructionQueue<Instruction, BoundedTraits> q({kSync});
  EXPECT_TRUE(q.Add(Instruction{kReset, "a"}));
  EXPECT_TRUE(q.Add(Instruction{kSync, "b"}));
  EXPECT_EQ(q.Place(Instruction{kReset, "c"}), QueuePlace::kBack);
  // "a", "b" and "c" fill the three places. "d" is absorbed by the waiting "b", so it is not
  // reported as full although no place is left, while "e" finds nothing to merge with.
  EXPECT_EQ(q.Place(Instruction{kSync, "d"}), QueuePlace::kAbsorbed);
  EXPECT_EQ(q.Place(Instruction{kReset, "e"}), QueuePlace::kFull);
  EXPECT_FALSE(q.Add(Instruction{kLogin, "f"}));
  EXPECT_EQ(q.Size(), 3u);
  // Takes "a" and so frees the one place that "g" then fills.
  ASSERT_TRUE(q.TakeFrontIf([](const Instruction&) { return true; }).has_value());
  EXPECT_TRUE(q.Add(Instruction{kLogin, "g"}));
  // The quit goes in as a fourth instruction, one beyond the limit, so a full queue can still be
  // stopped.
  q.AddFront(Instruction{kQuit, "quit"});
  EXPECT_EQ(Ops(q.Waiting()), (std::vector<int>{kQuit, kSync, kReset, kLogin}));
  q.Clear();
  EXPECT_EQ(q.Size(), 0u);
  EXPECT_TRUE(q.Add(Instruction{kReset, "h"}));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
