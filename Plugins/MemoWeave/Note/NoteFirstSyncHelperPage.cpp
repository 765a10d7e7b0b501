#include "Plugins/MemoWeave/Note/NoteFirstSyncHelperPage.h"

#include <map>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/NoteObjectPrivate.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"

namespace SyncService {

namespace {

const char* const kTableMime = "table";
const char* const kEx1 = "ex1";
// A folder path this short or shorter counts as unset.
constexpr std::size_t kUnsetFolderPathLength = 16;

// Existence reads of one page ask for this many guids at a time.
constexpr std::size_t kGuidsPerQuery = 500;
// guid, resourceKey, fileID
constexpr std::size_t kSnapshotColumns = 3;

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

bool FolderSet(const std::string& folder) { return folder.size() > kUnsetFolderPathLength; }

// The page's side of a resource write: stored rows from the snapshot where it answers, rows
// collected as statements for the page's transaction.
class PageResourceSink : public ResourceRowSink {
 public:
  PageResourceSink(NoteDBModule* noteDB, FileDBModule* fileDB, FirstSyncRows& rows,
                   const FirstSyncResourceSnapshot* snapshot)
      : m_noteDB(noteDB), m_fileDB(fileDB), m_rows(rows), m_snapshot(snapshot) {}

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

  bool ReadFile(const std::string& fileID, std::shared_ptr<File>& file) override {
    return m_fileDB && m_fileDB->GetFileByFileGUID(fileID, file);
  }

  bool WriteRow(std::shared_ptr<Resource> resource) override {
    m_rows.Write(resource);
    return true;
  }

  void WriteResourceFn(std::shared_ptr<Resource> resource) override {
    m_rows.Write(resource);
    if (FolderSet(resource->ex1)) {
      m_rows.Add(SFormat("update Resource set ex1 = '{0}' where guid = '{1}';",
                         Tool::TransferredStrForSql(resource->ex1), Tool::TransferredStrForSql(resource->guid)));
      resource->ex1.clear();
    }
  }

  void WriteFileFn(std::shared_ptr<File> file) override {
    m_rows.Write(file);
    if (FolderSet(file->folderPath)) {
      m_rows.Add(SFormat("update File set ex1 = '{0}' where guid = '{1}';", Tool::TransferredStrForSql(file->folderPath),
                         Tool::TransferredStrForSql(file->guid)));
      file->folderPath.clear();
    }
  }

 private:
  NoteDBModule* m_noteDB;
  FileDBModule* m_fileDB;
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
  statement.insertSql = element->GetReplaceSQL(SQLOperatorType::Insert);
  statement.updateSql = element->GetReplaceSQL(SQLOperatorType::Update);
  m_statements.push_back(std::move(statement));
}

void FirstSyncRows::Add(std::string sql) {
  Statement statement;
  statement.updateSql = std::move(sql);
  m_statements.push_back(std::move(statement));
}

void FirstSyncRows::Notice(NoteElementType type, const std::string& guid, std::int32_t status) {
  m_notices.emplace_back(type, guid, status);
}

FirstSyncPage::FirstSyncPage(DatabaseHelper* database) : m_database(database) {}

void FirstSyncPage::Append(FirstSyncRows&& rows, Counted counted) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_statements.insert(m_statements.end(), std::make_move_iterator(rows.m_statements.begin()),
                      std::make_move_iterator(rows.m_statements.end()));
  rows.m_statements.clear();
  m_notices.splice(m_notices.end(), rows.m_notices);
  if (counted == Counted::LiveNote) ++m_live;
  if (counted == Counted::RecycledNote) ++m_recycled;
}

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
  auto next = wanted.begin();
  while (next != wanted.end()) {
    std::string sql = std::string("select guid from ") + table + " where guid in (";
    for (std::size_t n = 0; n < kGuidsPerQuery && next != wanted.end(); ++n, ++next) {
      if (n) sql += ',';
      sql += '\'' + Tool::TransferredStrForSql(*next) + '\'';
    }
    sql += ");";
    std::vector<std::vector<std::string>> rows;
    if (!m_database->Select(sql, rows)) return false;
    for (const auto& row : rows)
      if (!row.empty()) existing.insert(row.front());
  }
  return true;
}

bool FirstSyncPage::Commit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_records = 0;
  if (m_failed) {
    OLOG_ERROR("page not committed: a note could not be prepared");
    return false;
  }
  if (m_statements.empty()) return true;
  if (!m_database) {
    OLOG_ERROR("page not committed: no database");
    return false;
  }
  std::map<NoteElementType, Guids> wanted;
  for (const auto& statement : m_statements)
    if (statement.record) wanted[statement.type].insert(statement.guid);
  std::map<NoteElementType, Guids> existing;
  for (const auto& kind : wanted) {
    if (!ReadExisting(kind.first, kind.second, existing[kind.first])) {
      OLOG_ERROR("page not committed: existing rows not read");
      return false;
    }
  }
  std::vector<std::string> sqls;
  sqls.reserve(m_statements.size());
  std::size_t records = 0;
  for (auto& statement : m_statements) {
    if (!statement.record) {
      sqls.push_back(std::move(statement.updateSql));
      continue;
    }
    ++records;
    // The first write of a record without a row inserts it; the row then exists.
    const bool rowExists = !existing[statement.type].insert(statement.guid).second;
    sqls.push_back(std::move(rowExists ? statement.updateSql : statement.insertSql));
  }
  m_statements.clear();
  if (!m_database->Transaction(sqls)) {
    OLOG_ERROR("page commit failed, statements:%d", sqls.size());
    return false;
  }
  m_records = records;
  return true;
}

std::list<HasNewData> FirstSyncPage::TakeNotices() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::list<HasNewData> out;
  out.swap(m_notices);
  return out;
}

bool FirstSyncResourceSnapshot::Read(DatabaseHelper* database, const std::set<std::string>& guids) {
  m_covered.clear();
  m_rows.clear();
  if (!database) return false;
  std::map<std::string, Stored> rows;
  auto next = guids.begin();
  while (next != guids.end()) {
    std::string sql = "select guid, resourceKey, fileID from Resource where guid in (";
    for (std::size_t n = 0; n < kGuidsPerQuery && next != guids.end(); ++n, ++next) {
      if (n) sql += ',';
      sql += '\'' + Tool::TransferredStrForSql(*next) + '\'';
    }
    sql += ");";
    std::vector<std::vector<std::string>> found;
    if (!database->Select(sql, found)) {
      OLOG_WARN("stored resources not read, the tasks read them");
      return false;
    }
    for (const auto& row : found) {
      if (row.size() < kSnapshotColumns) continue;
      // The first row of a guid, as a lookup by guid reads it.
      rows.emplace(row[0], Stored{row[1], row[2]});
    }
  }
  m_rows.swap(rows);
  m_covered = guids;
  return true;
}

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

void FirstSyncNoteWriter::Write(NoteObject& pairing) {
  for (const auto& resource : pairing.cloudResources) {
    if (resource && resource->mime != kTableMime) {
      pairing.hasFileResources = true;
      break;
    }
  }
  if (pairing.hasFileResources && !pairing.cloudDiskClient) {
    // Registered with the stop event: switching sync off aborts the transfer.
    pairing.cloudDiskClient =
        std::make_unique<CloudDiskClientModule>(NoteControlInfo::GetInstance()->GetAccountHelper());
    pairing.cloudDiskClient->Init(true);
  }
  for (const auto& tag : pairing.cloudTags) {
    if (!tag) continue;
    m_rows.Write(tag);
    m_rows.Notice(NoteElementType::Tag, tag->guid, tag->deleted);
  }
  for (const auto& resource : pairing.cloudResources) {
    if (!resource) continue;
    WriteResource(pairing, resource);
    m_rows.Notice(NoteElementType::Resource, resource->guid, resource->deleted);
  }
  auto note = std::dynamic_pointer_cast<Note3>(pairing.cloudNote);
  if (!note) {
    OLOG_ERROR("no cloud note to write:%s", pairing.guid);
    return;
  }
  m_rows.Write(note);
  if (note->ex1 == NoteControlInfo::SyncFailure)
    m_rows.Add(note->GetSetSQL(kEx1, NoteControlInfo::SyncFailure, true, std::string()));
  if (m_hdwContentPending && m_noteDB) {
    m_rows.Add(m_noteDB->NoteSethdwContent(note->guid, note->hdwContent));
    m_hdwContentPending = false;
  }
  m_rows.Notice(NoteElementType::Note, note->guid, note->deleted);
  OLOG_INFO("complete:%s", note->guid);
}

bool FirstSyncNoteWriter::WriteResource(NoteObject& pairing, const std::shared_ptr<Resource>& resource) {
  if (!m_noteDB) return false;
  PageResourceSink sink(m_noteDB, m_fileDB, m_rows, m_snapshot);
  return WriteCloudResource(&pairing, resource, sink, m_hdwContentPending);
}

}  // namespace SyncService
