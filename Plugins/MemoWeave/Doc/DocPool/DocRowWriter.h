#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SyncService {

class Document;

// Writes the rows of downloaded documents behind the pool's transfers: a pool thread hands over a
// document whose checked file is in place and goes on to its next document's requests, while
// this thread sweeps the document's folder and writes its rows. Documents gather for a moment (or
// until the pool has no more queued) and go in one transaction, so each statement form compiles
// once for all of them and one commit serves them; when that transaction fails, each document is
// written alone, as it would have been. Rows and
// files end as the pool thread itself would leave them; the pass moves the USN only once every
// handed-over document is finished.
class DocRowWriter {
 public:
  // A document whose file is in place: the rows held for its batch and the file its folder keeps.
  struct Job {
    std::shared_ptr<Document> document;
    std::vector<std::string> held;
    std::string keptFile;
    std::chrono::steady_clock::time_point since{};
  };
  // Called on the writer's thread once a job's rows are written (true) or not (false).
  using Finished = std::function<void(const std::shared_ptr<Document>&, bool)>;

  // At most this many documents in one transaction, the first waiting at most kGather for others.
  static constexpr std::size_t kMaxBatch = 64;
  static constexpr std::chrono::milliseconds kGather{50};

  explicit DocRowWriter(Finished finished);
  ~DocRowWriter();
  DocRowWriter(const DocRowWriter&) = delete;
  DocRowWriter& operator=(const DocRowWriter&) = delete;

  void Start();
  void Add(Job job);
  // What waits is written now: nothing more is coming for a while.
  void Flush();
  // Finishes every job handed over so far, then ends the thread.
  void Stop();

 private:
  void Run();
  void Write(std::vector<Job>& jobs);

  const Finished m_finished;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Job> m_jobs;
  bool m_stopping = false;
  bool m_flush = false;
  std::thread m_thread;
};

}  // namespace SyncService
