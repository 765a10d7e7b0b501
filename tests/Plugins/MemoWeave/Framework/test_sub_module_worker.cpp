// The sub-module worker frame: queue merging, QUIT priority, failures, teardown and the tests'
// operator observer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"
#include "tests/Plugins/MemoWeave/support/RecordingWorker.h"
#include "tests/support/TestHelpers.h"

using namespace SyncService;
using Clock = std::chrono::steady_clock;

namespace {
namespace OLMAR_UNITY_ID {

// A LOGIN holds the thread until release; a RESETFAILED throws when asked to.
class ProbeWorker : public notetest::RecordingWorker {
 public:
  ProbeWorker() : RecordingWorker(Records::Run, kNoteType, "Probe") {}
  // Stop has to run here, while the atomics and this OnRun override still exist. By the time a
  // base destructor runs they are gone, and a thread still polling release or about to call OnRun
  // would touch a destroyed part.
  ~ProbeWorker() override { SubModuleWorker::Stop(); }

  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  bool throwOnReset = false;

 protected:
  void OnRun(int op) override {
    if (op == NoteControInstruction::RESETFAILED && throwOnReset) throw std::runtime_error("reset failed");
    if (op == NoteControInstruction::LOGIN) {
      inside = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

void Send(SubModuleWorker& w, NoteControInstruction::Operator op, const std::string& exdata = "") {
  w.Notification(NoteControInstruction(op, exdata));
}

// While LOGIN holds the thread, everything sent after it piles up. The three SYNCs collapse into
// the one already waiting, even the one with a different exdata, while both RESETFAILED stay: 0,
// 4, 27, 27.
TEST(SubModuleWorker, WaitingSyncIsMergedOthersAreNot) {
  ProbeWorker w;
  w.Init(nullptr);
  Send(w, NoteControInstruction::LOGIN);  // blocks the thread
  ASSERT_TRUE(WaitUntil([&] { return w.inside.load(); }));
  Send(w, NoteControInstruction::SYNC);
  Send(w, NoteControInstruction::SYNC);
  Send(w, NoteControInstruction::SYNC, "with text");
  Send(w, NoteControInstruction::RESETFAILED);
  Send(w, NoteControInstruction::RESETFAILED);
  w.release = true;
  ASSERT_TRUE(WaitUntil([&] { return w.Ops().size() == 4; }));
  EXPECT_EQ(w.Ops(), (std::vector<int>{0, 4, 27, 27}));
  // A SYNC sent while one runs (none waiting) is queued.
  Send(w, NoteControInstruction::SYNC);
  ASSERT_TRUE(WaitUntil([&] { return w.Ops().size() == 5; }));
  w.Stop();
}

// Stop is called while LOGIN still blocks, so its QUIT meets 20 waiting RESETFAILED. Only 0 in Ops
// proves that none of them ran before the thread ended.
TEST(SubModuleWorker, StopOvertakesWaitingInstructionsAndIsBounded) {
  ProbeWorker w;
  w.Init(nullptr);
  Send(w, NoteControInstruction::LOGIN);
  ASSERT_TRUE(WaitUntil([&] { return w.inside.load(); }));
  for (int i = 0; i < 20; ++i) Send(w, NoteControInstruction::RESETFAILED);
  // Stop waits for the running LOGIN, so another thread has to let it go. The 50 ms delay gives
  // Stop time to be waiting by then.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    w.release = true;
  });
  auto t0 = Clock::now();
  EXPECT_TRUE(w.Stop());
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  releaser.join();
  EXPECT_EQ(w.Ops(), std::vector<int>{0});
  EXPECT_TRUE(w.Stop());  // again: returns without waiting
}

// A QUIT sent through Notification keeps its place in the queue, unlike the one from Stop: the
// RESETFAILED before it still runs, the SYNC after it does not.
TEST(SubModuleWorker, QuitThroughNotificationEndsTheThreadInOrder) {
  ProbeWorker w;
  w.Init(nullptr);
  Send(w, NoteControInstruction::RESETFAILED);
  Send(w, NoteControInstruction::QUIT);
  Send(w, NoteControInstruction::SYNC);
  // The absence of a SYNC cannot be waited for, so the test leaves it a short time in which it
  // could wrongly show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(w.Ops(), std::vector<int>{27});
  w.Stop();
}

TEST(SubModuleWorker, ThrowingCallbackDoesNotEndTheThread) {
  ProbeWorker w;
  w.throwOnReset = true;
  w.Init(nullptr);
  Send(w, NoteControInstruction::RESETFAILED);
  Send(w, NoteControInstruction::SYNC);
  ASSERT_TRUE(WaitUntil([&] { return w.Ops().size() == 2; }));
  // The throwing instruction is still listed in Ops, and the 4 behind it shows that the thread
  // outlived the exception.
  EXPECT_EQ(w.Ops(), (std::vector<int>{27, 4}));
  w.Stop();
}

TEST(SubModuleWorker, ObserverSeesEachOperatorBeforeTheWorkButNotQuit) {
  ProbeWorker w;
  std::mutex m;
  std::vector<std::string> seen;
  // Each entry is the operator and the number of operators recorded before it. "4@1" therefore
  // means that SYNC was announced when only the RESETFAILED had been recorded, and the throw did
  // not silence the observer.
  w.SetOperatorObserver([&](const NoteControInstruction::Operator& op) {
    // The work of this operator has not started yet.
    const std::size_t done = w.Ops().size();
    std::lock_guard<std::mutex> lock(m);
    seen.push_back(std::to_string(op) + "@" + std::to_string(done));
  });
  w.throwOnReset = true;
  w.Init(nullptr);
  Send(w, NoteControInstruction::RESETFAILED);
  Send(w, NoteControInstruction::SYNC);
  // QUIT ends the thread without being shown to the observer, and the SYNC behind it is neither
  // observed nor run.
  Send(w, NoteControInstruction::QUIT);
  Send(w, NoteControInstruction::SYNC);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  w.Stop();
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(seen, (std::vector<std::string>{"27@0", "4@1"}));
  EXPECT_EQ(w.Ops(), (std::vector<int>{27, 4}));
}

TEST(SubModuleWorker, DestroyedWithoutStopJoinsItsThread) {
  auto w = std::make_unique<ProbeWorker>();
  w->Init(nullptr);
  w->Init(nullptr);  // a second Init keeps the one thread
  Send(*w, NoteControInstruction::SYNC);
  ASSERT_TRUE(WaitUntil([&] { return w->Ops().size() == 1; }));
  w.reset();  // would terminate on a joinable thread
  SUCCEED();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
