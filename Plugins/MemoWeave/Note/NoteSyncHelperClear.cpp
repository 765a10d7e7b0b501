// Clearing the synced data and re-keying the local work left for another account.
#include <json/json.h>

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/AwaitedThread.h"
#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"
#include "base/IO/Directory.h"
#include "base/IO/File.h"
#include "base/IO/JsonWrite.h"
#include "base/IO/PathElement.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"

namespace SyncService {

namespace {

using SystemTool::IO::IsInsideFolder;
using GuidPairs = std::vector<std::pair<std::string, std::string>>;

// Goes into the notice as lastUpdateCount, which the download step fills with the local USN; a
// cleansing run receives nothing from the cloud, so it has no count to pass on.
constexpr std::int64_t kNoticeUpdateCount = 0;

// Reports a re-keyed element as two entries: the new guid as live and the old guid as gone. A
// receiver that got only the first would keep showing the element under its old guid as well.
void AddNotice(Json::Value& exdata, NoteElementType type, const std::string& newGuid, const std::string& oldGuid) {
  SocketMsg::PushElementUI(exdata, type, IElement::kDeletedLive, newGuid);
  SocketMsg::PushElementUI(exdata, type, IElement::kDeletedGone, oldGuid);
}

// A new guid for the notebook; its notes follow it in the same transaction.
bool RenewNotebook(NoteDBModule& noteDB, const Notebook& notebook, Json::Value& exdata) {
  const std::string& oldGuid = notebook.guid;
  const std::string newGuid = Tool::GetGUID();
  OLOG_WARN("Replace notebook the GUID. old:%s new:%s", oldGuid, newGuid);
  // The notice entry is added only after the store accepted the new guid, so exdata never names a
  // guid that was refused.
  if (!noteDB.RenewNotebookGuid(notebook.id, oldGuid, newGuid)) {
    OLOG_ERROR("Cleans Note.notebookGuid fail");
    return false;
  }
  AddNotice(exdata, NoteElementType::Notebook, newGuid, oldGuid);
  return true;
}

// New guids for the note, its tags and its resources, stored in one transaction.
bool RenewNote(NoteDBModule& noteDB, const std::shared_ptr<NoteObject>& pairing, Json::Value& exdata) {
  // Copied rather than referenced, as the old guid is still needed for the log and the notice
  // after the store was changed.
  const std::string oldGuid = pairing->localNote->guid;
  const std::string newGuid = Tool::GetGUID();
  OLOG_WARN("Replace note the GUID. old:%s new:%s", oldGuid, newGuid);
  // Each pair is old guid first, new guid second. RekeyNote gets the pairs in that order, and the
  // notice loops below rely on it when they pass second as the new guid and first as the old one.
  GuidPairs tagGuids;
  for (const auto& tag : pairing->localTags) tagGuids.emplace_back(tag->guid, Tool::GetGUID());
  GuidPairs resourceGuids;
  for (const auto& resource : pairing->localResources) resourceGuids.emplace_back(resource->guid, Tool::GetGUID());
  // The guids of the note, its tags and its resources go in with one call. On failure none of them
  // reaches the notice, and the caller moves on to the next note.
  if (!noteDB.RekeyNote(oldGuid, newGuid, tagGuids, resourceGuids)) {
    OLOG_ERROR("Cleans note fail:%s", oldGuid);
    return false;
  }
  AddNotice(exdata, NoteElementType::Note, newGuid, oldGuid);
  for (const auto& tag : tagGuids) AddNotice(exdata, NoteElementType::Tag, tag.second, tag.first);
  for (const auto& resource : resourceGuids) {
    AddNotice(exdata, NoteElementType::Resource, resource.second, resource.first);
  }
  return true;
}

}  // namespace

// Deletes the collected folders and files on a separate thread, each one only after its real path
// was found inside the note resource folder. The lists are taken by value and moved into the task,
// so they don't depend on the caller's copies. Callers delete the rows first; a path that is
// refused here is logged and stays on disk.
void NoteSyncHelperPrivate::RemoveClearedFiles(std::list<std::string> folders, std::list<std::string> files) {
  // Read here, before the thread starts, so the task works on its own copy of the path and doesn't
  // touch controlInfo. Without controlInfo the path is empty, which the task takes as an order to
  // remove nothing.
  const std::string resourceFolder = controlInfo ? controlInfo->GetResourceAssets() : std::string();
  auto task = [resourceFolder, folders = std::move(folders), files = std::move(files)] {
    // With no base folder there is nothing to compare a path with, so nothing is deleted. The
    // error is logged only if there was something to remove.
    if (resourceFolder.empty()) {
      if (!folders.empty() || !files.empty()) OLOG_ERROR("no note resource folder, nothing removed");
      return;
    }
    std::string resolved;
    for (const auto& folder : folders) {
      // The check fills resolved, and the deletion uses that path instead of the stored one, so
      // what was checked is also what gets deleted.
      if (IsInsideFolder(resourceFolder, Tool::GetRealPath(folder), &resolved)) {
        SystemTool::IO::Directory::Delete(resolved, true);
      } else {
        OLOG_WARN("not inside the note resource folder, left:%s", folder);
      }
    }
    for (const auto& file : files) {
      if (IsInsideFolder(resourceFolder, Tool::GetRealPath(file), &resolved)) {
        SystemTool::IO::File::Delete(resolved);
      } else {
        OLOG_WARN("not inside the note resource folder, left:%s", file);
      }
    }
  };
  std::string failure;
  // The thread gets task by reference, so this relies on RunOnOwnThread coming back only once the
  // thread is done with it. If the thread can't be started, the failure is logged and the files
  // stay where they are.
  if (!RunOnOwnThread([&task] { OLMAR_GUARD_VOID(task); }, failure)) {
    OLOG_ERROR("removal thread not started:%s", failure);
  }
}

// Deletes the synced notebooks, collects the file paths of the synced notes, deletes the note rows
// and then hands the paths to RemoveClearedFiles. Problems show up in the log only.
bool NoteSyncHelper::ClearFullSync() {
  NoteDBModule* noteDB = d->noteDB.get();
  if (!noteDB) {
    OLOG_ERROR("note store not initialised, nothing cleared");
    return true;
  }
  noteDB->DeleteNotebookSync();
  std::list<std::shared_ptr<Note>> notes;
  // The notes have to be read before DeleteNoteSync, because the paths to remove are worked out
  // from their rows, tags and resources.
  noteDB->GetAllNoteSync(notes);
  std::list<std::string> folderPaths;
  std::list<std::string> filePaths;
  for (const auto& note : notes) {
    NoteObject pairing;
    pairing.InitLocal(note, noteDB, d->fileDB.get());
    noteDB->GetTagByNoteGUID(note->guid, pairing.localTags);
    noteDB->GetResourceByNoteGUID(note->guid, pairing.localResources);
    pairing.IfNotDirtyClearIt(folderPaths, filePaths);
  }
  noteDB->DeleteNoteSync();
  OLOG_INFO("note(table) clearing completed");
  // The rows are gone before their files.
  d->RemoveClearedFiles(folderPaths, filePaths);
  return true;
}

// Drops the notebooks and notes marked as physically deleted and gives the remaining ones new
// guids. Everything is read into two renewal lists first; the guids change only after that, and
// one notice at the end covers all renewals that worked.
bool NoteSyncHelper::CleansLocalDirtyData() {
  NoteDBModule* noteDB = d->noteDB.get();
  if (!noteDB) {
    OLOG_ERROR("note store not initialised, nothing cleansed");
    return true;
  }
  std::list<std::shared_ptr<Notebook>> notebooks;
  noteDB->GetAllNotebook(notebooks);
  std::list<std::shared_ptr<Notebook>> notebookRenewals;
  for (const auto& notebook : notebooks) {
    if (notebook->deleted == IElement::kDeletedGone) {
      OLOG_INFO("delete notebook:%s", notebook->guid);
      noteDB->DeleteNotebook(notebook->guid);
      continue;
    }
    notebookRenewals.push_back(notebook);
  }

  std::list<std::shared_ptr<Note>> notes;
  noteDB->GetAllNote(notes);
  std::list<std::shared_ptr<NoteObject>> noteRenewals;
  for (const auto& note : notes) {
    if (note->deleted == IElement::kDeletedGone) {
      // Its tag and resource rows are left as they are.
      OLOG_INFO("delete note:%s", note->guid);
      noteDB->DeleteNote(note->guid);
      continue;
    }
    auto pairing = std::make_shared<NoteObject>();
    pairing->InitLocal(note, noteDB, d->fileDB.get());
    noteDB->GetTagByNoteGUID(note->guid, pairing->localTags);
    noteDB->GetResourceByNoteGUID(note->guid, pairing->localResources);
    noteRenewals.push_back(pairing);
  }

  // Notebooks first, so that the notes already point at their notebooks' new guids. Each
  // renewal is one transaction: a row never points at a guid that was not stored, and a renewal
  // that fails keeps the old guids and is left out of the notice.
  Json::Value exdata(Json::objectValue);
  // Set by a successful renewal only. Rows deleted above don't count, so a run that merely deleted
  // rows ends without a notice.
  bool changed = false;
  for (const auto& notebook : notebookRenewals) {
    if (RenewNotebook(*noteDB, *notebook, exdata)) changed = true;
  }
  // These pairings were loaded before the notebooks were renewed, so a notebook guid held in them
  // may be outdated. RenewNote passes on only the guids of the note, its tags and its resources,
  // which keeps the old value out of the store.
  for (const auto& note : noteRenewals) {
    if (RenewNote(*noteDB, note, exdata)) changed = true;
  }
  if (!changed) return true;

  exdata["lastUpdateCount"] = static_cast<Json::Int64>(kNoticeUpdateCount);
  SocketMsg msg;
  msg.Init(NoteNoteMsg::NOTE_DATA_CHANGE, SystemTool::IO::WriteJson(exdata), {}, SocketMsg::kBlank, SocketMsg::kResCodeOk);
  NoteControlInfo* control = d->controlInfo ? d->controlInfo : NoteControlInfo::GetInstance();
  control->SendMsg(msg.GetString(), false);
  return true;
}

}  // namespace SyncService
