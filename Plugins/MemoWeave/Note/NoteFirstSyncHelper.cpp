#include "Plugins/MemoWeave/Note/NoteFirstSyncHelper.h"

#include <atomic>

namespace SyncService {

class NoteFirstSyncHelperPrivate {
 public:
  std::atomic<bool> working{false};
};

NoteFirstSyncHelper::NoteFirstSyncHelper() : d(std::make_unique<NoteFirstSyncHelperPrivate>()) {}

NoteFirstSyncHelper::~NoteFirstSyncHelper() = default;

void NoteFirstSyncHelper::Init() {}

void NoteFirstSyncHelper::Start() {}

void NoteFirstSyncHelper::Stop() {}

bool NoteFirstSyncHelper::GetWorking() { return d->working; }

bool NoteFirstSyncHelper::GetFirstSyncFlag() { return false; }

}  // namespace SyncService
