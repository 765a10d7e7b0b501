#pragma once
// What a cloud of its own (the calendar's, the album's) shows of its traffic: the requests of the
// server it is on, narrowed to its paths, and the spans of the answers it served alone.
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "outside/cloud/StandinCloud.h"

namespace standin {
namespace cloud {

// A test's hook for one line per answered request; a hook that throws never costs the answer.
class RequestLog {
 public:
  // Returns once no call of the hook it replaces runs: a hook may capture its test's stack.
  void Set(std::function<void(const std::string&)> hook);
  bool Wanted() const;
  void Write(const std::string& line) const;

 private:
  mutable std::mutex m_lock;
  // Held shared while the hook runs, alone while it is replaced.
  mutable std::shared_mutex m_running;
  std::function<void(const std::string&)> m_hook;
};

class RecordedCloud {
 public:
  RecordedCloud(const RecordedCloud&) = delete;
  RecordedCloud& operator=(const RecordedCloud&) = delete;

  std::vector<CloudRequest> Requests() const;  // this cloud's paths only
  std::vector<CloudRequest> RequestsTo(const std::string& path) const;
  void ClearRequests();
  // Alone only: every request in the order its answer was written (hosted, the host has them).
  std::vector<ServedSpan> ServedSpans() const;

 protected:
  using PathTest = bool (*)(const std::string& path);
  explicit RecordedCloud(PathTest ownsPath);
  ~RecordedCloud() = default;

  // Keeps the span of every answer own writes from now on.
  void RecordSpansOf(StandinServer& own);

 private:
  // The server the cloud is on (its own or the host's); null before either.
  virtual StandinServer* Server() const = 0;

  PathTest m_ownsPath;
  mutable std::mutex m_spanLock;
  std::vector<ServedSpan> m_spans;
};

}  // namespace cloud
}  // namespace standin
