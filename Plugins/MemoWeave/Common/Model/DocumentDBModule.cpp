/*
 * Creates table Document with its indexes, then counts, lists and marks the documents in the
 * recycle bin, which are the rows with deleted = 0. A purge reads them with GetRecyclebinDocuments
 * and passes each guid to DocumentSetPhysicallyDelete, which changes the row but keeps it, so that
 * a later sync can still find it. All statements go through the DatabaseHelper that
 * NoteControlInfo hands out at construction.
 */
#include "Plugins/MemoWeave/Common/Model/DocumentDBModule.h"

#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "base/CellParse.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"
#include "base/Store/Select.h"
#include "base/Store/TableSteps.h"

namespace SyncService {

class DocumentDBModulePrivate {
 public:
  // Copies the cells as stored: unlike Document::FormattingSelect it neither trims texts nor turns
  // the status into an action. It reads cells 0 to 12 unchecked, so the caller must have made sure
  // of 13.
  static void FormattingDocument(const std::vector<std::string>& row, Document& document) {
    document.guid = row[0];
    document.deleted = SystemTool::CellParse::ToInt32(row[1]);
    document.updateSequenceNum = SystemTool::CellParse::ToInt64(row[2]);
    document.createTime = SystemTool::CellParse::ToInt64(row[3]);
    document.updateTime = SystemTool::CellParse::ToInt64(row[4]);
    document.name = row[5];
    document.mime = row[6];
    document.documentKey = row[7];
    document.domainAddr = row[8];
    document.documentSize = SystemTool::CellParse::ToInt64(row[9]);
    document.fileID = row[10];
    document.isReady = SystemTool::CellParse::ToInt32(row[11]);
    document.localDataStatus = SystemTool::CellParse::ToInt32(row[12]);
    // The row holds no dirty cell; 0 is right because the query selects only rows with dirty = 0.
    document.dirty = 0;
  }

  DatabaseHelper* databaseHelper = nullptr;
};

DocumentDBModule::DocumentDBModule() : d(std::make_unique<DocumentDBModulePrivate>()) {
  // The pointer is borrowed and fetched once, so a module made before the helper exists keeps null
  // and its operations fail.
  d->databaseHelper = NoteControlInfo::GetInstance()->GetDatabaseHelper();
}

DocumentDBModule::~DocumentDBModule() = default;

bool DocumentDBModule::InitDB() {
  DatabaseHelper* db = d->databaseHelper;
  if (!db) {
    OLOG_ERROR("Database operation failure.");
    return false;
  }
  // Each statement says "if not exists", so running them at every start leaves existing data
  // alone. The index on guid is not unique and the table would accept a second row for the same
  // guid; writers therefore have to ask DatabaseHelper::Exists whether to insert or update.
  SystemTool::Store::TableStep table = {"Document", {
      "create table if not exists Document(id integer primary key autoincrement not null, guid text not null, "
      "deleted integer not null default 1, updateSequenceNum integer, createTime integer not null, updateTime "
      "integer not null, name text not null, mime text not null, documentKey text, domainAddr text, documentSize "
      "integer not null, fileID text not null, localDataStatus integer not null default 0, dirty integer not null "
      "default 0, isReady integer not null default 1, ex1 text, ex2 text, ex3);",
      "create index if not exists indexDocumentguid on Document(guid);",
      "create index if not exists indexDocumentdeleted on Document(deleted);",
      "create index if not exists indexDocumentfileID on Document(fileID);",
      "create index if not exists indexDocumentdirty on Document(dirty);"}};
  const SystemTool::Store::TableStepsResult result = SystemTool::Store::RunTableSteps(db->GetDBHeadle(), {{table}});
  if (result.ok) return true;
  OLOG_ERROR("%s", result.Text());
  OLOG_ERROR("%s", db->failureText);
  return false;
}

// Counts recycled documents whether dirty or not, so the number can be higher than the list from
// GetRecyclebinDocuments. A failure also gives 0.
int DocumentDBModule::GetDocNumW688_10076() {
  DatabaseHelper* db = d->databaseHelper;
  int count = 0;
  if (!db || !db->Count("select count(guid) from Document where deleted = 0;", count)) {
    OLOG_ERROR("Database operation failure.");
    return 0;
  }
  return count;
}

bool DocumentDBModule::GetRecyclebinDocuments(std::list<std::shared_ptr<Document>>& documents) {
  documents.clear();
  DatabaseHelper* db = d->databaseHelper;
  // Taken outside the lambda, where __func__ would name the lambda's own call operator in the log.
  const char* const caller = __func__;
  const auto read = [caller](const SystemTool::Store::Row& row, std::shared_ptr<Document>& document) {
    if (row.size() < 13) {
      OLOG_AT_IN(caller, 4, OLMAR_EMPTY_STRING, false, "short document row: %d cells", static_cast<int>(row.size()));
      return false;
    }
    document = std::make_shared<Document>();
    DocumentDBModulePrivate::FormattingDocument(row, *document);
    return true;
  };
  if (!SystemTool::Store::SelectAll<std::shared_ptr<Document>>(
          db,
          "select guid, deleted, updateSequenceNum, createTime, updateTime, name, mime, documentKey, "
          "domainAddr, documentSize, fileID, isReady, localDataStatus from Document where deleted = 0 and "
          "dirty = 0;",
          read, documents)) {
    OLOG_ERROR("Database operation failure.");
    return false;
  }
  return true;
}

// Leaves the row in place with deleted = -1, which FormattingSelect reads as delete for good. With
// dirty 1 and status 0 the row is counted by GetDirtyDataDocument, and it no longer matches the
// recycle-bin query, so it is not listed twice.
bool DocumentDBModule::DocumentSetPhysicallyDelete(const std::string& guid) {
  DatabaseHelper* db = d->databaseHelper;
  if (!db || !db->Update(SFormat("update Document set dirty = 1, localDataStatus = 0, deleted = -1 where guid = {0};",
                                 SystemTool::SqlText::Literal(guid)))) {
    OLOG_ERROR("Database operation failure.");
    return false;
  }
  return true;
}

}  // namespace SyncService
