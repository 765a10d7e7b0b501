/*
 * Loads the SQLite module on demand, points it at one database file and forwards the calendar's
 * batches, single statements, searches and table set-up to it. Config, Release and the write
 * window calls take turns under m_configLock, while statements take no lock here and read the
 * module from the atomic m_ready. Config has to succeed once before statements run; until then
 * each fails with the uninitialized text. The public overloads meet in Batch and Search, which
 * hand the module's error text to the log and, where asked for, to the caller.
 */
#include "Plugins/AgendaWeave/Common/CalendarDb.h"

#include <utility>

#include "base/CommonTool.h"
#include "base/LogHeader.h"

namespace Calendar {

namespace {

const char* const kUninitialized = "sqlite uninitialized";
const char* const kLogFolderBelowUserData = "/tessary/log/sync_service_log/";
const char* const kLogFileName = "SystemLog_Calendar.log";
const char* const kLogSuffix = "CALENDAR";

// Either pointer may be null: the plain overloads pass nullptr for both and so share one path with
// the reporting ones.
void Report(int* code, std::string* error, const std::string& text) {
  if (code) *code = CalendarDb::kDbErrorCode;
  if (error) *error = text;
}

// The module the process-wide instance still held at its end: never called again, kept reachable
// until the process is gone.
SystemTool::ModuleLoader<ISqliteDatabase>* g_leftAtEnd = nullptr;

}  // namespace

const char* const CalendarDb::kDbFileName = "CalendarSync.db";
const char* const CalendarDb::kModuleFileName = "libTableKit.dylib";

CalendarDb& CalendarDb::GetInstance() {
  static CalendarDb instance(OLMAR_EXCUTABLE_PATH + kModuleFileName, true);
  return instance;
}

CalendarDb::CalendarDb(std::string modulePath) : CalendarDb(std::move(modulePath), false) {}

CalendarDb::CalendarDb(std::string modulePath, bool processWide)
    : m_modulePath(std::move(modulePath)), m_processWide(processWide) {}

// No statement and no record here: an open window stays as it is, and the next start brings the
// file back to rest.
CalendarDb::~CalendarDb() {
  // Only the process-wide instance gives up its loader here; for any other one the unique_ptr
  // destroys the loader together with this object.
  if (m_processWide && m_loader) g_leftAtEnd = m_loader.release();
}

void CalendarDb::Release() {
  std::lock_guard<std::mutex> guard(m_configLock);
  // The wish is dropped too, so a later Config does not reopen the window. The window closes while
  // its module is still loaded, and m_ready goes null before the loader is destroyed, so a call
  // that starts afterwards is refused instead of reaching a freed module.
  m_windowWanted.store(false);
  m_window.CloseAll();
  m_ready.store(nullptr);
  m_loader.reset();
}

void CalendarDb::Config(const std::string& dbFolder) {
  // A file at "/CalendarSync.db" would land in the file system's root: an empty folder names none.
  if (dbFolder.empty()) {
    OLOG_ERROR("database folder is empty");
    return;
  }
  std::lock_guard<std::mutex> guard(m_configLock);
  // The file in use goes back to rest before the module is pointed at another.
  m_window.CloseAll();
  m_dbFolder = dbFolder;
  // A loader whose module failed to load is kept as well: the next Config skips the load and stops
  // in ConfigDatabase on the null module, until Release drops the loader.
  if (!m_loader) {
    m_loader = std::make_unique<SystemTool::ModuleLoader<ISqliteDatabase>>(m_modulePath);
    if (!m_loader->m_module) {
      OLOG_ERROR("Failed to load sqlite plugin:%s", m_loader->m_errorText);
      return;
    }
  }
  if (!ConfigDatabase(kDbFileName)) {
    OLOG_ERROR("database init error");
    return;
  }
  // Published last, once the module has accepted the path, since statements go ahead as soon as
  // this is not null.
  m_ready.store(m_loader->m_module);
  if (m_windowWanted.load()) m_window.Open(m_loader->m_module);
}

bool CalendarDb::OpenWriteWindow() {
  std::lock_guard<std::mutex> guard(m_configLock);
  ISqliteDatabase* db = m_ready.load();
  // The exchange comes first in the condition so that the wish is recorded even before Config has
  // run; with db still null the call returns false, and Config opens the window later.
  if (m_windowWanted.exchange(true) && m_window.IsOpen()) return true;
  return db && m_window.Open(db);
}

void CalendarDb::CloseWriteWindow() {
  std::lock_guard<std::mutex> guard(m_configLock);
  m_windowWanted.store(false);
  m_window.CloseAll();
}

bool CalendarDb::ConfigDatabase(const std::string& fileName) {
  const std::string path = m_dbFolder + "/" + fileName;
  ISqliteDatabase* db = m_loader ? m_loader->m_module : nullptr;
  if (!db) {
    OLOG_ERROR("Sqlite db obj is null!");
    return false;
  }
  db->SetLogInfo(SystemTool::CommonTool::GetUserDataDir() + kLogFolderBelowUserData, kLogFileName, kLogSuffix, false);
  if (db->Configure(path)) return true;
  OLOG_ERROR("%s", db->GetErrorMsg());
  return false;
}

ISqliteDatabase* CalendarDb::Ready(int* code, std::string* error) {
  ISqliteDatabase* db = m_ready.load();
  if (db) return db;
  Report(code, error, kUninitialized);
  OLOG_ERROR(kUninitialized);
  return nullptr;
}

bool CalendarDb::Batch(std::vector<std::string>& sqls, int* code, std::string* error) {
  ISqliteDatabase* db = Ready(code, error);
  if (!db) return false;
  if (db->BatchExcute(sqls)) return true;
  // Fetched once, so that the caller and the log get the same text.
  const std::string text = db->GetErrorMsg();
  Report(code, error, text);
  OLOG_ERROR("batch excute sql error, %s", text);
  return false;
}

bool CalendarDb::Batch(std::vector<SystemTool::SqlStatement>& statements, int* code, std::string* error) {
  ISqliteDatabase* db = Ready(code, error);
  if (!db) return false;
  if (db->BatchExcuteBound(statements)) return true;
  const std::string text = db->GetErrorMsg();
  Report(code, error, text);
  OLOG_ERROR("batch excute sql error, %s", text);
  return false;
}

bool CalendarDb::BatchExcute(std::vector<SystemTool::SqlStatement>& statements) {
  return Batch(statements, nullptr, nullptr);
}

bool CalendarDb::BatchExcute(std::vector<SystemTool::SqlStatement>& statements, int& code, std::string& error) {
  return Batch(statements, &code, &error);
}

bool CalendarDb::BatchExcute(std::vector<std::string>& sqls) { return Batch(sqls, nullptr, nullptr); }

bool CalendarDb::BatchExcute(std::vector<std::string>& sqls, int& code, std::string& error) {
  return Batch(sqls, &code, &error);
}

bool CalendarDb::Excute(std::string sql) {
  ISqliteDatabase* db = Ready(nullptr, nullptr);
  if (!db) return false;
  if (db->AddRecord(sql)) return true;
  OLOG_ERROR("batch excute sql error, [%1%] [%2%]", sql, db->GetErrorMsg());
  return false;
}

bool CalendarDb::Search(const std::string& sql, std::vector<std::vector<std::string>>& rows, int* code,
                        std::string* error) {
  ISqliteDatabase* db = Ready(code, error);
  if (!db) return false;
  if (db->SearchRecord(sql, rows)) return true;
  const std::string text = db->GetErrorMsg();
  Report(code, error, text);
  OLOG_ERROR("search record failed, [%1%] [%2%]", sql, text);
  return false;
}

bool CalendarDb::SearchRecord(const std::string& sql, std::vector<std::vector<std::string>>& rows) {
  return Search(sql, rows, nullptr, nullptr);
}

bool CalendarDb::SearchRecord(const std::string& sql, std::vector<std::vector<std::string>>& rows, int& code,
                              std::string& error) {
  return Search(sql, rows, &code, &error);
}

SystemTool::Store::TableStepsResult CalendarDb::RunTableSteps(const SystemTool::Store::TableSteps& steps) {
  ISqliteDatabase* db = Ready(nullptr, nullptr);
  if (!db) {
    // The failure keeps the result type's form: the step is named "open" and the text is the one
    // the other calls report, so a caller needs no separate check for a missing Config.
    SystemTool::Store::TableStepsResult result;
    result.step = "open";
    result.error = kUninitialized;
    return result;
  }
  return SystemTool::Store::RunTableSteps(db, steps);
}

}  // namespace Calendar
