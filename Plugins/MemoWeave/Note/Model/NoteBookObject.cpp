/*
 * Pairs the local and the cloud copy of each notebook by guid and keeps a state for each side.
 * MatchingLocal and MatchingCloud fill the caller's list: they look a pairing up by guid and
 * attach a copy through InitLocal or InitCloud. IfNotDirtyClearIt can then remove the database row
 * of a notebook without local changes.
 */
#include "Plugins/MemoWeave/Note/Model/NoteBookObject.h"

#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "base/LogHeader.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

// A cloud copy's state is this minus its deleted value: 2 update, 3 remove, 4 delete.
constexpr std::int32_t kCloudStateBase = 3;

std::shared_ptr<NoteBookObject> FindPairing(const std::string& guid,
                                            const std::list<std::shared_ptr<NoteBookObject>>& list) {
  for (const auto& pairing : list)
    if (pairing && pairing->guid == guid) return pairing;
  return nullptr;
}

}  // namespace

NoteBookObject::NoteBookObject() = default;

NoteBookObject::~NoteBookObject() = default;

bool NoteBookObject::InitLocal(std::shared_ptr<Notebook> notebook) {
  // Without a notebook the pairing stays exactly as it was.
  if (!notebook) {
    OLOG_ERROR("no local notebook");
    return true;
  }
  guid = notebook->guid;
  localNotebook = notebook;
  localState = notebook->localDataStatus;
  return true;
}

bool NoteBookObject::InitCloud(std::shared_ptr<Notebook> notebook) {
  if (!notebook) {
    OLOG_ERROR("no cloud notebook");
    // Only the state is reset; a guid and a cloudNotebook set earlier stay.
    cloudState = kStateAbsent;
    return false;
  }
  guid = notebook->guid;
  cloudNotebook = notebook;
  if (notebook->deleted < IElement::kDeletedGone || notebook->deleted > IElement::kDeletedLive) {
    cloudState = kStateAbsent;
    return false;
  }
  cloudState = kCloudStateBase - notebook->deleted;
  return true;
}

bool NoteBookObject::IfNotDirtyClearIt(NoteDBModule* noteDB) {
  // Checked before noteDB, so a missing module is an error only when there is a row to delete.
  if (!localNotebook || localNotebook->dirty == kDirty) return true;
  if (!noteDB) {
    OLOG_ERROR("no note table module");
    return false;
  }
  return noteDB->DeleteNotebook(guid);
}

void NoteBookObject::MatchingLocal(std::shared_ptr<Notebook> notebook,
                                   std::list<std::shared_ptr<NoteBookObject>>& list) {
  if (!notebook) return;
  OLOG_SENSITIVE("%s", notebook->DisPlayInfo());
  if (FindPairing(notebook->guid, list)) {
    OLOG_ERROR("found!");
    return;
  }
  auto pairing = std::make_shared<NoteBookObject>();
  pairing->InitLocal(notebook);
  list.push_back(pairing);
}

void NoteBookObject::MatchingCloud(std::shared_ptr<Notebook> notebook,
                                   std::list<std::shared_ptr<NoteBookObject>>& list) {
  if (!notebook) return;
  OLOG_SENSITIVE("%s", notebook->DisPlayInfo());
  auto pairing = FindPairing(notebook->guid, list);
  if (pairing) {
    pairing->InitCloud(notebook);
    return;
  }
  pairing = std::make_shared<NoteBookObject>();
  // The result is not used: a notebook whose deleted value is out of range is listed all the same,
  // with its cloud state absent.
  pairing->InitCloud(notebook);
  list.push_back(pairing);
}

}  // namespace SyncService
