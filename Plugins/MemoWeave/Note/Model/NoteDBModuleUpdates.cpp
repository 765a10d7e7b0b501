// Row updates of NoteDBModule: marks and statuses, deletions and GUID replacement.
#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModulePrivate.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {


// What a renewed row carries: unknown to the server, to be uploaded, no failure mark.
constexpr std::int64_t kRenewedUsn = -1;
// Also needed for the upload: GetSyncNote and GetSyncResource skip rows with status 10, so a row
// keeping that mark would stay behind despite being dirty.
constexpr std::int32_t kRenewedStatus = 0;
constexpr std::int32_t kRenewedDirty = 1;

// The single way in which the one-statement methods below reach the database. A null helper and a
// failed update are both logged and give false; the caller cannot tell them apart by the result.
bool RunOrLog(DatabaseHelper* db, const std::string& sql) {
  if (db && db->Update(sql)) return true;
  OLOG_ERROR("%s", db ? db->failureText : kFailure);
  return false;
}

// Finds the row by its numeric id and not by the old guid, unlike the three builders below. The
// status column is left as it is.
std::string CleansNotebookSql(std::int64_t id, const std::string& guid, std::int64_t usn, std::int32_t dirty) {
  return SFormat("update NoteBook set guid = {0}, updateSequenceNum = {1}, dirty = {2} where id = {3};", SystemTool::SqlText::Literal(guid),
                 usn, dirty, id);
}

// The parameters come as status, dirty, but the statement sets dirty before localDataStatus, so
// the arguments of SFormat are in the other order. Both are int32_t, and a mix-up would compile
// without a word.
std::string CleansNoteSql(const std::string& guid, std::int64_t usn, std::int32_t status, std::int32_t dirty,
                          const std::string& contentNote, const std::string& oldGuid) {
  return SFormat(
      "update Note set guid = {0}, updateSequenceNum = {1}, dirty = {2}, localDataStatus = {3}, contentNote = {4} "
      "where guid = {5};",
      SystemTool::SqlText::Literal(guid), usn, dirty, status, SystemTool::SqlText::Literal(contentNote), SystemTool::SqlText::Literal(oldGuid));
}

// Moves the tag to its new guid and its new note in one statement, so the row is not found under a
// half-changed pair of keys.
std::string CleansTagSql(const std::string& guid, std::int64_t usn, std::int32_t status, std::int32_t dirty,
                         const std::string& noteGuid, const std::string& oldGuid) {
  return SFormat(
      "update Tag set guid = {0}, updateSequenceNum = {1}, dirty = {2}, localDataStatus = {3}, noteGuid = {4} "
      "where guid = {5};",
      SystemTool::SqlText::Literal(guid), usn, dirty, status, SystemTool::SqlText::Literal(noteGuid), SystemTool::SqlText::Literal(oldGuid));
}

// Same as the tag version plus the name, which RekeyNote has to rewrite when it contains the old
// guid. The folder path in ex1 is not touched.
std::string CleansResourceSql(const std::string& guid, const std::string& name, std::int64_t usn, std::int32_t status,
                              std::int32_t dirty, const std::string& noteGuid, const std::string& oldGuid) {
  return SFormat(
      "update Resource set guid = {0}, name = {1}, updateSequenceNum = {2}, dirty = {3}, localDataStatus = {4}, "
      "noteGuid = {5} where guid = {6};",
      SystemTool::SqlText::Literal(guid), SystemTool::SqlText::Literal(name), usn, dirty, status, SystemTool::SqlText::Literal(noteGuid), SystemTool::SqlText::Literal(oldGuid));
}

// Leaves dirty alone, so moving the note this way does not by itself queue it for upload.
// NoteSetNotebookGUID is the variant that does.
std::string ResetNotebookNoteSql(const std::string& noteGuid, const std::string& notebookGuid) {
  return SFormat("update Note set noteBookGuid = {0} where guid = {1};", SystemTool::SqlText::Literal(notebookGuid), SystemTool::SqlText::Literal(noteGuid));
}

using GuidPairs = std::vector<std::pair<std::string, std::string>>;

// The note row with its tag and resource rows; false when one of the reads failed.
bool ReadNoteRows(NoteDBModule& db, const std::string& guid, const std::shared_ptr<Note>& note,
                  std::list<std::shared_ptr<Tag>>& tags, std::list<std::shared_ptr<Resource>>& resources) {
  // Stops at the first read that fails, so the lists may be partly filled on false. A guid without
  // a note row also gives false, whereas a note without tags or resources is fine.
  return db.GetNoteByNoteGUID(guid, note) && db.GetTagByNoteGUID(guid, tags) &&
         db.GetResourceByNoteGUID(guid, resources);
}

// The new guid paired with old; false when there is none or it is empty.
bool NewGuidOf(const GuidPairs& pairs, const std::string& old, std::string& newGuid) {
  // With duplicate old guids the first pair counts, which agrees with the stable sort in
  // ReplaceGuids.
  auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == old; });
  if (it == pairs.end() || it->second.empty()) return false;
  newGuid = it->second;
  return true;
}

// Every occurrence of an old guid replaced by its new one, as plain text and in one pass over the
// text; where two old guids start at the same place the longer one wins.
std::string ReplaceGuids(const std::string& text, GuidPairs pairs) {
  // An empty old guid would match at every position and move pos forward by 0, so the loop below
  // would not end.
  pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first.empty(); }),
              pairs.end());
  // Longest first makes find_if prefer the longer guid. With ab to X and abc to Y, the text zabcab
  // becomes zYX: abc is tried before ab at position 1, and ab matches alone at position 4. The
  // stable sort keeps the first of two pairs with the same old guid in front.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // compare cuts the range off at the end of the text, so an old guid longer than what remains
    // simply does not match.
    auto match = std::find_if(pairs.begin(), pairs.end(),
                              [&](const auto& p) { return text.compare(pos, p.first.size(), p.first) == 0; });
    if (match == pairs.end()) {
      out += text[pos++];
    } else {
      // The new guid goes to the output and is not searched again. That is why swapping works:
      // with a to b and b to a, the text ab becomes ba, where two replacements one after the other
      // would give aa.
      out += match->second;
      pos += match->first.size();
    }
  }
  return out;
}

}  // namespace

// The statement comes from a separate builder, so the same update can be run alone here or be
// collected by a caller for a transaction. The resource status, folder path and ResourceSetNew
// pairs work the same way.
bool NoteDBModule::NoteSetLocalDataStatus(const std::string& guid, std::int32_t status) {
  return RunOrLog(d->database, NoteSetLocalDataStatusSql(guid, status));
}

std::string NoteDBModule::NoteSetLocalDataStatusSql(const std::string& guid, std::int32_t status) {
  return SFormat("update Note set localDataStatus = {0} where guid = {1};", status, SystemTool::SqlText::Literal(guid));
}

// Returns the statement without running it; nothing changes until the caller executes it.
std::string NoteDBModule::NoteSethdwContent(const std::string& guid, const std::string& hdwContent) {
  return SFormat("update Note set hdwContent = {0} where guid = {1};", SystemTool::SqlText::Literal(hdwContent), SystemTool::SqlText::Literal(guid));
}

// The row stays in the table, marked with deleted = -1. Setting dirty to 1 and the status to 0
// makes sure that GetSyncNote returns it, even if the status was 10 before. DeleteNote is the
// method that removes the row.
bool NoteDBModule::NoteSetPhysicallyDelete(const std::string& guid) {
  return RunOrLog(d->database,
                  SFormat("update Note set dirty = 1, localDataStatus = 0, deleted = -1 where guid = {0};", SystemTool::SqlText::Literal(guid)));
}

// GetSyncTag tests dirty alone, so clearing dirty is what takes the tag out of the upload list;
// the 10 merely records the state.
bool NoteDBModule::TagSetAbnormal(const std::string& guid) {
  return RunOrLog(d->database, SFormat("update Tag set dirty = 0, localDataStatus = 10 where guid = {0};", SystemTool::SqlText::Literal(guid)));
}

bool NoteDBModule::ResourceSetAbnormal(const std::string& guid) {
  return RunOrLog(d->database,
                  SFormat("update Resource set dirty = 0, localDataStatus = 10 where guid = {0};", SystemTool::SqlText::Literal(guid)));
}

bool NoteDBModule::ResourceSetLocalDataStatus(const std::string& guid, std::int32_t status) {
  return RunOrLog(d->database, ResourceSetLocalDataStatusSql(guid, status));
}

std::string NoteDBModule::ResourceSetLocalDataStatusSql(const std::string& guid, std::int32_t status) {
  return SFormat("update Resource set localDataStatus = {0} where guid = {1};", status,
                 SystemTool::SqlText::Literal(guid));
}

// Resets statuses above 10 on every resource: 11 becomes 0, while 10 itself stays, so resources
// marked by ResourceSetAbnormal keep their mark.
bool NoteDBModule::ResourceResetLocalDataStatus() {
  return RunOrLog(d->database, "update Resource set localDataStatus = 0 where localDataStatus > 10;");
}

bool NoteDBModule::ResourceSetFolderPath(const std::string& guid, const std::string& folderPath) {
  return RunOrLog(d->database, ResourceSetFolderPathSql(guid, folderPath));
}

// The folder path of a resource is kept in the column ex1. The column of the same name in Note is
// written by NoteSetEx1 and is independent of it.
std::string NoteDBModule::ResourceSetFolderPathSql(const std::string& guid, const std::string& folderPath) {
  return SFormat("update Resource set ex1 = {0} where guid = {1};", SystemTool::SqlText::Literal(folderPath), SystemTool::SqlText::Literal(guid));
}

bool NoteDBModule::FileResetPath(const std::string& guid, const std::string& path, const std::string& thumbPath) {
  return RunOrLog(d->database, SFormat("update File set path = {0}, thumbPath = {1} where guid = {2};", SystemTool::SqlText::Literal(path),
                                       SystemTool::SqlText::Literal(thumbPath), SystemTool::SqlText::Literal(guid)));
}

bool NoteDBModule::NoteSetEx1(const std::string& guid, const std::string& value) {
  return RunOrLog(d->database, SFormat("update Note set ex1 = {0} where guid = {1};", SystemTool::SqlText::Literal(value), SystemTool::SqlText::Literal(guid)));
}

// Unlocking is itself a change to upload, hence dirty = 1. The lock column goes to 2 and not to 0,
// so GetLockandUnlockNote still returns the note.
bool NoteDBModule::NoteUnlock(const std::string& guid) {
  return RunOrLog(d->database, SFormat("update Note set syncLock = 2, dirty = 1 where guid = {0};", SystemTool::SqlText::Literal(guid)));
}

// Moves the note and marks it as changed, so that the next GetSyncNote picks the move up.
// ResetNotebookNote does the same move without the mark.
bool NoteDBModule::NoteSetNotebookGUID(const std::string& noteGuid, const std::string& notebookGuid) {
  return RunOrLog(d->database, SFormat("update Note set noteBookGuid = {0}, dirty = 1 where guid = {1};",
                                       SystemTool::SqlText::Literal(notebookGuid), SystemTool::SqlText::Literal(noteGuid)));
}

bool NoteDBModule::ResetNotebookNote(const std::string& noteGuid, const std::string& notebookGuid) {
  return RunOrLog(d->database, ResetNotebookNoteSql(noteGuid, notebookGuid));
}

bool NoteDBModule::ResourceSetNew(const std::string& guid) { return RunOrLog(d->database, ResourceSetNewSql(guid)); }

// Sets the number to 0, not to the -1 that re-keyed rows get, and leaves guid and dirty as they
// are.
std::string NoteDBModule::ResourceSetNewSql(const std::string& guid) {
  return SFormat("update Resource set updateSequenceNum = 0 where guid = {0};", SystemTool::SqlText::Literal(guid));
}

// Marks the notebook for upload as deleted and keeps the row; DeleteNotebook below removes it.
// Neither statement touches the notes inside the notebook.
bool NoteDBModule::NotebookDeleteNotebook(const std::string& guid) {
  return RunOrLog(d->database, SFormat("update NoteBook set dirty = 1, deleted = -1 where guid = {0};", SystemTool::SqlText::Literal(guid)));
}

bool NoteDBModule::DeleteNotebook(const std::string& guid) {
  return RunOrLog(d->database, SFormat("delete from NoteBook where guid = {0};", SystemTool::SqlText::Literal(guid)));
}

// Removes the notebooks that have no pending change, whatever their deleted value. Dirty rows
// stay, so local changes still waiting for upload survive.
bool NoteDBModule::DeleteNotebookSync() { return RunOrLog(d->database, "delete from NoteBook where dirty = 0;"); }

bool NoteDBModule::DeleteNote(const std::string& guid) {
  return RunOrLog(d->database, SFormat("delete from Note where guid = {0};", SystemTool::SqlText::Literal(guid)));
}

// Clears the unchanged notes of the whole table. The statement names the Note table alone, so tags
// and resources have to be deleted with their own calls.
bool NoteDBModule::DeleteNoteSync() { return RunOrLog(d->database, "delete from Note where dirty = 0;"); }

bool NoteDBModule::DeleteTag(const std::string& guid) {
  return RunOrLog(d->database, SFormat("delete from Tag where guid = {0};", SystemTool::SqlText::Literal(guid)));
}

// Despite the similar name this has no dirty condition, unlike DeleteNoteSync: the tags of the
// note go, including those with changes waiting for upload. DeleteResourceSync behaves the same
// way.
bool NoteDBModule::DeleteTagSync(const std::string& noteGuid) {
  return RunOrLog(d->database, SFormat("delete from Tag where noteGuid = {0};", SystemTool::SqlText::Literal(noteGuid)));
}

bool NoteDBModule::DeleteResource(const std::string& guid) {
  return RunOrLog(d->database, SFormat("delete from Resource where guid = {0};", SystemTool::SqlText::Literal(guid)));
}

bool NoteDBModule::DeleteResourceSync(const std::string& noteGuid) {
  return RunOrLog(d->database, SFormat("delete from Resource where noteGuid = {0};", SystemTool::SqlText::Literal(noteGuid)));
}

bool NoteDBModule::CleansNotebook(std::int64_t id, const std::string& guid, std::int64_t updateSequenceNum,
                                  std::int32_t dirty) {
  return RunOrLog(d->database, CleansNotebookSql(id, guid, updateSequenceNum, dirty));
}

// Gives other code the text of the update, so that it can join a transaction with further
// statements; CleansNote runs the same text on its own.
std::string NoteDBModule::CleansNoteStatement(const std::string& guid, std::int64_t updateSequenceNum,
                                              std::int32_t localDataStatus, std::int32_t dirty,
                                              const std::string& contentNote, const std::string& oldGuid) {
  return CleansNoteSql(guid, updateSequenceNum, localDataStatus, dirty, contentNote, oldGuid);
}

std::string NoteDBModule::CleansResourceStatement(const std::string& guid, const std::string& name,
                                                  std::int64_t updateSequenceNum, std::int32_t localDataStatus,
                                                  std::int32_t dirty, const std::string& noteGuid,
                                                  const std::string& oldGuid) {
  return CleansResourceSql(guid, name, updateSequenceNum, localDataStatus, dirty, noteGuid, oldGuid);
}

// The row is looked up by oldGuid and then carries guid. To change the other columns while keeping
// the key, pass the same value for both.
bool NoteDBModule::CleansNote(const std::string& guid, std::int64_t updateSequenceNum, std::int32_t localDataStatus,
                              std::int32_t dirty, const std::string& contentNote, const std::string& oldGuid) {
  return RunOrLog(d->database, CleansNoteSql(guid, updateSequenceNum, localDataStatus, dirty, contentNote, oldGuid));
}

bool NoteDBModule::CleansTag(const std::string& guid, std::int64_t updateSequenceNum, std::int32_t localDataStatus,
                             std::int32_t dirty, const std::string& noteGuid, const std::string& oldGuid) {
  return RunOrLog(d->database, CleansTagSql(guid, updateSequenceNum, localDataStatus, dirty, noteGuid, oldGuid));
}

bool NoteDBModule::CleansResource(const std::string& guid, const std::string& name, std::int64_t updateSequenceNum,
                                  std::int32_t localDataStatus, std::int32_t dirty, const std::string& noteGuid,
                                  const std::string& oldGuid) {
  return RunOrLog(d->database,
                  CleansResourceSql(guid, name, updateSequenceNum, localDataStatus, dirty, noteGuid, oldGuid));
}

// Gives a notebook a new guid and takes its notes along, all in one transaction, so no note is
// left pointing at a guid that is gone. The notebook becomes dirty with updateSequenceNum -1; the
// notes keep their own dirty value.
bool NoteDBModule::RenewNotebookGuid(std::int64_t id, const std::string& oldGuid, const std::string& newGuid) {
  std::list<std::shared_ptr<Note>> notes;
  // The notes are collected before anything is written, because they can be found by the old
  // notebook guid only until their rows are updated. An empty list is fine and leaves the notebook
  // update alone.
  if (!GetNoteByNotebookGUID(oldGuid, notes)) return false;
  std::vector<std::string> sqls;
  sqls.push_back(CleansNotebookSql(id, newGuid, kRenewedUsn, kRenewedDirty));
  for (const auto& note : notes) sqls.push_back(ResetNotebookNoteSql(note->guid, newGuid));
  if (Transaction(sqls)) return true;
  OLOG_ERROR("%s", d->database ? d->database->failureText : kFailure);
  return false;
}

// Works in three stages: read the note with its tags and resources, build one update per row, then
// run them together. Each early return comes before the transaction, so a refusal leaves the
// database as it was.
bool NoteDBModule::RekeyNote(const std::string& oldGuid, const std::string& newGuid, const GuidPairs& tagGuids,
                             const GuidPairs& resourceGuids) {
  if (newGuid.empty()) {
    OLOG_ERROR("no new guid for note:%s", oldGuid);
    return false;
  }
  // The record has to exist before the read, since GetNoteByNoteGUID fills the one it is given.
  std::shared_ptr<Note> note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
  std::list<std::shared_ptr<Tag>> tags;
  std::list<std::shared_ptr<Resource>> resources;
  if (!ReadNoteRows(*this, oldGuid, note, tags, resources)) {
    OLOG_ERROR("note to re-key not read:%s", oldGuid);
    return false;
  }
  std::vector<std::string> sqls;
  for (const auto& tag : tags) {
    std::string tagGuid;
    // Each tag row needs its own pair, otherwise the whole re-keying is refused. Pairs for tags
    // the note does not have are ignored.
    if (!NewGuidOf(tagGuids, tag->guid, tagGuid)) {
      OLOG_ERROR("no new guid for tag:%s of note:%s", tag->guid, oldGuid);
      return false;
    }
    sqls.push_back(CleansTagSql(tagGuid, kRenewedUsn, kRenewedStatus, kRenewedDirty, newGuid, tag->guid));
  }
  // Collects the pairs of resources that really belong to this note. The content is rewritten with
  // these and not with resourceGuids, so a surplus pair from the caller cannot change the text.
  GuidPairs replaced;
  for (const auto& resource : resources) {
    std::string resourceGuid;
    if (!NewGuidOf(resourceGuids, resource->guid, resourceGuid)) {
      OLOG_ERROR("no new guid for resource:%s of note:%s", resource->guid, oldGuid);
      return false;
    }
    replaced.emplace_back(resource->guid, resourceGuid);
    // Just the pair added a moment ago is applied to the name, so a name that mentions another
    // resource's guid keeps that part.
    sqls.push_back(CleansResourceSql(resourceGuid, ReplaceGuids(resource->name, {replaced.back()}), kRenewedUsn,
                                     kRenewedStatus, kRenewedDirty, newGuid, resource->guid));
  }
  // The note row is found by its old guid until this last statement.
  sqls.push_back(CleansNoteSql(newGuid, kRenewedUsn, kRenewedStatus, kRenewedDirty,
                               ReplaceGuids(note->contentNote, replaced), oldGuid));
  // The statements address rows by their old guids and point tags and resources at the new note
  // guid. Running only some of them would part the note from its rows, hence one transaction.
  if (Transaction(sqls)) return true;
  OLOG_ERROR("%s", d->database ? d->database->failureText : kFailure);
  return false;
}

}  // namespace SyncService
