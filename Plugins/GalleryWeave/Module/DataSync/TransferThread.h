#pragma once
// One of the scheduler's two transfer threads. A run ends by itself when it finds no work, so a
// thread is started again for each run: a start is refused while a run is under way and joins the
// ended previous one first. The stop request is read by the run between its tasks.
#include <atomic>
#include <functional>
#include <utility>

#include "base/Sync/WorkerThread.h"

namespace AlbumSpace {

class TransferThread {
 public:
  TransferThread() = default;
  ~TransferThread() { Join(); }
  TransferThread(const TransferThread&) = delete;
  TransferThread& operator=(const TransferThread&) = delete;

  // False while a run is under way. The running flag is set before the run starts and cleared
  // as its last step, so a second start can never slip in between.
  bool Start(std::function<void()> run) {
    if (m_running.exchange(true)) return false;
    m_thread.Finish();
    const bool started = m_thread.Start([this, run = std::move(run)] {
      struct Done {
        std::atomic<bool>& running;
        ~Done() { running.store(false); }
      } done{m_running};
      run();
    });
    if (!started) m_running.store(false);
    return started;
  }

  bool Running() const { return m_running.load(); }
  void RequestStop() { m_thread.RequestStop(); }
  bool StopRequested() const { return m_thread.StopRequested(); }
  // Waits for the run; never called on the thread itself.
  void Join() { m_thread.Finish(); }

 private:
  std::atomic<bool> m_running{false};
  SystemTool::WorkerThread m_thread;
};

}  // namespace AlbumSpace
