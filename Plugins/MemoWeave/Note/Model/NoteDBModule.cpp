/*
 * Creates and upgrades the tables NoteBook, Note, Tag and Resource, writes elements into them,
 * clears them and counts their rows for a set of figures. The work goes through the DatabaseHelper
 * pointer in d, which is checked for null before use, so without a database a write gives false
 * and a count gives 0. The Init methods have to run before the rest, because later columns such as
 * isAiNote and syncLock are added by their upgrade steps.
 */
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModulePrivate.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/Store/TableSteps.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

NoteDBModule::NoteDBModule() : d(std::make_unique<NoteDBModulePrivate>()) {}

NoteDBModule::~NoteDBModule() = default;

namespace {

// A failed count gives 0, the same as a count that finds no rows, so the caller cannot tell the
// two apart. Only the log record, with operation as its label, shows the difference.
std::int32_t CountOf(DatabaseHelper* db, const std::string& sql, const char* operation) {
  int count = 0;
  if (!db || !db->Count(sql, count)) {
    OLOG_ERROR("%s: Database operation failure.", operation);
    return 0;
  }
  return count;
}

}  // namespace

// Takes rows with deleted 0 or 1 and leaves out those at -1.
std::int32_t NoteDBModule::GetAllNumW688_10074() {
  return CountOf(d->database, "select count(guid) from Note where deleted in (0, 1);", "GetAllNumW688_10074");
}

// Narrower than the total above: a note with stickTop 1 drops out as soon as its deleted becomes
// 0.
std::int32_t NoteDBModule::GetTopNumW688_10074() {
  return CountOf(d->database, "select count(guid) from Note where deleted = 1 and stickTop = 1;", "GetTopNumW688_10074");
}

// Counts one per matching pair of tag and note, not one per note: a note with two tags adds 2, and
// a note without tags adds nothing.
std::int32_t NoteDBModule::GetIdeNumW688_10074() {
  return CountOf(d->database,
                 "select count(tNote.guid) from Tag tTag, (select guid from Note where deleted in(0, 1)) tNote where "
                 "tNote.guid = tTag.noteGuid;",
                 "GetIdeNumW688_10074");
}

// A null importantLevel fails the comparison in SQL, so such a note is left out just like one at
// 0.
std::int32_t NoteDBModule::GetImpNumW688_10074() {
  return CountOf(d->database, "select count(guid) from Note where deleted != -1 and importantLevel > 0;",
                 "GetImpNumW688_10074");
}

std::int32_t NoteDBModule::GetCusNumW688_10074() {
  return CountOf(d->database, "select count(guid) from NoteBook where deleted = 1;", "GetCusNumW688_10074");
}

// The length test leaves out null, empty and one-character values, so a bgColor holding a single
// blank does not count.
std::int32_t NoteDBModule::GetBackNumW688_10074() {
  return CountOf(d->database, "select count(guid) from Note where deleted != -1 and length(bgColor) > 1;",
                 "GetBackNumW688_10074");
}

// SQLite takes == as =. isAiNote is one of the later columns in kNoteUpgrades; on a table that
// lacks it the statement fails and the result is 0.
std::int32_t NoteDBModule::GetAINumW688_10074() {
  return CountOf(d->database, "select count(guid) from Note where deleted != -1 and isAiNote == 1;", "GetAINumW688_10074");
}

std::int32_t NoteDBModule::GetMeetingNumW688_10074() {
  return CountOf(d->database, "select count(guid) from Note where deleted != -1 and type == 7;", "GetMeetingNumW688_10074");
}

// Only the rows with deleted 0, which GetAllNumW688_10074 counts together with those at 1.
std::int32_t NoteDBModule::GetNoteNumW688_10076() {
  return CountOf(d->database, "select count(guid) from Note where deleted = 0;", "GetNoteNumW688_10076");
}

// Walks the notebook tree down from the top for three levels. With A at the top, B under A, C
// under B and D under C, the result is 1, 1, 1 and D is not counted. A notebook with a longer
// parent text that matches no guid of the level above is left out too. The number of passes is
// fixed, so a loop among parents cannot keep this running.
void NoteDBModule::GetNotebookLevelNum(std::int32_t& level1, std::int32_t& level2, std::int32_t& level3) {
  // Zeroed first, so a failed load leaves three zeros and not the caller's old values.
  level1 = level2 = level3 = 0;
  std::list<std::shared_ptr<Notebook2>> notebooks;
  if (!GetAllNormalNotebook(notebooks)) return;
  // A parent text of at most two characters is the top marker "-1" or an older blank form.
  constexpr std::size_t kLongestTopMarker = 2;
  // A null parents selects the top level by the length of the parent text; otherwise the notebooks
  // whose parent is in the list are taken. The list is searched from the start for each notebook,
  // so the work grows with notebooks times parents.
  auto below = [&notebooks](const std::vector<std::string>* parents) {
    std::vector<std::string> level;
    for (const auto& notebook : notebooks) {
      if (!notebook) continue;
      const std::string& parent = notebook->parentGuid;
      const bool in = parents ? std::find(parents->begin(), parents->end(), parent) != parents->end()
                              : parent.size() <= kLongestTopMarker;
      if (in) level.push_back(notebook->guid);
    }
    return level;
  };
  const std::vector<std::string> one = below(nullptr);
  // Each level needs the guids of the one above it, so the order of these calls is fixed.
  const std::vector<std::string> two = below(&one);
  const std::vector<std::string> three = below(&two);
  level1 = static_cast<std::int32_t>(one.size());
  level2 = static_cast<std::int32_t>(two.size());
  level3 = static_cast<std::int32_t>(three.size());
}

namespace {

const char* const kFailureText = "Database operation failure.";
const char* const kNoteBookTable = "NoteBook";

// A null helper has no text of its own to give, so the fixed text is used for it.
const char* FailureText(DatabaseHelper* db) { return db ? db->failureText : kFailureText; }

// The third value is an SQL expression for the default, so text defaults carry their own single
// quotes. The blank nameNew and the '-1' parentGuid are what the statements in InitNoteBookTable
// look for, so they have to be changed together.
const std::vector<SystemTool::Store::ColumnStep> kNoteBookUpgrades = {
    {"nameNew", "text", "' '"}, {"parentGuid", "text", "'-1'"}, {"sort", "real", "0"}, {"type", "integer", "0"}};

// A new column of Note belongs here and not just in the create statement of InitNoteTable, because
// create table if not exists passes over a table that is already there. indexNoteSyncLock depends
// on the syncLock entry.
const std::vector<SystemTool::Store::ColumnStep> kNoteUpgrades = {
    {"contentUpdateTime", "integer", "0"}, {"attrUpdateTime", "integer", "0"}, {"hdwContent", "text", "' '"},
    {"syncProtocolVersion", "integer", "0"}, {"syncLock", "integer", "0"},     {"isAiNote", "integer", "0"},
    {"aiQuery", "text", "' '"}};

const std::vector<SystemTool::Store::ColumnStep> kResourceUpgrades = {
    {"sort", "integer", "0"}, {"syncProtocolVersion", "integer", "0"}, {"category", "integer", "0"}};

// Partial indexes over the few rows a pass looks for (local changes, locked notes), so a pass
// with nothing to do reads no whole table. Older releases ignore them and keep them current.
const std::vector<SystemTool::Store::IndexStep> kNoteBookIndexes = {
    {"indexNotebookDirty", "create index if not exists indexNotebookDirty on NoteBook (dirty) where dirty = 1;"}};

const std::vector<SystemTool::Store::IndexStep> kNoteIndexes = {
    {"indexNoteDirty", "create index if not exists indexNoteDirty on Note (dirty) where dirty = 1;"},
    // Keyed by id, so the locked notes come in table order as a whole-table read gives them.
    {"indexNoteSyncLock", "create index if not exists indexNoteSyncLock on Note (id) where syncLock > 0;"}};

// SQLite can use a partial index only when the query's own where clause implies the index's
// condition, so a search for changed rows has to ask for dirty = 1 to profit from it.
const std::vector<SystemTool::Store::IndexStep> kTagIndexes = {
    {"indexTagDirty", "create index if not exists indexTagDirty on Tag (dirty) where dirty = 1;"}};

const std::vector<SystemTool::Store::IndexStep> kResourceIndexes = {
    {"indexResourceDirty", "create index if not exists indexResourceDirty on Resource (dirty) where dirty = 1;"}};

// Every note table is set up the same way: made with its index when missing, then its later
// columns (a failed column check leaves that column for the next start), all in one transaction.
// Its partial indexes follow in a transaction of their own: a table they do not fit (a column
// missing) keeps working without them, and they are tried again at the next start.
bool SetUpTable(DatabaseHelper* db, SystemTool::Store::TableStep table,
                std::vector<SystemTool::Store::IndexStep> indexes, std::vector<std::string> always = {}) {
  if (!db) {
    OLOG_ERROR("%s", kFailureText);
    return false;
  }
  // Copied before table is moved into steps, because the warning at the end still needs the name.
  const std::string name = table.name;
  SystemTool::Store::TableSteps steps;
  steps.tables.push_back(std::move(table));
  steps.always = std::move(always);
  const SystemTool::Store::TableStepsResult result = SystemTool::Store::RunTableSteps(db->GetDBHeadle(), steps);
  if (!result.ok) {
    OLOG_ERROR("%s", result.Text());
    OLOG_ERROR("%s", FailureText(db));
    return false;
  }
  // Comes after the first run because the indexes may name columns which that run has just added,
  // as indexNoteSyncLock does with syncLock.
  SystemTool::Store::TableSteps indexSteps;
  indexSteps.indexes = std::move(indexes);
  const SystemTool::Store::TableStepsResult indexed =
      SystemTool::Store::RunTableSteps(db->GetDBHeadle(), indexSteps);
  if (!indexed.ok) OLOG_WARN("partial indexes of %s not made: %s", name, indexed.Text());
  return true;
}

// Leaves the log record to the caller; a null db counts as a failed run.
bool RunQuietly(DatabaseHelper* db, const char* sql) { return db && db->Update(sql); }

}  // namespace

// Gives false without a log record when there is no database, so reporting that is up to the
// caller.
bool NoteDBModule::Update(std::string& sql) { return d->database && d->database->Update(sql); }

bool NoteDBModule::Transaction(std::vector<std::string>& sqls) {
  return d->database && d->database->Transaction(sqls);
}

bool NoteDBModule::Exists(const std::shared_ptr<IElement>& element, SQLOperatorType& op) {
  return d->database && d->database->Exists(element, op);
}

// Exists decides between insert and update, and the virtual GetReplaceSQL then supplies the
// statement for the element's own class and generation. For a note that call also sets isReady to
// 0 in the element, even when the write fails afterwards.
bool NoteDBModule::WriteCloudElementLocally(const std::shared_ptr<IElement>& element) {
  if (!element) {
    OLOG_ERROR("null element");
    return false;
  }
  SQLOperatorType op = SQLOperatorType::Insert;
  // A failed count writes nothing, so a cloud element is never inserted twice.
  if (!d->database || !d->database->Exists(element, op)) {
    OLOG_ERROR("%s", FailureText(d->database));
    return false;
  }
  if (d->database->Update(element->GetReplaceSQL(op))) return true;
  OLOG_ERROR("failed to write the cloud element to the local. %s", element->guid);
  return false;
}

// The element builds the SQL for its own table, so one method serves all element classes. extra is
// handed on to the element; a Note ignores it. The null check has to come first, because the
// failure record reads the guid as well.
bool NoteDBModule::UpdateElementLocalVaule(const std::shared_ptr<IElement>& element, const std::string& column,
                                           const std::string& value, bool isString, const std::string& extra) {
  if (!element) {
    OLOG_ERROR("null element");
    return false;
  }
  if (d->database && d->database->Update(element->GetSetSQL(column, value, isString, extra))) return true;
  OLOG_ERROR("failed to set the element. %s", element->guid);
  return false;
}

// The two update statements settle after one pass: a row named Work with a blank nameNew and a
// blank parentGuid gets nameNew Work and parentGuid -1, and then matches neither of them. The
// index statement spells the table Notebook, which is the same table, because SQLite ignores case
// in table names.
bool NoteDBModule::InitNoteBookTable() {
  return SetUpTable(
      d->database,
      {kNoteBookTable,
       {"create table if not exists NoteBook(id integer primary key autoincrement not null, guid text not null, "
        "deleted integer not null default 1, updateSequenceNum integer, createTime integer not null default 0, "
        "updateTime integer not null default 0, name text not null, defaultNoteBook integer not null default 0, "
        "iconColor text not null, dirty integer not null default 0, ex1 text, ex2 text, ex3 text); ",
        "create index if not exists indexNotebookGUID on Notebook (guid);"},
       kNoteBookUpgrades},
      kNoteBookIndexes,
      // Rows of older releases that still carry the blank tree name take their name as tree name.
      {"update NoteBook set nameNew = name where parentGuid = '-1' and nameNew = ' ';",
       "update NoteBook set nameNew = name, parentGuid = '-1' where parentGuid = ' ' and nameNew = ' ';"});
}

// guid has an index but no unique constraint, so keeping one row per guid rests on checking Exists
// before an insert, as WriteCloudElementLocally does. Columns that are not null and have no
// default, such as createTime and type, must be named in every insert.
bool NoteDBModule::InitNoteTable() {
  return SetUpTable(
      d->database,
      {kNoteTable,
       {"create table if not exists Note(id integer primary key autoincrement not null, guid text not null, deleted "
        "integer not null default 1, updateSequenceNum integer, createTime integer not null, updateTime integer not "
        "null, noteBookGuid text not null, title text, contentDigest text, contentNote text, originContent text, "
        "contentKey integer not null default -1, thumbnail text, importantLevel integer, bgColor text, alarmTime "
        "integer default -1, oldAlarmTime integer, encryptType integer, type integer not null, pictureMode integer, "
        "stickTop integer default 0, stickTopTime integer default 0, paperTexture text, pageMargins text, symbolCnf "
        "text, localDataStatus integer not null default 0, dirty integer not null default 0, isReady integr not null "
        "default 1, ex1 text, ex2 text, ex3 text);",
        "create index if not exists indexNoteGUID on Note (guid);"},
       kNoteUpgrades},
      kNoteIndexes);
}

// The empty list means there are no later columns: a Tag table has just those of its create
// statement.
bool NoteDBModule::InitTagTable() {
  return SetUpTable(
      d->database,
      {kTagTable,
       {"create table if not exists Tag(id integer primary key autoincrement not null, guid text not null, deleted "
        "integer not null default 1, updateSequenceNum integer, createTime integer not null, updateTime integer not "
        "null, noteGuid text not null, name text not null, bgColor text not null, type integer not null, "
        "localDataStatus integer not null default 0, dirty integer not null default 0, ex1 text, ex2 text, ex3 text); ",
        "create index if not exists indexTagGUID on Tag (guid);"},
       {}},
      kTagIndexes);
}

// name, mime, resourceSize, resType and fileID are not null and have no default, so an insert that
// omits one of them is refused.
bool NoteDBModule::InitResourceTable() {
  return SetUpTable(
      d->database,
      {kResourceTable,
       {"create table if not exists Resource(id integer primary key autoincrement not null, guid text not null, "
        "deleted integer not null default 1, updateSequenceNum integer, createTime integer not null, updateTime "
        "integer not null, noteGuid text not null, name text not null, mime text not null, resourceKey text, "
        "domainAddr text, resourceSize integer not null, resType integer not null, fileID text not null, "
        "localDataStatus integer not null default 0, dirty integer not null default 0, ex1 text, ex2 text, ex3 "
        "text);",
        "create index if not exists indexResourceGUID on Resource (guid);"},
       kResourceUpgrades},
      kResourceIndexes);
}

// Empties the table but keeps its columns and indexes, so it can be filled again without another
// Init. Because id is autoincrement, SQLite does not hand out the deleted ids again.
bool NoteDBModule::ClearNoteBookTable() {
  if (RunQuietly(d->database, "delete from NoteBook;")) return true;
  OLOG_ERROR("%s", FailureText(d->database));
  return false;
}

// Tags and resources refer to notes by noteGuid without a foreign key, so their rows stay.
// Removing them takes ClearTagTable and ClearResourceTable.
bool NoteDBModule::ClearNoteTable() {
  if (RunQuietly(d->database, "delete from Note;")) return true;
  OLOG_ERROR("%s", FailureText(d->database));
  return false;
}

bool NoteDBModule::ClearTagTable() {
  if (RunQuietly(d->database, "delete from Tag;")) return true;
  OLOG_ERROR("%s", FailureText(d->database));
  return false;
}

// Each clear is a statement of its own. Outside a transaction, when one of the four fails, the
// tables cleared before it stay empty.
bool NoteDBModule::ClearResourceTable() {
  if (RunQuietly(d->database, "delete from Resource;")) return true;
  OLOG_ERROR("%s", FailureText(d->database));
  return false;
}

}  // namespace SyncService
