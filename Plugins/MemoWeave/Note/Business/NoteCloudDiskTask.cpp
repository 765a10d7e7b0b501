/*
 * Carries a function and its argument to whoever calls Run, then raises a flag that IsReady
 * reports. SetFuncandData has to come before Run, since function and data are plain members
 * without a lock. The flag is never lowered again, so it stays up after the first run.
 */
#include "Plugins/MemoWeave/Note/Business/NoteCloudDiskTask.h"

#include <atomic>
#include <exception>

#include "base/LogHeader.h"

namespace SyncService {

class NoteCloudDiskTaskPrivate {
 public:
  std::atomic<std::int32_t> kind{0};
  std::function<void(void*)> function;
  void* data = nullptr;
  std::atomic<bool> ready{false};
};

NoteCloudDiskTask::NoteCloudDiskTask() : d(std::make_unique<NoteCloudDiskTaskPrivate>()) {}

NoteCloudDiskTask::~NoteCloudDiskTask() = default;

std::int32_t NoteCloudDiskTask::GetType() const { return d->kind; }

void NoteCloudDiskTask::Run() {
  void* data = d->data;
  // The poster waits for the ready flag: a throwing function must still end as ready.
  try {
    if (d->function)
      d->function(data);
    else
      OLOG_ERROR("note task without a function");
  } catch (const std::exception& e) {
    OLOG_ERROR("note task failed:%s", e.what());
  } catch (...) {
    OLOG_ERROR("note task failed: unknown exception");
  }
  // Set last: a poster that sees true also sees everything the function wrote.
  d->ready = true;
}

void NoteCloudDiskTask::SetFuncandData(const std::function<void(void*)>& fn, void* data) {
  d->function = fn;
  d->data = data;
}

bool NoteCloudDiskTask::IsReady() { return d->ready; }

}  // namespace SyncService
