/*
 * Runs posted tasks on a fixed set of threads that share one list, guarded by a mutex and a
 * condition variable. PostTask appends a pointer and wakes a thread, GetTask takes it out under
 * the lock, and Job runs it with the lock released, so tasks can overlap. Tasks posted before Init
 * wait in the list, and the destructor waits for tasks in progress.
 */
#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskThreadPool.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/LogHeader.h"

namespace SyncService {

class CloudDiskThreadPoolPrivate {
 public:
  ICloudDiskTask* GetTask();
  void Job();

  std::vector<std::thread> threads;
  std::list<ICloudDiskTask*> tasks;
  std::mutex mutex;
  std::condition_variable condition;
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};  // Init started every thread
  std::atomic<bool> queueIdle{false};
  std::atomic<std::int32_t> level{CloudDiskNotePage};
  std::int32_t poolSize = 2;
};

// Blocks while there is nothing to take, so an idle pool makes no wake-ups of its own.
ICloudDiskTask* CloudDiskThreadPoolPrivate::GetTask() {
  std::unique_lock<std::mutex> lock(mutex);
  // The condition is tested under the lock, so a wake-up that finds the list already emptied by
  // another thread goes back to waiting.
  condition.wait(lock, [this] { return stopping || (!queueIdle && !tasks.empty()); });
  if (stopping || tasks.empty()) return nullptr;
  std::int32_t wanted = level;
  // The oldest task of the wanted kind wins: with level 0 and queued types 1, 1, 0 the third is
  // taken. With none of that kind the front task is taken, so no thread idles while work is
  // queued.
  for (auto it = tasks.begin(); it != tasks.end(); ++it) {
    if ((*it)->GetType() == wanted) {
      ICloudDiskTask* task = *it;
      tasks.erase(it);
      return task;
    }
  }
  ICloudDiskTask* task = tasks.front();
  tasks.pop_front();
  queueIdle = tasks.empty();
  return task;
}

void CloudDiskThreadPoolPrivate::Job() {
  while (!stopping) {
    ICloudDiskTask* task = GetTask();
    if (!task) continue;
    // A failing task must not end the pool thread.
    try {
      task->Run();
    } catch (const std::exception& e) {
      OLOG_ERROR("cloud disk task failed:%s", e.what());
    } catch (...) {
      OLOG_ERROR("cloud disk task failed: unknown exception");
    }
  }
}

std::int32_t CloudDiskThreadPool::PoolSizeFor(std::int32_t threadCount, std::int32_t hardwareThreads) {
  // A count of 0 with 12 hardware threads gives 6; a count of 1, or 0 with a reported hardware
  // count of 0, is raised to 2.
  std::int32_t size = threadCount > 0 ? threadCount : hardwareThreads / 2;
  return size < 2 ? 2 : size;
}

CloudDiskThreadPool::CloudDiskThreadPool(std::int32_t threadCount)
    : d(std::make_unique<CloudDiskThreadPoolPrivate>()) {
  d->poolSize = PoolSizeFor(threadCount, static_cast<std::int32_t>(std::thread::hardware_concurrency()));
}

CloudDiskThreadPool::~CloudDiskThreadPool() {
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    // Set under the lock so that a thread between its test and its sleep cannot miss the notify.
    d->stopping = true;
  }
  d->condition.notify_all();
  for (std::thread& thread : d->threads)
    if (thread.joinable()) thread.join();
  // Tasks still queued belong to their posters: neither run nor deleted.
  d->tasks.clear();
}

bool CloudDiskThreadPool::Init() {
  if (d->stopping) return false;
  if (!d->threads.empty()) return true;
  for (std::int32_t i = 0; i < d->poolSize; ++i) {
    try {
      d->threads.emplace_back([this] { d->Job(); });
    } catch (const std::system_error& e) {
      OLOG_ERROR("cloud disk thread start failed:%s", e.what());
      {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Threads already started see the flag and leave; they stay in the vector for the
        // destructor to join, and later Init calls return false.
        d->stopping = true;
      }
      d->condition.notify_all();
      return false;
    }
  }
  d->running = true;
  return true;
}

bool CloudDiskThreadPool::IsRunning() const { return d->running && !d->stopping; }

void CloudDiskThreadPool::PostTask(ICloudDiskTask* task) {
  if (!task || d->stopping) return;
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->stopping) return;
    d->tasks.push_back(task);
    d->queueIdle = false;
  }
  d->condition.notify_one();
}

void CloudDiskThreadPool::SetLevel(SyncTypeCloudDisk level) { d->level = level; }

void CloudDiskThreadPool::Stop() {}

std::int32_t CloudDiskThreadPool::GetPoolSize() const { return d->poolSize; }

}  // namespace SyncService
