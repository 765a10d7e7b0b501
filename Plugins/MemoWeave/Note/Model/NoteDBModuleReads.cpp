// The read side of NoteDBModule: dirty checks, list and single reads, the notebook tree, a note's
// resource counts and the one write of the default note.
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModulePrivate.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"
#include "base/Store/Select.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

using SystemTool::Store::Row;
using SystemTool::Store::SelectOneResult;

// Both counts in CheckNoteDirtyDataExists log this same text, so a logged failure does not tell
// which of the two selects went wrong.
const char* const kNoteDirtyFailure = "Gets the amount of dirty data for the Note table. Fail.";
const char* const kNotebookDirtyFailure = "Gets the amount of dirty data for the NoteBook table. Fail.";

// A null helper has no failureText to read, so the shared constant stands in and a log line can be
// written in either case.
const char* FailureOf(DatabaseHelper* db) { return db ? db->failureText : kFailure; }

// Sets count to 0 before anything can fail, so a caller does not see a stale number. A null helper
// and a failed select both come back as false, and the caller does the logging.
bool CountRows(DatabaseHelper* db, const std::string& sql, int& count) {
  count = 0;
  return db && db->Count(sql, count);
}

// For callers that return a bare number: a failed count is logged and becomes 0, so the result
// alone does not tell "no rows" from "could not read".
std::int32_t CountOrZero(DatabaseHelper* db, const std::string& sql) {
  int count = 0;
  if (!CountRows(db, sql, count)) {
    OLOG_ERROR("%s", FailureOf(db));
    return 0;
  }
  return count;
}

// Hands the first matching row to read; a failed select is logged here.
template <typename Reader>
SelectOneResult FirstRow(DatabaseHelper* db, const std::string& sql, Reader&& read) {
  const SelectOneResult result = SystemTool::Store::SelectOne(db, sql, std::forward<Reader>(read));
  // Only a failed select is logged here. An empty result is passed back as kNoRow, because the
  // callers treat it as a mere warning.
  if (result == SelectOneResult::kQueryFailed) OLOG_ERROR("%s", FailureOf(db));
  return result;
}

// The readers fill lists of the base type, while the tree methods hand out Notebook2. Order and
// length are kept: an entry whose real type is not Notebook2 becomes a null pointer in its place
// instead of being dropped.
std::list<std::shared_ptr<Notebook2>> AsTreeNotebooks(const std::list<std::shared_ptr<Notebook>>& notebooks) {
  std::list<std::shared_ptr<Notebook2>> out;
  for (const auto& notebook : notebooks) out.push_back(std::dynamic_pointer_cast<Notebook2>(notebook));
  return out;
}

}  // namespace

// False means either that no notebook is dirty or that the count failed; the error log is the one
// place where the two differ.
bool NoteDBModule::CheckNoteBookDirtyDataExists() {
  int count = 0;
  if (!CountRows(d->database, "select count(id) from NoteBook where dirty = 1;", count)) {
    OLOG_ERROR("%s", kNotebookDirtyFailure);
    return false;
  }
  if (count < 1) return false;
  OLOG_INFO("notebook:%d", count);
  return true;
}

// Asks in two steps that split the table by guid prefix. Default notes count when they are dirty
// and have a positive updateSequenceNum, other notes as soon as they are dirty. A dirty default
// note with updateSequenceNum 0 or -1 therefore matches neither select, and with no other dirty
// note the answer is false.
bool NoteDBModule::CheckNoteDirtyDataExists() {
  int count = 0;
  // The default note is created on every computer; only a copy the server has seen is a change.
  if (!CountRows(d->database,
                 "select count(id) from Note where updateSequenceNum > 0  and guid like 'defaultnote%' and dirty = 1;",
                 count)) {
    OLOG_ERROR("%s", kNoteDirtyFailure);
    return false;
  }
  // One hit is enough, so the second select is skipped. The log prefixes note0 and note1 show
  // which step gave the answer.
  if (count >= 1) {
    OLOG_INFO("note0:%d", count);
    return true;
  }
  // The prefix test has to stay the exact opposite of the one above, or default notes without a
  // positive updateSequenceNum would count as changes here.
  if (!CountRows(d->database, "select count(id) from Note where dirty = 1 and guid not like 'defaultnote%';", count)) {
    OLOG_ERROR("%s", kNoteDirtyFailure);
    return false;
  }
  if (count < 1) return false;
  OLOG_INFO("note1:%d", count);
  return true;
}

bool NoteDBModule::CheckTagDirtyDataExists() {
  OLOG_ERROR("%s", kFailure);
  return false;
}

bool NoteDBModule::CheckResourceDirtyDataExists() {
  OLOG_ERROR("%s", kFailure);
  return false;
}

// Unlike the note and resource versions, this has no localDataStatus condition. Rows marked by
// NotebookDeleteNotebook (deleted = -1, dirty = 1) are returned too, so the caller has to look at
// deleted.
bool NoteDBModule::GetSyncNotebook(std::list<std::shared_ptr<Notebook>>& notebooks) {
  return d->FormattingNotebooks(
      SFormat("{0} where dirty = 1;", d->NotebookColumns(NoteControlInfo::NotebookVersion)), notebooks);
}

bool NoteDBModule::GetAllNotebook(std::list<std::shared_ptr<Notebook>>& notebooks) {
  return d->FormattingNotebooks(SFormat("{0};", d->NotebookColumns(NoteControlInfo::NotebookVersion)), notebooks);
}

// Dirty rows of any deleted value, so notes marked by NoteSetPhysicallyDelete are included. A
// status of 10 keeps a note out even while it is dirty.
bool NoteDBModule::GetSyncNote(std::list<std::shared_ptr<Note>>& notes) {
  return d->FormattingNotes(
      SFormat("{0} where dirty = 1 and localDataStatus != 10;", d->NoteColumns(NoteControlInfo::NoteVersion)), notes);
}

// Selects by syncLock alone and ignores dirty. NoteUnlock writes 2 instead of 0, so an unlocked
// note still matches here.
bool NoteDBModule::GetLockandUnlockNote(std::list<std::shared_ptr<Note>>& notes) {
  return d->FormattingNotes(
      SFormat("{0} where syncLock > 0 and localDataStatus != 10;", d->NoteColumns(NoteControlInfo::NoteVersion)),
      notes);
}

// In this table deleted = 1 marks a note in normal use, 0 one in the recycle bin and -1 one marked
// as deleted. Reading the column as a yes/no flag would turn the meaning round.
bool NoteDBModule::GetNormalData(std::list<std::shared_ptr<Note>>& notes) {
  return d->FormattingNotes(SFormat("{0} where deleted = 1;", d->NoteColumns(NoteControlInfo::NoteVersion)), notes);
}

// Recycled notes without a pending change. One that is still dirty is left out here and is picked
// up by GetSyncNote, unless its status is 10.
bool NoteDBModule::GetRecyclebinNotes(std::list<std::shared_ptr<Note>>& notes) {
  return d->FormattingNotes(
      SFormat("{0} where deleted = 0 and dirty = 0;", d->NoteColumns(NoteControlInfo::NoteVersion)), notes);
}

// No condition at all: recycled rows and rows marked deleted = -1 come along with the normal ones.
bool NoteDBModule::GetAllNote(std::list<std::shared_ptr<Note>>& notes) {
  return d->FormattingNotes(SFormat("{0};", d->NoteColumns(NoteControlInfo::NoteVersion)), notes);
}

bool NoteDBModule::GetAllNoteSync(std::list<std::shared_ptr<Note>>& notes) {
  return d->FormattingNotes(SFormat("{0} where dirty = 0;", d->NoteColumns(NoteControlInfo::NoteVersion)), notes);
}

// Also returns recycled and deleted notes of the notebook. RenewNotebookGuid relies on this, since
// those rows have to follow the notebook to its new guid as well.
bool NoteDBModule::GetNoteByNotebookGUID(const std::string& notebookGuid, std::list<std::shared_ptr<Note>>& notes) {
  return d->FormattingNotes(SFormat("{0} where noteBookGuid = {1};", d->NoteColumns(NoteControlInfo::NoteVersion),
                                    SystemTool::SqlText::Literal(notebookGuid)),
                            notes);
}

// Tags have a single column list for every generation, so the 0 passed to TagColumns selects
// nothing.
bool NoteDBModule::GetSyncTag(std::list<std::shared_ptr<Tag>>& tags) {
  return d->FormattingTags(SFormat("{0} where dirty = 1;", d->TagColumns(0)), tags);
}

bool NoteDBModule::GetAllTag(std::list<std::shared_ptr<Tag>>& tags) {
  return d->FormattingTags(SFormat("{0};", d->TagColumns(0)), tags);
}

// The placeholder stands without quotes because Literal delivers the complete SQL literal; quotes
// added around it would break the statement.
bool NoteDBModule::GetTagByNoteGUID(const std::string& noteGuid, std::list<std::shared_ptr<Tag>>& tags) {
  return d->FormattingTags(SFormat("{0} where noteGuid = {1};", d->TagColumns(0), SystemTool::SqlText::Literal(noteGuid)), tags);
}

// ResourceSetAbnormal takes a resource out of this list twice over, by clearing dirty and by
// setting the status to 10.
bool NoteDBModule::GetSyncResource(std::list<std::shared_ptr<Resource>>& resources) {
  return d->FormattingResources(SFormat("{0} where dirty = 1 and localDataStatus != 10;",
                                        d->ResourceColumns(NoteControlInfo::ResourceVersion)),
                                resources);
}

bool NoteDBModule::GetAllResource(std::list<std::shared_ptr<Resource>>& resources) {
  return d->FormattingResources(SFormat("{0};", d->ResourceColumns(NoteControlInfo::ResourceVersion)), resources);
}

bool NoteDBModule::GetResourceByNoteGUID(const std::string& noteGuid,
                                         std::list<std::shared_ptr<Resource>>& resources) {
  return d->FormattingResources(SFormat("{0} where noteGuid = {1};",
                                        d->ResourceColumns(NoteControlInfo::ResourceVersion), SystemTool::SqlText::Literal(noteGuid)),
                                resources);
}

// Fills the record passed in, which must not be null because FormattingNote refuses a null one. An
// unknown guid gives a warning and false, a failed select an error and false.
bool NoteDBModule::GetNoteByNoteGUID(const std::string& guid, const std::shared_ptr<Note>& note) {
  const SelectOneResult read = FirstRow(d->database,
                                        SFormat("{0} where guid = {1};", d->NoteColumns(NoteControlInfo::NoteVersion),
                                                SystemTool::SqlText::Literal(guid)),
                                        [&](const Row& row) { return d->FormattingNote(row, note); });
  if (read == SelectOneResult::kNoRow) OLOG_WARN("non-local");
  return read == SelectOneResult::kRead;
}

// Matches the exact guid 'defaultnote', whereas CheckNoteDirtyDataExists matches everything that
// begins with it. The deleted column is not tested, so the row is still found after
// DeleteDefaultNote.
bool NoteDBModule::GetDefaultNote(const std::shared_ptr<Note>& note) {
  const SelectOneResult read =
      FirstRow(d->database, SFormat("{0} where guid = 'defaultnote';", d->NoteColumns(NoteControlInfo::NoteVersion)),
               [&](const Row& row) { return d->FormattingNote(row, note); });
  if (read == SelectOneResult::kNoRow) OLOG_WARN("non-local");
  return read == SelectOneResult::kRead;
}

bool NoteDBModule::GetResourceByResourceGUID(const std::string& guid, const std::shared_ptr<Resource>& resource) {
  const SelectOneResult read =
      FirstRow(d->database,
               SFormat("{0} where guid = {1};", d->ResourceColumns(NoteControlInfo::ResourceVersion),
                       SystemTool::SqlText::Literal(guid)),
               [&](const Row& row) { return d->FormattingResource(row, resource); });
  if (read == SelectOneResult::kNoRow) OLOG_WARN("non-local. %s", guid);
  return read == SelectOneResult::kRead;
}

// The caller's list is replaced even when the read failed; it is then empty, as
// FormattingNotebooks leaves its list empty on failure.
bool NoteDBModule::GetAllNormalNotebook(std::list<std::shared_ptr<Notebook2>>& notebooks) {
  std::list<std::shared_ptr<Notebook>> read;
  const bool ok = d->FormattingNotebooks(
      SFormat("{0} where deleted = 1;", d->NotebookColumns(NoteControlInfo::NotebookVersion)), read);
  notebooks = AsTreeNotebooks(read);
  return ok;
}

// Reads one level, the notebooks whose parentGuid is the given one; deeper levels need a further
// call for each child. Rows of any deleted value are returned, unlike in GetAllNormalNotebook.
bool NoteDBModule::GetDescendantsNotebook(const std::string& parentGuid,
                                          std::list<std::shared_ptr<Notebook2>>& notebooks) {
  std::list<std::shared_ptr<Notebook>> read;
  const bool ok = d->FormattingNotebooks(SFormat("{0} where parentGuid = {1};",
                                                 d->NotebookColumns(NoteControlInfo::NotebookVersion),
                                                 SystemTool::SqlText::Literal(parentGuid)),
                                         read);
  notebooks = AsTreeNotebooks(read);
  return ok;
}

// Names are compared within one parent and among notebooks in normal use, so the same name under
// another parent, or on a deleted notebook, does not count. A failed count also gives false, here
// without a log entry.
bool NoteDBModule::ExistsNotebook(const std::string& name, const std::string& parentGuid) {
  int count = 0;
  return CountRows(d->database,
                   SFormat("select count(nameNew) from NoteBook where nameNew = {0} and deleted = 1 and parentGuid = "
                           "{1};",
                           SystemTool::SqlText::Literal(name), SystemTool::SqlText::Literal(parentGuid)),
                   count) &&
         count >= 1;
}

// Marks the rows instead of removing them. With dirty = 0 the deletion is not picked up by the
// GetSync reads, in contrast to NoteSetPhysicallyDelete, which sets dirty = 1. The three updates
// share a transaction so that the note does not go without its tags and resources.
bool NoteDBModule::DeleteDefaultNote() {
  const std::vector<std::string> sqls = {
      "update Note set deleted = -1, dirty = 0 where guid = 'defaultnote';",
      "update Tag set deleted = -1, dirty = 0 where noteGuid = 'defaultnote';",
      "update Resource set deleted = -1, dirty = 0 where noteGuid = 'defaultnote';"};
  if (d->database && d->database->Transaction(sqls)) return true;
  OLOG_ERROR("%s", FailureOf(d->database));
  return false;
}

// The division happens before the sum, so fractions are lost per file: two files of 1.5 MiB give 1
// + 1 = 2, not 3. Table entries are left out, as in GetResourceNumber.
std::int32_t NoteDBModule::GetResourceVol(const std::string& guid) {
  // Whole MiB per resource: every file under 1 MiB adds nothing.
  return CountOrZero(d->database,
                     SFormat("select sum(resourceSize / 1048576) from Resource where noteGuid = {0} and mime != "
                             "'table' and deleted == 1;",
                             SystemTool::SqlText::Literal(guid)));
}

// Tables are stored as Resource rows with mime 'table'. This count and GetResourceNumber use
// opposite mime conditions, so no row is counted in both.
std::int32_t NoteDBModule::GetTableNumber(const std::string& guid) {
  return CountOrZero(d->database, SFormat("select count(guid) from Resource where noteGuid = {0} and mime = 'table' "
                                          "and deleted == 1;",
                                          SystemTool::SqlText::Literal(guid)));
}

std::int32_t NoteDBModule::GetResourceNumber(const std::string& guid) {
  return CountOrZero(d->database, SFormat("select count(guid) from Resource where noteGuid = {0} and mime != "
                                          "'table' and deleted == 1;",
                                          SystemTool::SqlText::Literal(guid)));
}

}  // namespace SyncService
