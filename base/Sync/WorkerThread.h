#pragma once
// One thread of an owner and the way it stops: a stop request the body polls, then a join, or,
// when the stop comes from the thread itself, a detach (a thread cannot join itself).
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/Thread/ThreadError.h"

namespace SystemTool {

class WorkerThread {
 public:
  WorkerThread() = default;
  // Never destroys a joinable thread: stops it first.
  ~WorkerThread() { Stop(); }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Runs body on a new thread with the stop request cleared; false while a thread is still
  // joinable. Nothing the body throws leaves the thread.
  bool Start(std::function<void()> body) {
    if (m_thread.joinable()) return false;
    m_stopRequested.store(false);
    m_ended.store(false);
    // The body starts once m_thread is set, so it may stop itself at once.
    std::lock_guard<std::mutex> starting(m_starting);
    m_thread = std::thread([this, body = std::move(body)] {
      { std::lock_guard<std::mutex> started(m_starting); }
      try {
        body();
      } catch (...) {
        ThreadDetail::PrintCurrentException();
      }
      // Last touch of the owner: after this a detached thread no longer needs it.
      m_ended.store(true, std::memory_order_release);
    });
    return true;
  }

  // As Start, with what the body throws handed to report: the exception's text, empty for one that
  // is no std::exception. The owner logs it its own way.
  bool Start(std::function<void()> body, std::function<void(const std::string&)> report) {
    return Start([body = std::move(body), report = std::move(report)] {
      try {
        body();
      } catch (const std::exception& e) {
        if (!report) throw;
        report(e.what());
      } catch (...) {
        if (!report) throw;
        report(std::string());
      }
    });
  }

  // Asks the body to end; it sees the request through StopRequested.
  void RequestStop() { m_stopRequested.store(true); }
  bool StopRequested() const { return m_stopRequested.load(); }

  bool Running() const { return m_thread.joinable(); }
  // True once the body has returned, also for a detached thread: its owner may be destroyed then.
  bool Ended() const { return m_ended.load(std::memory_order_acquire); }
  bool OnOwnThread() const { return m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id(); }

  // Waits for the thread; from the thread itself, lets it go instead: it ends on its own once its
  // body returns.
  void Finish() {
    if (!m_thread.joinable()) return;
    try {
      if (OnOwnThread())
        m_thread.detach();
      else
        m_thread.join();
    } catch (...) {
      ThreadDetail::PrintCurrentException();
    }
  }

  // RequestStop, then Finish.
  void Stop() {
    RequestStop();
    Finish();
  }

 private:
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_ended{false};
  std::mutex m_starting;
  std::thread m_thread;
};

}  // namespace SystemTool
