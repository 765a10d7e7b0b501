#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace SyncService {

class File;
class Resource;

// One resource whose file is downloaded again: shared by the download, notification and cancel
// threads, so its state and its progress each have their own lock.
class ResourceObject {
 public:
  static constexpr std::int32_t kStateQueued = 0;
  static constexpr std::int32_t kStateWorking = 1;
  static constexpr std::int32_t kStateDone = 3;
  static constexpr std::int32_t kStateFailed = 12;  // cancelled or failed

  ResourceObject();
  virtual ~ResourceObject();
  ResourceObject(const ResourceObject&) = delete;
  ResourceObject& operator=(const ResourceObject&) = delete;

  int GetProgress();
  // Ignored while the progress is frozen.
  void SetProgress(int progress);
  int GetState();
  void SetState(int state);
  // Queued or working.
  bool IsWorking();

  // While set, SetProgress changes nothing.
  std::atomic<bool> progressFrozen{false};
  std::shared_ptr<Resource> resource;
  std::shared_ptr<File> file;

 private:
  int state = kStateQueued;
  int progress = 0;  // percent
  std::mutex progressMutex;
  std::mutex stateMutex;
};

}  // namespace SyncService
