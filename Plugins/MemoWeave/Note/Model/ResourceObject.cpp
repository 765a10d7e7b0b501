/*
 * Guards state and progress with separate mutexes, so reading one never waits for the other, but
 * two getters called in turn may describe different moments.
 */
#include "Plugins/MemoWeave/Note/Model/ResourceObject.h"

#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"

namespace SyncService {

ResourceObject::ResourceObject() = default;

ResourceObject::~ResourceObject() = default;

int ResourceObject::GetProgress() {
  std::lock_guard<std::mutex> lock(progressMutex);
  return progress;
}

void ResourceObject::SetProgress(int value) {
  if (progressFrozen) return;
  std::lock_guard<std::mutex> lock(progressMutex);
  progress = value;
}

int ResourceObject::GetState() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return state;
}

void ResourceObject::SetState(int value) {
  std::lock_guard<std::mutex> lock(stateMutex);
  state = value;
}

// With the declared states, 0 and 1 count as working, while 3 and 12 do not.
bool ResourceObject::IsWorking() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return state < kStateDone;
}

}  // namespace SyncService
