/*
 * Exercises the pool that runs cloud-disk tasks on its threads, and the task class that wraps a
 * function with a ready flag. Gate tasks park pool threads until released, named tasks write to a
 * journal as they run, and the tests read order and completion from both. The pool is given raw
 * pointers, so the tests own the tasks and the fixture stops the pool before freeing them. Tests
 * poll with a time limit for work done on other threads, so a pool that hangs shows up as a failed
 * check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskThreadPool.h"
#include "Plugins/MemoWeave/Note/Business/NoteCloudDiskTask.h"

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// Polls every 2 ms until the condition holds or the limit has passed. The condition is tested
// before the clock, so it is evaluated at least once and again after the last sleep. The steady
// clock keeps the limit independent of changes to the system time.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Records the order tasks run in.
class Journal {
 public:
  void Add(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.push_back(name);
  }
  // Returns a copy made under the lock, so a test can compare it while pool threads keep adding
  // names.
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_names;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_names;
};

class NamedTask : public ICloudDiskTask {
 public:
  NamedTask(std::int32_t kind, std::string name, Journal* journal) : m_kind(kind), m_name(std::move(name)), m_journal(journal) {}
  std::int32_t GetType() const override { return m_kind; }
  void Run() override {
    // Counted and journaled before the body runs. A task that throws is therefore still counted,
    // and a name in the journal says that the task has begun, not that it has ended.
    ++runs;
    if (m_journal) m_journal->Add(m_name);
    if (body) body();
  }
  std::atomic<int> runs{0};
  std::function<void()> body;

 private:
  std::int32_t m_kind;
  std::string m_name;
  Journal* m_journal;
};

// A task that holds a pool thread until released.
class GateTask : public ICloudDiskTask {
 public:
  explicit GateTask(std::int32_t kind = 0) : m_kind(kind) {}
  std::int32_t GetType() const override { return m_kind; }
  void Run() override {
    // Set before the wait, so a test that sees it knows this task has left the queue and occupies
    // a thread.
    started = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition guards against spurious wakeups and also against a Release that came before
    // the wait, which would otherwise be missed.
    m_open.wait(lock, [this] { return m_released; });
    // Runs on the pool thread with the gate's mutex still held, so the callback must not call
    // Release on the same gate.
    if (afterRelease) afterRelease();
    finished = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_released = true;
    }
    m_open.notify_all();
  }
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::function<void()> afterRelease;

 private:
  std::int32_t m_kind;
  std::mutex m_mutex;
  std::condition_variable m_open;
  bool m_released = false;
};

TEST(NoteCloudDiskPool, SizeIsHalfTheProcessorsButAtLeastTwo) {
  struct Case {
    // A positive count is used as given but raised to 2, so 1 becomes 2 and 3 stays 3. Zero or a
    // negative count means half the processors rounded down: 9 gives 4, 16 gives 8. Zero
    // processors, which the standard library may report when it cannot tell, also ends at 2.
    std::int32_t count, hardware, size;
  } cases[] = {{0, 1, 2}, {0, 2, 2}, {0, 3, 2}, {0, 8, 4}, {0, 0, 2}, {-1, 16, 8}, {0, 9, 4}, {3, 8, 3}, {1, 8, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(CloudDiskThreadPool::PoolSizeFor(c.count, c.hardware), c.size) << c.count << " " << c.hardware;
  CloudDiskThreadPool pool(0);
  EXPECT_GE(pool.GetPoolSize(), 2);
}

// Both threads parked on gates; then one is freed and runs the queue alone, so the order it
// takes tasks in is the order they run in.
class NoteCloudDiskPoolOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = std::make_unique<CloudDiskThreadPool>(2);
    ASSERT_TRUE(pool->Init());
    pool->PostTask(&holdA);
    pool->PostTask(&holdB);
    // Posting before both gates have started could hand a test's task to a thread that is still
    // free, and the order would no longer be decided by the queue.
    ASSERT_TRUE(WaitFor([this] { return holdA.started && holdB.started; }));
  }
  void TearDown() override {
    // Releasing a gate twice does no harm, so tests that already freed one need no special case. A
    // gate left closed would keep the pool's join waiting forever.
    holdA.Release();
    holdB.Release();
    // The pool joins its threads before the tasks they may still be running are freed.
    pool.reset();
    owned.clear();
  }
  // Posts new tasks; the fixture keeps them until the pool has stopped.
  std::vector<NamedTask*> Post(const std::vector<std::pair<int, std::string>>& specs) {
    std::vector<NamedTask*> posted;
    for (const auto& s : specs) {
      owned.push_back(std::make_unique<NamedTask>(s.first, s.second, &journal));
      posted.push_back(owned.back().get());
      pool->PostTask(posted.back());
    }
    return posted;
  }

  // Declared before the pool, so a fixture torn down without TearDown still stops the pool first.
  Journal journal;
  GateTask holdA, holdB;
  std::vector<std::unique_ptr<NamedTask>> owned;
  std::unique_ptr<CloudDiskThreadPool> pool;
};

// With the level left at its default, type 0 goes before type 1 and each type keeps its posting
// order, so d1, although posted first, runs fourth.
TEST_F(NoteCloudDiskPoolOrder, LevelZeroTakesEveryNoteTaskFirst) {
  auto tasks = Post({{1, "d1"}, {0, "n1"}, {1, "d2"}, {0, "n2"}, {0, "n3"}, {1, "d3"}});
  holdB.Release();
  ASSERT_TRUE(WaitFor([this] { return journal.Names().size() == 6; }));
  EXPECT_EQ(journal.Names(), (std::vector<std::string>{"n1", "n2", "n3", "d1", "d2", "d3"}));
  for (const auto& t : tasks) EXPECT_EQ(t->runs, 1);
}

TEST_F(NoteCloudDiskPoolOrder, LevelOneTakesDocumentTasksFirstThenOldest) {
  // The level is set while both threads are still parked, so it governs every task taken from the
  // queue in this test.
  pool->SetLevel(CloudDiskDocumentPage);
  auto tasks = Post({{0, "n1"}, {1, "d1"}, {0, "n2"}, {1, "d2"}, {0, "n3"}});
  holdB.Release();
  ASSERT_TRUE(WaitFor([this] { return journal.Names().size() == 5; }));
  EXPECT_EQ(journal.Names(), (std::vector<std::string>{"d1", "d2", "n1", "n2", "n3"}));

  // Only note tasks at level 1: oldest first; once the queue ran dry a new post still runs.
  auto more = Post({{0, "n4"}, {0, "n5"}});
  ASSERT_TRUE(WaitFor([this] { return journal.Names().size() == 7; }));
  // Gives the free thread time to find the queue empty and go to sleep, so that n6 checks waking
  // up and not just carrying on.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto late = Post({{0, "n6"}});
  ASSERT_TRUE(WaitFor([this] { return journal.Names().size() == 8; }));
  EXPECT_EQ(journal.Names(), (std::vector<std::string>{"d1", "d2", "n1", "n2", "n3", "n4", "n5", "n6"}));
}

TEST_F(NoteCloudDiskPoolOrder, LevelChangeTakesEffectAtTheNextTake) {
  // The free thread blocks in the first task until the level is switched.
  std::atomic<bool> switched{false};
  auto tasks = Post({{0, "n1"}, {0, "n2"}, {1, "d1"}, {1, "d2"}});
  // The body can be set after posting only because both threads are parked and nobody can have
  // taken the task yet.
  tasks[0]->body = [&] { WaitFor([&] { return switched.load(); }); };
  holdB.Release();
  ASSERT_TRUE(WaitFor([this] { return journal.Names().size() == 1; }));
  // The level changes before the flag is raised, so n1 cannot return and the next task cannot be
  // taken under the old level. Level 0 would have continued with n2; now d1 and d2 overtake it.
  pool->SetLevel(CloudDiskDocumentPage);
  switched = true;
  ASSERT_TRUE(WaitFor([this] { return journal.Names().size() == 4; }));
  EXPECT_EQ(journal.Names(), (std::vector<std::string>{"n1", "d1", "d2", "n2"}));
}

TEST(NoteCloudDiskPool, StopLeavesRunningAndLaterTasksAlone) {
  CloudDiskThreadPool pool(2);
  EXPECT_FALSE(pool.IsRunning());  // tasks posted now would wait for Init
  ASSERT_TRUE(pool.Init());
  EXPECT_TRUE(pool.IsRunning());
  GateTask running;
  pool.PostTask(&running);
  ASSERT_TRUE(WaitFor([&] { return running.started.load(); }));
  pool.Stop();  // the pool only stops when destroyed
  NamedTask after(0, "after", nullptr);
  pool.PostTask(&after);
  // The gate still holds one of the two threads, so this task runs on the other one and shows that
  // Stop disabled neither posting nor taking.
  EXPECT_TRUE(WaitFor([&] { return after.runs == 1; }));
  EXPECT_FALSE(running.finished);
  running.Release();
  EXPECT_TRUE(WaitFor([&] { return running.finished.load(); }));
  EXPECT_TRUE(pool.IsRunning());
}

TEST(NoteCloudDiskPool, DestroyWhileTasksRunFinishesThemAndDropsTheQueue) {
  auto pool = std::make_unique<CloudDiskThreadPool>(2);
  ASSERT_TRUE(pool->Init());
  GateTask a, b;
  NamedTask queued1(0, "q1", nullptr), queued2(1, "q2", nullptr), postedLate(0, "late", nullptr);
  // unique_ptr::reset clears the pointer before it deletes the pool, so a task running during
  // destruction cannot reach the pool through the smart pointer.
  CloudDiskThreadPool* raw = pool.get();
  // A running task posts once the pool is already stopping: that task must never run.
  a.afterRelease = [&] { raw->PostTask(&postedLate); };
  pool->PostTask(&a);
  pool->PostTask(&b);
  ASSERT_TRUE(WaitFor([&] { return a.started && b.started; }));
  pool->PostTask(&queued1);
  pool->PostTask(&queued2);

  std::atomic<bool> destroyed{false};
  // Destruction needs its own thread: it blocks until the gates open, and this thread is the one
  // that opens them.
  std::thread destroyer([&] {
    pool.reset();
    destroyed = true;
  });
  // The destructor waits for the running tasks.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(destroyed);
  a.Release();
  b.Release();
  destroyer.join();
  EXPECT_TRUE(a.finished);
  EXPECT_TRUE(b.finished);
  // Tasks still queued when destruction began are dropped, not worked off, so their owners must
  // not count on them having run.
  EXPECT_EQ(queued1.runs, 0);
  EXPECT_EQ(queued2.runs, 0);
  EXPECT_EQ(postedLate.runs, 0);
}

TEST(NoteCloudDiskPool, ThrowingTaskIsReadyAndThePoolGoesOn) {
  CloudDiskThreadPool pool(2);
  ASSERT_TRUE(pool.Init());
  NoteCloudDiskTask bad;
  bad.SetFuncandData([](void*) { throw std::runtime_error("content fetch failed"); }, nullptr);
  NamedTask rawThrow(0, "raw", nullptr);
  // An int is not a std::exception, so a handler for that type alone would let it escape the
  // thread function and end the process.
  rawThrow.body = [] { throw 42; };
  pool.PostTask(&bad);
  pool.PostTask(&rawThrow);
  EXPECT_TRUE(WaitFor([&] { return bad.IsReady(); }));
  EXPECT_TRUE(WaitFor([&] { return rawThrow.runs == 1; }));
  // Both threads survived: two blocking tasks run at once.
  GateTask g1, g2;
  pool.PostTask(&g1);
  pool.PostTask(&g2);
  // Both gates can be started at the same time only if two threads are alive. Had one died from a
  // throw, the second gate would stay queued until the time limit.
  EXPECT_TRUE(WaitFor([&] { return g1.started && g2.started; }));
  g1.Release();
  g2.Release();
  EXPECT_TRUE(WaitFor([&] { return g1.finished && g2.finished; }));
}

TEST(NoteCloudDiskTaskTest, RunsItsFunctionOnceThenReady) {
  NoteCloudDiskTask task;
  EXPECT_EQ(task.GetType(), 0);
  EXPECT_FALSE(task.IsReady());
  int first = 0, second = 0;
  std::vector<void*> args;
  task.SetFuncandData([&](void* p) { ++first; args.push_back(p); }, &first);
  // The second call replaces both the function and its argument; nothing from the first is run or
  // passed on.
  task.SetFuncandData([&](void* p) { ++second; args.push_back(p); }, &second);
  task.Run();
  EXPECT_TRUE(task.IsReady());
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(args, (std::vector<void*>{&second}));

  NoteCloudDiskTask empty;  // no function: logged, ready, nothing called
  empty.Run();
  EXPECT_TRUE(empty.IsReady());
}

// The results are plain ints written on pool threads and read here as soon as IsReady turns true.
// This works only if the flag is raised after the function has returned and also makes its write
// visible to the reader.
TEST(NoteCloudDiskTaskTest, PostersSeeReadyOnlyAfterTheirWork) {
  CloudDiskThreadPool pool(0);
  ASSERT_TRUE(pool.Init());
  const int kTasks = 64;
  std::vector<std::unique_ptr<NoteCloudDiskTask>> tasks;
  // Sized up front, so the element addresses given to the tasks stay valid.
  std::vector<int> results(kTasks, 0);
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(std::make_unique<NoteCloudDiskTask>());
    tasks.back()->SetFuncandData(
        [](void* p) {
          // The delay widens the gap between start and write, so a flag raised too early would be
          // caught reading 0 instead of 7.
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          *static_cast<int*>(p) = 7;
        },
        &results[i]);
  }
  for (auto& t : tasks) pool.PostTask(t.get());
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(WaitFor([&] { return tasks[i]->IsReady(); }));
    EXPECT_EQ(results[i], 7);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
