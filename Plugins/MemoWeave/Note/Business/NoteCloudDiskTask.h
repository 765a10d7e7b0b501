#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "Plugins/MemoWeave/Common/CloudDisk/ICloudDiskTask.h"

namespace SyncService {

class NoteCloudDiskTaskPrivate;

// A note task of the cloud-disk pool: a function, its argument and a ready flag the poster polls.
class NoteCloudDiskTask : public ICloudDiskTask {
 public:
  NoteCloudDiskTask();
  ~NoteCloudDiskTask() override;
  NoteCloudDiskTask(const NoteCloudDiskTask&) = delete;
  NoteCloudDiskTask& operator=(const NoteCloudDiskTask&) = delete;

  std::int32_t GetType() const override;
  // Runs the function; the task is ready afterwards, also when the function threw.
  void Run() override;

  void SetFuncandData(const std::function<void(void*)>& fn, void* data);
  bool IsReady();

 private:
  std::unique_ptr<NoteCloudDiskTaskPrivate> d;
};

}  // namespace SyncService
