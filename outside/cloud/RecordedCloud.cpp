/*
 * Shows a cloud the traffic of the server it is on and runs a replaceable log hook. Requests are
 * read from the server when asked for and converted, while spans arrive through a callback and are
 * copied out under their own lock. Set and Write take the same two locks in the same order,
 * m_running before m_lock.
 */
#include "outside/cloud/RecordedCloud.h"

namespace standin {
namespace cloud {

void RequestLog::Set(std::function<void(const std::string&)> hook) {
  // Waits for running Write calls to leave, so a hook that called Set would wait for itself.
  std::unique_lock<std::shared_mutex> quiet(m_running);
  std::lock_guard<std::mutex> guard(m_lock);
  m_hook = std::move(hook);
}

bool RequestLog::Wanted() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<bool>(m_hook);
}

void RequestLog::Write(const std::string& line) const {
  std::shared_lock<std::shared_mutex> running(m_running);
  // Called from a copy, so that m_lock is free while the hook runs.
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    hook = m_hook;
  }
  if (!hook) return;
  try {
    hook(line);
  } catch (...) {
    // A failing log hook must not cost the answer.
  }
}

RecordedCloud::RecordedCloud(PathTest ownsPath) : m_ownsPath(ownsPath) {}

void RecordedCloud::RecordSpansOf(StandinServer& own) {
  // The callback keeps this, so the cloud must outlive the server's use of it.
  own.OnServed([this](const std::string& path, std::chrono::steady_clock::time_point start,
                      std::chrono::steady_clock::time_point end) {
    std::lock_guard<std::mutex> guard(m_spanLock);
    m_spans.push_back(ServedSpan{path, start, end});
  });
}

std::vector<CloudRequest> RecordedCloud::Requests() const {
  std::vector<CloudRequest> out;
  StandinServer* server = Server();
  if (!server) return out;
  for (const auto& r : server->Requests())
    if (m_ownsPath(r.path)) out.push_back(ToCloudRequest(r));
  return out;
}

std::vector<CloudRequest> RecordedCloud::RequestsTo(const std::string& path) const {
  std::vector<CloudRequest> out;
  StandinServer* server = Server();
  if (!server) return out;
  for (const auto& r : server->RequestsTo(path)) out.push_back(ToCloudRequest(r));
  return out;
}

void RecordedCloud::ClearRequests() {
  if (StandinServer* server = Server()) server->ClearRequests();
}

std::vector<ServedSpan> RecordedCloud::ServedSpans() const {
  std::lock_guard<std::mutex> guard(m_spanLock);
  return m_spans;
}

}  // namespace cloud
}  // namespace standin
