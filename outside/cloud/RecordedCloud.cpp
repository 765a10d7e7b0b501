#include "outside/cloud/RecordedCloud.h"

namespace standin {
namespace cloud {

RecordedCloud::RecordedCloud(PathTest ownsPath) : m_ownsPath(ownsPath) {}

void RecordedCloud::RecordSpansOf(StandinServer& own) {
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
