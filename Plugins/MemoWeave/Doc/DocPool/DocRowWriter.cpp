/*
 * Collects finished downloads from the pool threads and writes their rows in batches on one thread
 * of its own. Add queues a job, Run gathers jobs and takes them in order, and Write prepares each
 * job's statements, tries one shared transaction and falls back to single ones. Every job taken
 * ends in one call of the finished callback, which the pool's batch count depends on. The mutex
 * guards the queue and flags but is not held while writing, so Add does not wait for the database.
 */
#include "Plugins/MemoWeave/Doc/DocPool/DocRowWriter.h"

#include <exception>
#include <utility>

#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocDBHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"
#include "Plugins/MemoWeave/Doc/DocPool/DownloadDoc.h"
#include "base/LogHeader.h"

namespace SyncService {

namespace {

void LogWriterException(const char* what) { OLOG_WARN("document rows: %s", what); }

}  // namespace

DocRowWriter::DocRowWriter(Finished finished) : m_finished(std::move(finished)) {}

DocRowWriter::~DocRowWriter() { Stop(); }

void DocRowWriter::Start() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_thread.joinable()) return;
  m_stopping = false;
  m_thread = std::thread(&DocRowWriter::Run, this);
}

void DocRowWriter::Add(Job job) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    job.since = std::chrono::steady_clock::now();
    m_jobs.push_back(std::move(job));
    // The first starts the gathering, a full batch ends it; the others need no wake-up.
    wake = m_jobs.size() == 1 || m_jobs.size() >= kMaxBatch;
  }
  if (wake) m_wake.notify_one();
}

void DocRowWriter::Flush() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flush = true;
  }
  m_wake.notify_one();
}

void DocRowWriter::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_one();
  // The checks allow a repeated Stop and keep the writer's thread from joining itself.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  // Jobs handed over with no thread to take them (never started) are written here.
  std::vector<Job> left;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Job& job : m_jobs) left.push_back(std::move(job));
    m_jobs.clear();
  }
  if (!left.empty()) Write(left);
}

void DocRowWriter::Run() {
  for (;;) {
    std::vector<Job> batch;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
      // An empty queue here means stopping, so the thread leaves only after all waiting jobs are
      // written.
      if (m_jobs.empty()) return;
      // The time counts from Add, not from now: a job that already waited 80 ms behind an earlier
      // batch exceeds the 50 ms and is taken at once.
      m_wake.wait_until(lock, m_jobs.front().since + kGather,
                        [this] { return m_stopping || m_flush || m_jobs.size() >= kMaxBatch; });
      m_flush = false;
      // With 70 jobs waiting, 64 go now and 6 stay for the next round.
      while (!m_jobs.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(m_jobs.front()));
        m_jobs.pop_front();
      }
    }
    Write(batch);
  }
}

void DocRowWriter::Write(std::vector<Job>& jobs) {
  std::vector<std::vector<std::string>> statements(jobs.size());
  std::vector<bool> ready(jobs.size(), false);
  std::size_t writable = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    try {
      if (!jobs[i].document) continue;
      DocUtil::RemoveParentOtherFileMsg(DocMgr_Msg(REMOVE_PARENT_OTHER_FILE, jobs[i].keptFile));
      statements[i] = std::move(jobs[i].held);
      ready[i] = DownloadDoc::DocumentStatements(jobs[i].document, statements[i]);
      // A ready job without statements needs no database call and counts as written.
      if (ready[i] && !statements[i].empty()) ++writable;
    } catch (const std::exception& e) {
      LogWriterException(e.what());
      ready[i] = false;
    } catch (...) {
      LogWriterException("unknown exception");
      ready[i] = false;
    }
  }
  bool together = false;
  // A single writable job skips the shared attempt, as the loop below writes it alone anyway.
  if (writable > 1) {
    std::vector<std::string> all;
    for (std::size_t i = 0; i < jobs.size(); ++i)
      if (ready[i]) all.insert(all.end(), statements[i].begin(), statements[i].end());
    together = DocDBHelper::instance().TryBatch(all);
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    bool ok = false;
    try {
      if (ready[i]) ok = together || statements[i].empty() || DocDBHelper::instance().BatExecSql(statements[i]);
    } catch (...) {
      LogWriterException("rows not written");
      ok = false;
    }
    try {
      if (m_finished) m_finished(jobs[i].document, ok);
    } catch (...) {
      LogWriterException("finishing a document failed");
    }
  }
}

}  // namespace SyncService
