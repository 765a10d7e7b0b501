#pragma once
#include <cstdint>
#include <memory>

#include "Plugins/MemoWeave/Common/CloudDisk/ICloudDiskTask.h"

namespace SyncService {

class CloudDiskThreadPoolPrivate;

// A fixed set of threads running cloud-disk tasks; the level picks which kind goes first.
class CloudDiskThreadPool {
 public:
  // 0 or less: half the hardware threads; never fewer than 2.
  explicit CloudDiskThreadPool(std::int32_t threadCount);
  virtual ~CloudDiskThreadPool();
  CloudDiskThreadPool(const CloudDiskThreadPool&) = delete;
  CloudDiskThreadPool& operator=(const CloudDiskThreadPool&) = delete;

  bool Init();
  void PostTask(ICloudDiskTask* task);
  void SetLevel(SyncTypeCloudDisk level);
  // The pool stops in its destructor.
  void Stop();

  // True from a successful Init until destruction begins: only then does a posted task run.
  bool IsRunning() const;

  // The number of threads Init starts.
  std::int32_t GetPoolSize() const;

  // The pool size for a thread count and a reported number of hardware threads.
  static std::int32_t PoolSizeFor(std::int32_t threadCount, std::int32_t hardwareThreads);

 private:
  std::unique_ptr<CloudDiskThreadPoolPrivate> d;
};

}  // namespace SyncService
