/*
 * Loads the SQLite module, points it at NoteSync.db and passes the statements of other classes on
 * to it. ConfigDBPath has to succeed first; InitCommonDB then has the table modules create their
 * tables, and DocumentDBModule comes back to a DatabaseHelper for the connection. Until a module
 * is loaded the connection pointer is null, which the statement operations check before they use
 * it. Bulk writes share one counted window on that connection, and it has to be closed while the
 * module is still loaded.
 */
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"

#include <filesystem>
#include <system_error>

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/DocumentDBModule.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "base/ISqliteDatabase.h"
#include "base/LogHeader.h"
#include "base/ModuleLoader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"
#include "base/Store/WriteWindow.h"

namespace SyncService {

class DatabaseHelprPrivate {
 public:
  // Diagnostic only: tells whether the user folder in front of the product folder exists.
  void CheckFloder(const char* folder) {
    std::string path = folder ? folder : "";
    // Backslashes become slashes so that the one mark matches either way of writing the path.
    for (char& c : path)
      if (c == '\\') c = '/';
    const std::string mark = "/AppData/Roaming/tessary";
    std::string::size_type pos = path.find(mark);
    if (pos == std::string::npos) return;
    const std::string user = path.substr(0, pos);
    std::error_code ec;
    // The overload with an error code does not throw, so a folder that cannot be examined is
    // logged as "false" and configuration goes on.
    const bool existed = std::filesystem::exists(user, ec);
    OLOG_INFO("userPath:%s existed:%s", user, existed ? "true" : "false");
  }

  // Owns the loaded module. The database pointer is taken from its m_module and is not owned, so
  // it has to be cleared whenever the loader is reset.
  std::unique_ptr<SystemTool::ModuleLoader<ISqliteDatabase>> loader;
  ISqliteDatabase* database = nullptr;
  std::string dbPath;
  // The note first sync and the document sync may write in bulk at once: the window is the
  // connection's, so it counts its users, switched on by the first to begin and back by the last.
  SystemTool::Store::WriteWindow bulkWindow{"NoteSync.db", BulkWindowOptions()};

  static SystemTool::Store::WriteWindowOptions BulkWindowOptions() {
    SystemTool::Store::WriteWindowOptions options;
    // 64 MiB of log at 4 KiB a page: a fold syncs the file, so a larger log folds less often
    // while staying bounded.
    options.foldPages = 16384;
    return options;
  }
};

namespace {
// Logged in place of GetErrorMsg, which needs a module to ask.
const char* const kNoModule = "sqlite module is not loaded";
}

DatabaseHelper::DatabaseHelper()
    : failureText("Database operation failure."), d(std::make_unique<DatabaseHelprPrivate>()) {}

// The window is closed here because the loader and its connection still exist while this body
// runs; folding the log needs both.
DatabaseHelper::~DatabaseHelper() { d->bulkWindow.CloseAll(); }

bool DatabaseHelper::ConfigDBPath(const char* folder) {
  // The old module goes before the new one loads, its file back at rest first.
  d->bulkWindow.CloseAll();
  d->loader.reset();
  d->database = nullptr;
  d->loader = std::make_unique<SystemTool::ModuleLoader<ISqliteDatabase>>(OLMAR_EXCUTABLE_PATH + "libTableKit.dylib");
  d->database = d->loader->m_module;
  if (!d->database) {
    OLOG_ERROR("Failed to load sqlite plugin:%s", d->loader->m_errorText);
    return false;
  }
  d->CheckFloder(folder);
  d->dbPath = std::string(folder ? folder : "") + "/NoteSync.db";
  if (d->database->Configure(d->dbPath)) {
    OLOG_INFO("ConfigDBPath:%s", d->dbPath);
    return true;
  }
  OLOG_ERROR("Configure DB error:%s", d->database->GetErrorMsg());
  return false;
}

// DocumentDBModule fetches its DatabaseHelper from NoteControlInfo, not from this call, so
// NoteControlInfo must already hand out this object, with ConfigDBPath done.
bool DatabaseHelper::InitCommonDB() {
  {
    FileDBModule files;
    files.InitDB();
  }
  {
    DocumentDBModule documents;
    documents.InitDB();
  }
  return true;
}

ISqliteDatabase* DatabaseHelper::GetDBHeadle() { return d->database; }

// The two deletes are separate statements and the second runs even when the first failed, so false
// can mean that one of the tables has already been emptied.
bool DatabaseHelper::ClearLocalAllData() {
  if (!d->database) {
    OLOG_ERROR("learLocalElement fail:%s", kNoModule);
    return false;
  }
  const std::string clearDocument = "delete from Document;";
  const bool documentOk = d->database->UpdateRecord(clearDocument);
  if (!documentOk) OLOG_ERROR("clear Document fail.SQL:%s", clearDocument);
  std::string clearFile;
  File::GetClearSQL(clearFile);
  const bool fileOk = d->database->UpdateRecord(clearFile);
  if (!fileOk) OLOG_ERROR("clear File fail.SQL:%s", clearFile);
  if (documentOk && fileOk) return true;
  OLOG_ERROR("learLocalElement fail");
  return false;
}

bool DatabaseHelper::Select(const std::string& sql, std::vector<std::vector<std::string>>& rows) {
  // Emptied before the module check, so that a call without a module does not leave the caller
  // with rows of an earlier query.
  rows.clear();
  if (!d->database) {
    OLOG_ERROR("error:%s", kNoModule);
    return false;
  }
  if (d->database->SearchRecord(sql, rows)) return true;
  OLOG_ERROR("error:%s", d->database->GetErrorMsg());
  return false;
}

bool DatabaseHelper::Update(const std::string& sql) {
  if (!d->database) {
    OLOG_ERROR("error:%s", kNoModule);
    return false;
  }
  if (d->database->UpdateRecord(sql)) return true;
  OLOG_ERROR("error:%s", d->database->GetErrorMsg());
  return false;
}

bool DatabaseHelper::Transaction(const std::vector<std::string>& sqls) {
  // An empty list counts as done and is tested before the module, so it gives true even when no
  // module is loaded.
  if (sqls.empty()) {
    OLOG_WARN("is empty");
    return true;
  }
  if (!d->database) {
    OLOG_ERROR("error:%s", kNoModule);
    return false;
  }
  if (d->database->BatchExcute(sqls)) return true;
  OLOG_ERROR("error:%s", d->database->GetErrorMsg());
  return false;
}

bool DatabaseHelper::SelectBound(const SystemTool::SqlStatement& statement, std::vector<std::vector<std::string>>& rows) {
  rows.clear();
  if (!d->database) {
    OLOG_ERROR("error:%s", kNoModule);
    return false;
  }
  if (d->database->SearchRecordBound(statement, rows)) return true;
  OLOG_ERROR("error:%s", d->database->GetErrorMsg());
  return false;
}

bool DatabaseHelper::TransactionBound(const std::vector<SystemTool::SqlStatement>& statements) {
  if (statements.empty()) {
    OLOG_WARN("is empty");
    return true;
  }
  if (!d->database) {
    OLOG_ERROR("error:%s", kNoModule);
    return false;
  }
  if (d->database->BatchExcuteBound(statements)) return true;
  OLOG_ERROR("error:%s", d->database->GetErrorMsg());
  return false;
}

bool DatabaseHelper::Count(const std::string& sql, int& count) {
  count = 0;
  if (!d->database) {
    OLOG_ERROR("error:%s", kNoModule);
    return false;
  }
  if (d->database->GetTotalCount(sql, count)) return true;
  // The failed call may have written to count. Callers such as GetDirtyDataDocument ignore the
  // result and rely on 0 here.
  count = 0;
  OLOG_ERROR("error:%s", d->database->GetErrorMsg());
  return false;
}

// SQLite refuses VACUUM inside a transaction, so it goes out as a single statement and not through
// Transaction.
bool DatabaseHelper::Vacuum() { return Update("vacuum;"); }

// Changes no table itself: when the column is missing it appends the statement to sqls, which the
// caller has to run. For table Document, column x, type integer and default 0 that is "alter table
// Document add column x integer default 0;". False means the check failed, and sqls is then
// unchanged.
bool DatabaseHelper::UpdateKey(const char* table, const char* column, const char* columnType,
                               const char* defaultValue, std::vector<std::string>& sqls) {
  // Table and column names come from the table modules' constants only.
  const std::string t = table ? table : "";
  const std::string c = column ? column : "";
  int count = 0;
  // A column counts as present when its name is found in the create statement that sqlite_master
  // keeps for the table.
  if (!Count(SFormat("select count(name) from sqlite_master where name = {0} and sql like '%{1}%';",
                     SystemTool::SqlText::Literal(t), Tool::TransferredStrForSql(c)),
             count)) {
    OLOG_ERROR("%s", failureText);
    return false;
  }
  if (count < 1) {
    sqls.push_back(SFormat("alter table {0} add column {1} {2} default {3};", t, c,
                           std::string(columnType ? columnType : ""), std::string(defaultValue ? defaultValue : "")));
  }
  return true;
}

namespace {

// Turns a count query into the kind of write needed: a first cell of "0" gives Insert, any other,
// such as "1", gives Update. Without a database or a first cell it returns false and sets op to
// Update, so op has a value in either case.
bool ReadExists(ISqliteDatabase* database, const std::string& sql, SQLOperatorType& op) {
  std::vector<std::vector<std::string>> rows;
  if (database) database->SearchRecord(sql, rows);
  if (rows.empty() || rows.front().empty()) {
    op = SQLOperatorType::Update;
    return false;
  }
  op = rows.front().front() == "0" ? SQLOperatorType::Insert : SQLOperatorType::Update;
  return true;
}

}  // namespace

bool DatabaseHelper::Exists(const std::shared_ptr<IElement>& element, SQLOperatorType& op) {
  if (!element || !ReadExists(d->database, element->GetExists(), op)) {
    // Set here as well because a null element skips ReadExists, which would otherwise have set op.
    op = SQLOperatorType::Update;
    OLOG_ERROR("Exists fail");
    return false;
  }
  return true;
}

bool DatabaseHelper::Exists(const char* table, const std::string& guid, SQLOperatorType& op) {
  const std::string sql = SFormat("select count(guid) from {0} where guid = {1};", std::string(table ? table : ""),
                                  SystemTool::SqlText::Literal(guid));
  if (!ReadExists(d->database, sql, op)) {
    OLOG_ERROR("Exists fail");
    return false;
  }
  return true;
}

// False stands both for a missing table and for a failed query; only the log tells them apart.
bool DatabaseHelper::Existed(const char* table) {
  int count = 0;
  if (!Count(SFormat("SELECT count(name) FROM sqlite_master WHERE type='table' and name = {0};",
                     SystemTool::SqlText::Literal(table ? table : "")),
             count)) {
    OLOG_ERROR("%s", failureText);
    return false;
  }
  return count > 0;
}

// Tells whether changed documents wait, leaving out rows of status 10. A failed count reads as 0
// and so as nothing waiting.
bool DatabaseHelper::GetDirtyDataDocument() {
  int count = 0;
  Count("select count(id) from Document where dirty = 1 and localDataStatus != 10;", count);
  if (count >= 1) {
    OLOG_INFO("document:%d", count);
    return true;
  }
  return false;
}

bool DatabaseHelper::BeginBulkWrites() {
  if (!d->database) {
    OLOG_ERROR("bulk writes not begun:%s", kNoModule);
    return false;
  }
  return d->bulkWindow.Open(d->database);
}

// Has no check of its own for the connection: it relies on the caller having had true from
// BeginBulkWrites, one End for each such Begin.
void DatabaseHelper::EndBulkWrites() { d->bulkWindow.Close(); }

}  // namespace SyncService
