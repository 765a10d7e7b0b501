// Locked notes: lifting every lock, the unlock pass that syncs the lifted ones, the fetch of the
// cloud copies of locally paired records by guid, and the quitting pass that sends every local
// change before a sign-out.
#include <algorithm>
#include <list>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClient.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteBookObject.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"
#include "base/LogHeader.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

constexpr std::int32_t kNotebookAbsent = NoteBookObject::kStateAbsent;
constexpr std::int32_t kNoteAbsent = NoteObject::kStateAbsent;
constexpr std::int64_t kNeverSynced = 0;

std::int32_t SyncLockOf(const std::shared_ptr<Note>& note) {
  auto current = std::dynamic_pointer_cast<Note4>(note);
  return current ? current->syncLock : 0;
}

// Drops from the cloud list the first element of the same guid and USN as each local one: the
// cloud holds nothing newer for it.
template <typename Element>
void DropUnchanged(const std::list<std::shared_ptr<Element>>& local, std::list<std::shared_ptr<Element>>& cloud) {
  for (const auto& mine : local) {
    if (!mine) continue;
    auto same = std::find_if(cloud.begin(), cloud.end(), [&](const std::shared_ptr<Element>& theirs) {
      return theirs && theirs->guid == mine->guid && theirs->updateSequenceNum == mine->updateSequenceNum;
    });
    if (same != cloud.end()) cloud.erase(same);
  }
}

}  // namespace

void NoteSyncHelper::UnlockLockedNotes() {
  if (!d->noteDB) return;
  std::list<std::shared_ptr<Note>> notes;
  if (!d->noteDB->GetLockandUnlockNote(notes)) return;
  for (const auto& note : notes) {
    if (!note || SyncLockOf(note) != kLocked) continue;
    OLOG_WARN("Unlock Note %s", note->guid);
    // A failed unlock is logged by the table module; that note stays locked.
    d->noteDB->NoteUnlock(note->guid);
  }
}

bool NoteSyncHelperPrivate::GetLocalUnlockSyncNote() {
  if (!noteDB) return true;
  std::list<std::shared_ptr<Note>> notes;
  noteDB->GetLockandUnlockNote(notes);
  for (const auto& note : notes) {
    if (!note || SyncLockOf(note) != kUnlockedNotSynced) continue;
    if (note->dirty != kDirty) OLOG_WARN("this note(%s) is not dirty", note->guid);
    NoteObject::MatchingLocalNote(note, noteObjects, noteDB.get(), fileDB.get());
    OLOG_INFO("this is an unlock note(%s)", note->guid);
  }
  return true;
}

bool NoteSyncHelperPrivate::GetCloudExistsData() {
  for (const auto& pairing : notebookObjects) {
    if (!pairing) continue;
    OLOG_INFO("notebook guid:%s localState:%d", pairing->guid, pairing->localState);
    if (pairing->localState == kStateCreate) {
      if (pairing->localNotebook)
        OLOG_SENSITIVE("creating a notebook locally:%s name:%s", pairing->localNotebook->guid,
                       pairing->localNotebook->name);
      pairing->cloudState = kNotebookAbsent;
      continue;
    }
    std::shared_ptr<Notebook> record = NoteElementFactory::MakeNotebook(NoteControlInfo::NotebookVersion);
    record->guid = pairing->guid;
    if (!businessClient || !businessClient->NotebookGet(record))
      OLOG_ERROR("failed to obtain cloud notebook:%s", pairing->guid);
    pairing->InitCloud(record);
    if (pairing->localNotebook && record->updateSequenceNum == pairing->localNotebook->updateSequenceNum)
      pairing->cloudState = kNotebookAbsent;
  }

  for (const auto& pairing : noteObjects) {
    if (!pairing) continue;
    OLOG_INFO("note guid:%s localState:%d", pairing->guid, pairing->localState);
    if (pairing->localState == kStateCreate) {
      if (pairing->localNote)
        OLOG_SENSITIVE("creating a note locally:%s title:%s", pairing->localNote->guid, pairing->localNote->title);
      pairing->cloudState = kNoteAbsent;
      continue;
    }
    // The pairing keeps the guid of its local row: a failed fetch leaves the record without one.
    const std::string guid = pairing->guid;
    pairing->cloudNote = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
    if (!NoteBusinessClient::AsyncNoteGetContentAndItem(pairing.get()))
      OLOG_ERROR("failed to obtain cloud note:%s", guid);
    pairing->InitCloud(pairing->cloudNote, noteDB.get(), fileDB.get());
    pairing->guid = guid;
    const std::int64_t cloudUsn = pairing->cloudNote->updateSequenceNum;
    if (pairing->localNote && cloudUsn == pairing->localNote->updateSequenceNum) pairing->cloudState = kNoteAbsent;
    if (cloudUsn == kNeverSynced) {
      OLOG_ERROR("%s.usn==0", pairing->localNote ? pairing->localNote->guid : guid);
      pairing->cloudState = kNoteAbsent;
    }
    DropUnchanged(pairing->localTags, pairing->cloudTags);
    DropUnchanged(pairing->localResources, pairing->cloudResources);
  }
  return true;
}

bool NoteSyncHelper::UnLockSync() {
  d->ClearCache();
  d->GetLocalUnlockSyncNote();
  if (d->notebookObjects.empty() && d->noteObjects.empty()) return true;
  // Without the encryption module there is no business client: the pass ends as a failed sync
  // state request does, and the notes keep their lock value for the next pass.
  if (!d->businessClient) {
    OLOG_ERROR("The request failed");
    return false;
  }
  d->GetCloudExistsData();
  if (!d->GetSyncStateCloud()) return false;
  if (!d->DiffNotes()) return false;
  OLOG_INFO("%s", d->doneText);
  return true;
}

bool NoteSyncHelper::QuitSync() {
  UnlockLockedNotes();
  d->ClearCache();
  d->GetLocalSyncNotebook();
  d->GetLocalSyncNote();
  if (d->notebookObjects.empty() && d->noteObjects.empty()) {
    OLOG_INFO("no data needs to be synchronized");
    return true;
  }
  // No business client: nothing is fetched or sent, and the local changes stay for a later pass.
  if (!d->businessClient) {
    OLOG_ERROR("The request failed");
    return false;
  }
  d->GetCloudExistsData();
  if (!d->GetSyncStateCloud()) return false;
  if (!d->DiffNotebooks()) return false;
  if (!d->DiffNotes()) return false;
  if (!d->MergeNotebooks()) return false;
  OLOG_INFO("%s", d->doneText);
  return true;
}

}  // namespace SyncService
