/*
 * Turns one page of downloaded cloud records into SQL and commits it in a single transaction.
 * FirstSyncNoteWriter hands a note to WriteCloudNote with a PageRowSink, which collects statements
 * and notices in a FirstSyncRows instead of writing to the tables. Append then moves those rows
 * into the shared FirstSyncPage under its mutex, and Commit picks insert or update for each record
 * before it runs them. The caller takes the notices after that, since they speak of rows that must
 * be stored first.
 */
#include "Plugins/MemoWeave/Note/NoteFirstSyncHelperPage.h"

#include <map>

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/NoteObjectPrivate.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "base/ISqliteDatabase.h"
#include "base/LogHeader.h"

namespace SyncService {

namespace {

// Existence reads of one page ask for this many guids at a time.
constexpr std::size_t kGuidsPerQuery = 500;
// guid, resourceKey, fileID
constexpr std::size_t kSnapshotColumns = 3;

// The name goes straight into the SQL text, so it must come from these literals. A type without a
// table gives nullptr, which ReadExisting turns into a failed commit.
const char* TableOf(NoteElementType type) {
  switch (type) {
    case NoteElementType::Notebook: return "NoteBook";
    case NoteElementType::Note: return "Note";
    case NoteElementType::Tag: return "Tag";
    case NoteElementType::Resource: return "Resource";
    case NoteElementType::File: return "File";
    default: return nullptr;
  }
}

// Runs "<select> where guid in (?, ...)" for all guids, kGuidsPerQuery at a time, and appends the
// rows found; false when a query fails. Full chunks share one form.
bool SelectByGuids(DatabaseHelper* database, const std::string& select, const std::set<std::string>& guids,
                   std::vector<std::vector<std::string>>& rows) {
  // 1200 guids run as chunks of 500, 500 and 200, so three queries need only two different texts.
  // An empty set runs no query and counts as success.
  auto next = guids.begin();
  while (next != guids.end()) {
    std::vector<const std::string*> chunk;
    // The chunk points into the set instead of copying the guids, which holds as long as the set
    // is not changed during the loop.
    for (; chunk.size() < kGuidsPerQuery && next != guids.end(); ++next) chunk.push_back(&*next);
    std::string sql = select + " where guid in (";
    for (std::size_t n = 0; n < chunk.size(); ++n) sql += n ? ",?" : "?";
    sql += ");";
    SystemTool::SqlStatement query(std::move(sql));
    for (const std::string* guid : chunk) query.Text(*guid);
    std::vector<std::vector<std::string>> found;
    // Rows of earlier chunks are already in the output at this point, so a caller must discard it
    // when the result is false.
    if (!database->SelectBound(query, found)) return false;
    rows.insert(rows.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return true;
}

// The page's side of a note write: stored resources from the snapshot where it answers, rows
// collected as statements for the page's transaction.
class PageRowSink : public CloudRowSink {
 public:
  PageRowSink(NoteDBModule* noteDB, FileDBModule* files, FirstSyncRows& rows, const FirstSyncResourceSnapshot* snapshot)
      : m_noteDB(noteDB), m_rows(rows), m_snapshot(snapshot) {
    fileDB = files;
  }

  NoteDBModule* Notes() const override { return m_noteDB; }

  // A covered guid is answered without a query, even when the answer is that no row exists. From
  // the snapshot only the key and the file are filled in; the other fields of the resource keep
  // what they had.
  bool ReadStored(const std::string& guid, std::shared_ptr<Resource>& stored) override {
    bool known = false;
    FirstSyncResourceSnapshot::Stored snapshot;
    if (m_snapshot && m_snapshot->Find(guid, known, snapshot)) {
      if (known) {
        stored->resourceKey = snapshot.resourceKey;
        stored->fileID = snapshot.fileID;
      }
      return known;
    }
    return m_noteDB->GetResourceByResourceGUID(guid, stored);
  }

  // Success here only means collected: a refusal by the database shows up later, in Commit, and
  // for the whole page.
  bool WriteElement(const std::shared_ptr<IElement>& element) override {
    m_rows.Write(element);
    return true;
  }

  void Run(std::string sql) override { m_rows.Add(std::move(sql)); }

  void SetFolderPath(NoteElementType table, const std::string& guid, const std::string& folderPath) override {
    m_rows.Add(table == NoteElementType::File ? FileDBModule::SetFolderPathSql(guid, folderPath)
                                              : NoteDBModule::ResourceSetFolderPathSql(guid, folderPath));
  }

  void Notice(NoteElementType type, const std::string& guid, std::int32_t status) override {
    m_rows.Notice(type, guid, status);
    // A page holds hundreds of elements: only its notes are logged.
    if (type == NoteElementType::Note) OLOG_INFO("complete:%s", guid);
  }

 private:
  NoteDBModule* m_noteDB;
  FirstSyncRows& m_rows;
  const FirstSyncResourceSnapshot* m_snapshot;
};

}  // namespace

void FirstSyncRows::Write(const std::shared_ptr<IElement>& element) {
  if (!element) return;
  Statement statement;
  statement.record = true;
  statement.type = element->type;
  statement.guid = element->guid;
  // Both forms now: the element may change after this write, as it may after a stored one.
  statement.insert = element->GetReplaceStatement(SQLOperatorType::Insert);
  // A first sync mostly inserts: the update, for a row that exists or a second write, waits as
  // its text, which holds the page's values in less memory than bound ones.
  statement.update = SystemTool::SqlStatement(element->GetReplaceSQL(SQLOperatorType::Update));
  m_statements.push_back(std::move(statement));
}

// With record left false, Commit passes the text on unchanged, in its place among the others, and
// does not count it.
void FirstSyncRows::Add(std::string sql) {
  Statement statement;
  statement.update = SystemTool::SqlStatement(std::move(sql));
  m_statements.push_back(std::move(statement));
}

void FirstSyncRows::Notice(NoteElementType type, const std::string& guid, std::int32_t status) {
  m_notices.emplace_back(type, guid, status);
}

FirstSyncPage::FirstSyncPage(DatabaseHelper* database) : m_database(database) {}

// The rows of one note stay together and in order, while the notes themselves follow in the order
// their threads get the lock.
void FirstSyncPage::Append(FirstSyncRows&& rows, Counted counted) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_statements.insert(m_statements.end(), std::make_move_iterator(rows.m_statements.begin()),
                      std::make_move_iterator(rows.m_statements.end()));
  // Moving the elements leaves emptied statements behind, so the vector is cleared; the splice
  // below empties the notice list by itself.
  rows.m_statements.clear();
  m_notices.splice(m_notices.end(), rows.m_notices);
  if (counted == Counted::LiveNote) ++m_live;
  if (counted == Counted::RecycledNote) ++m_recycled;
}

// Nothing resets this mark: every later Commit of the page refuses.
void FirstSyncPage::Fail() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failed = true;
}

bool FirstSyncPage::ReadExisting(NoteElementType type, const Guids& wanted, Guids& existing) {
  const char* table = TableOf(type);
  if (!table) {
    OLOG_ERROR("no table for element type %d", static_cast<std::int32_t>(type));
    return false;
  }
  std::vector<std::vector<std::string>> rows;
  if (!SelectByGuids(m_database, std::string("select guid from ") + table, wanted, rows)) return false;
  for (const auto& row : rows)
    if (!row.empty()) existing.insert(row.front());
  return true;
}

// The mutex is held through the reads and the transaction, so an Append from another thread waits
// until the page is done.
bool FirstSyncPage::Commit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_records = 0;
  m_failure.clear();
  if (m_failed) {
    m_failure = "a note could not be prepared";
    OLOG_ERROR("page not committed: %s", m_failure);
    return false;
  }
  // An empty page succeeds with zero records, even without a database.
  if (m_statements.empty()) return true;
  if (!m_database) {
    m_failure = "no database";
    OLOG_ERROR("page not committed: %s", m_failure);
    return false;
  }
  // Grouped by type because each type has its own table: the same guid under two types means two
  // separate records.
  std::map<NoteElementType, Guids> wanted;
  for (const auto& statement : m_statements)
    if (statement.record) wanted[statement.type].insert(statement.guid);
  std::map<NoteElementType, Guids> existing;
  for (const auto& kind : wanted) {
    if (!ReadExisting(kind.first, kind.second, existing[kind.first])) {
      m_failure = "existing rows not read";
      OLOG_ERROR("page not committed: %s", m_failure);
      return false;
    }
  }
  std::vector<SystemTool::SqlStatement> sqls;
  sqls.reserve(m_statements.size());
  std::size_t records = 0;
  for (auto& statement : m_statements) {
    if (!statement.record) {
      sqls.push_back(std::move(statement.update));
      continue;
    }
    ++records;
    // The first write of a record without a row inserts it; the row then exists.
    const bool rowExists = !existing[statement.type].insert(statement.guid).second;
    // For a guid without a row that is written twice, the first set insert succeeds and the insert
    // statement is taken; the second finds the guid and takes the update. A guid read from the
    // table takes the update both times.
    sqls.push_back(std::move(rowExists ? statement.update : statement.insert));
  }
  // The SQL was moved out above, so the page holds no statements from here on, whatever the
  // transaction returns.
  m_statements.clear();
  if (!m_database->TransactionBound(sqls)) {
    ISqliteDatabase* connection = m_database->GetDBHeadle();
    m_failure = "transaction of " + std::to_string(sqls.size()) +
                " statements refused: " + (connection ? connection->GetErrorMsg() : std::string());
    OLOG_ERROR("page commit failed, statements:%d", sqls.size());
    return false;
  }
  // Set only after success; a failed commit leaves the zero from the top.
  m_records = records;
  return true;
}

// The commit's result is not looked at here, so the caller must check it before reporting
// anything. A second call returns an empty list.
std::list<HasNewData> FirstSyncPage::TakeNotices() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::list<HasNewData> out;
  out.swap(m_notices);
  return out;
}

// The old content goes first and the new is set only after a complete read. After a failure Find
// answers for no guid, and PageRowSink reads each resource from the table instead.
bool FirstSyncResourceSnapshot::Read(DatabaseHelper* database, const std::set<std::string>& guids) {
  m_covered.clear();
  m_rows.clear();
  if (!database) return false;
  std::vector<std::vector<std::string>> found;
  if (!SelectByGuids(database, "select guid, resourceKey, fileID from Resource", guids, found)) {
    OLOG_WARN("stored resources not read, the tasks read them");
    return false;
  }
  std::map<std::string, Stored> rows;
  for (const auto& row : found) {
    if (row.size() < kSnapshotColumns) continue;
    // The first row of a guid, as a lookup by guid reads it.
    rows.emplace(row[0], Stored{row[1], row[2]});
  }
  // All guids asked for are covered, not just those found: a covered guid without a row is known
  // to be absent.
  m_rows.swap(rows);
  m_covered = guids;
  return true;
}

void FirstSyncResourceSnapshot::NoneStored(const std::set<std::string>& guids) {
  m_rows.clear();
  m_covered = guids;
}

// When the result is false, known is left untouched and must not be read; stored is filled only
// when known is true.
bool FirstSyncResourceSnapshot::Find(const std::string& guid, bool& known, Stored& stored) const {
  if (m_covered.count(guid) == 0) return false;
  auto row = m_rows.find(guid);
  known = row != m_rows.end();
  if (known) stored = row->second;
  return true;
}

FirstSyncNoteWriter::FirstSyncNoteWriter(NoteDBModule* noteDB, FileDBModule* fileDB, FirstSyncRows& rows,
                                         const FirstSyncResourceSnapshot* snapshot)
    : m_noteDB(noteDB), m_fileDB(fileDB), m_rows(rows), m_snapshot(snapshot) {}

// The sink lives for this call only; what it collected stays in the caller's rows until they are
// appended to a page.
void FirstSyncNoteWriter::Write(NoteObject& pairing) {
  PageRowSink sink(m_noteDB, m_fileDB, m_rows, m_snapshot);
  WriteCloudNote(pairing, sink);
}

}  // namespace SyncService
