#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace SyncService {

class Note;

// The usage events the sync engines send: pass outcomes and uploaded notes. The report worker
// implements it and the control block hands it out, so the engines need nothing of the report
// worker itself.
class IUsageReport {
 public:
  virtual ~IUsageReport() {}
  // The outcome of one sync pass of a module; queued.
  virtual void PushW688_10085(std::int32_t moduleId, bool result, std::int32_t errorCode) = 0;
  // A failed pass, to the host's sync-failure report.
  virtual void PushW688_10259(const std::string& module, std::int32_t code, const std::string& detail) = 0;
  // The content statistics of a note just uploaded; sent at once.
  virtual void PushW688_11_12_12(std::shared_ptr<Note> note, std::int32_t operation) = 0;
};

}  // namespace SyncService
