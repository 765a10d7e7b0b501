#include "Plugins/MemoWeave/Note/Model/NoteObject.h"

#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/LogHeader.h"

namespace SyncService {

namespace {
constexpr std::int32_t kDeletedGone = -1;
constexpr std::int32_t kDeletedLive = 1;
constexpr std::int32_t kDeletedRecycled = 0;
constexpr std::int32_t kStateUpdate = 2;
constexpr std::int32_t kStateRemove = 3;
constexpr std::int32_t kStateDelete = 4;
}  // namespace

NoteObject::NoteObject() = default;

NoteObject::~NoteObject() = default;

bool NoteObject::InitCloud(const std::shared_ptr<Note>& note, NoteDBModule* noteStore, FileDBModule* fileStore) {
  if (!note) {
    OLOG_ERROR("state exception(%s)", std::string());
    cloudState = kStateAbsent;
    return false;
  }
  guid = note->guid;
  cloudNote = note;
  noteDB = noteStore;
  fileDB = fileStore;
  switch (note->deleted) {
    case kDeletedGone: cloudState = kStateDelete; return true;
    case kDeletedLive: cloudState = kStateUpdate; return true;
    case kDeletedRecycled: cloudState = kStateRemove; return true;
    default:
      cloudState = kStateAbsent;
      OLOG_ERROR("state exception(%s)", guid);
      return false;
  }
}

}  // namespace SyncService
