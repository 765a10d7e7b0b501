#pragma once
#include <cstdint>

namespace SyncService {

// Which kind of cloud-disk task the pool takes first.
enum SyncTypeCloudDisk : std::int32_t {
  CloudDiskNotePage = 0,      // note tasks first
  CloudDiskDocumentPage = 1,  // document tasks first
};

// One work item of the cloud-disk pool. The poster owns it; the pool never deletes it.
class ICloudDiskTask {
 public:
  virtual ~ICloudDiskTask() {}
  // 0 note task, 1 document task.
  virtual std::int32_t GetType() const = 0;
  virtual void Run() = 0;
};

}  // namespace SyncService
