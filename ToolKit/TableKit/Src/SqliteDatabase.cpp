#include "ToolKit/TableKit/Src/SqliteDatabase.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>

#include "base/BSException.h"
#include "base/LogHeader.h"
#include "base/ModuleExport.h"

namespace {

const char* const kModuleKey = "TOOLKIT/TABLEKIT";
const std::uint64_t kRotationSize = 10485760;
const std::uint64_t kTotalSize = 104857600;
const char* const kSqlEmpty = "Sql is empty!";
const char* const kNoData = "Database data is null !";

}  // namespace

SqliteDatabase::SqliteDatabase() : m_connection(new SqliteDB()) {}

SqliteDatabase::~SqliteDatabase() {
  if (m_tornDown) return;
  m_tornDown = true;
  delete m_connection;
  m_connection = nullptr;
}

void SqliteDatabase::SetError(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_errorText = text;
}

template <typename Op>
bool SqliteDatabase::RunLocked(Op op) {
  // Nothing may leave the module: a failure here (out of memory) becomes an error text.
  try {
    if (!m_connection->IsOpen()) m_connection->Open(std::string(m_dbPath));
    if (op()) return true;
    m_errorText = m_connection->GetErrorMsg();
  } catch (const std::exception& e) {
    m_errorText = e.what();
  } catch (...) {
    m_errorText = "Unknown exception";
  }
  return false;
}

template <typename Op, typename Done>
bool SqliteDatabase::Run(bool inputMissing, const char* missingText, Op op, Done done) {
  if (inputMissing) {
    SetError(missingText);
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_connection) {
    m_errorText = "Database object is null !";
    return false;
  }
  return done(RunLocked(op));
}

void SqliteDatabase::SetLogInfo(const std::string& logDir, const std::string& logName, const std::string& suffix,
                                bool ownFile) {
  const std::string logKey = logDir + "/" + logName;
  std::string moduleName = "DB";
  if (!ownFile) moduleName += "-" + suffix;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connection) m_connection->SetLogInfo(ownFile ? std::string() : logKey);
  }
  if (!pSysLog) return;
  // No exception may cross the module boundary, whatever the logger throws.
  try {
    pSysLog->Init(logDir, logName, kModuleKey, moduleName, kRotationSize, kTotalSize, 1, false);
  } catch (const SystemTool::BSException& e) {
    std::cout << "Error:" << e.ErrorMsg() << std::endl;
  } catch (const std::exception& e) {
    std::cout << "Error:" << e.what() << std::endl;
  } catch (...) {
    std::cout << "Error:unknown exception" << std::endl;
  }
}

bool SqliteDatabase::Configure(const std::string& dbPath) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (dbPath.empty()) {
    m_errorText = "DB file path is void!";
    return false;
  }
  m_dbPath = dbPath;
  return true;
}

bool SqliteDatabase::CloseDB() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_connection) m_connection->Close();
  return true;
}

bool SqliteDatabase::IsOpen() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connection && m_connection->IsOpen();
}

bool SqliteDatabase::IsExisted(const std::string& tableName) {
  return Run(tableName.empty(), "Table name is empty!", [&] { return m_connection->IsExistedTable(tableName); });
}

bool SqliteDatabase::NonQuery(const std::string& sql) {
  int stepResult = 0;
  return Run(sql.empty(), kSqlEmpty, [&] { return m_connection->ExecuteNonQuery(sql, stepResult); });
}

bool SqliteDatabase::CreateTable(const std::string& sql) { return NonQuery(sql); }

bool SqliteDatabase::AddRecord(const std::string& sql) { return NonQuery(sql); }

bool SqliteDatabase::DeleteRecord(const std::string& sql) { return NonQuery(sql); }

bool SqliteDatabase::UpdateRecord(const std::string& sql) { return NonQuery(sql); }

bool SqliteDatabase::UpdateRecord(const std::string& sql, int& changedRows) {
  // What the caller reads when no connection is left to ask.
  if (!sql.empty()) changedRows = 0;
  int stepResult = 0;
  return Run(
      sql.empty(), kSqlEmpty, [&] { return m_connection->ExecuteNonQuery(sql, stepResult); },
      [&](bool ok) {
        changedRows = m_connection->GetChanges();
        return ok;
      });
}

bool SqliteDatabase::SearchRecord(const std::string& sql, Rows& rows) {
  return Run(sql.empty(), kSqlEmpty, [&] { return m_connection->ExecuteNonQuery(sql, rows); });
}

bool SqliteDatabase::GetTotalCount(const std::string& sql, int& count) {
  Rows rows;
  return Run(
      sql.empty(), kSqlEmpty, [&] { return m_connection->ExecuteNonQuery(sql, rows); },
      [&](bool ok) {
        if (!ok) return false;
        // A query that yields no cell has no count to read.
        if (rows.empty() || rows.front().empty()) {
          m_errorText = "Count query returned no row!";
          return false;
        }
        count = std::atoi(rows.front().front().c_str());
        return true;
      });
}

bool SqliteDatabase::BatchSearch(std::map<std::string, Rows>& queries) {
  int unused = 0;
  return Run(queries.empty(), kNoData, [&] { return m_connection->BatchSearch(queries, unused); });
}

bool SqliteDatabase::BatchExcute(const std::vector<std::string>& sqls) {
  int unused = 0;
  return Run(sqls.empty(), kNoData, [&] { return m_connection->BatchExcute(sqls, unused); });
}

bool SqliteDatabase::SetTimeOut(int milliseconds) { return m_connection && m_connection->SetTimeOut(milliseconds); }

std::string SqliteDatabase::GetVersion() { return m_connection ? m_connection->GetVersion() : std::string(); }

std::string SqliteDatabase::GetErrorMsg() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_errorText;
}

OLMAR_EXPORT ISqliteDatabase* CreateModule() {
  try {
    return new SqliteDatabase();
  } catch (...) {
    return nullptr;
  }
}

OLMAR_EXPORT void DestoryModule(ISqliteDatabase* database) { delete database; }
