#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"

#include "Plugins/GalleryWeave/Common/AlbumLog.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDbStatements.h"
#include "base/ISqliteDatabase.h"
#include "base/LogHeader.h"
#include "base/Store/TableSteps.h"

namespace AlbumSpace {

const char* const SyncDb::kMainDbName = SyncDb::kMainDbNameText;
const char* const SyncDb::kTempDbName = "AlbumTemp.db";
const char* const SyncDb::kModuleFile = "libTableKit.dylib";

namespace {

using SystemTool::Store::IndexStep;
using SystemTool::Store::RunTableSteps;
using SystemTool::Store::TableStep;
using SystemTool::Store::TableSteps;
using SystemTool::Store::TableStepsResult;

// Without them every page sorts its table and the merge's lookup by original_data scans it, so a
// first sync grows quadratic. The tables themselves stay as older files have them.
const IndexStep kItemIndexes[] = {
    {"AlbumFront_original_data",
     "CREATE INDEX IF NOT EXISTS AlbumFront_original_data ON AlbumFront(original_data);"},
    {"AlbumFront_clientCreateTime",
     "CREATE INDEX IF NOT EXISTS AlbumFront_clientCreateTime ON AlbumFront(clientCreateTime);"},
    {"AlbumLocal_clientCreateTime",
     "CREATE INDEX IF NOT EXISTS AlbumLocal_clientCreateTime ON AlbumLocal(clientCreateTime);"},
    // The transfer feeding asks for one schedule code, newest first, a page at a time.
    {"AlbumLocal_schedule_task",
     "CREATE INDEX IF NOT EXISTS AlbumLocal_schedule_task ON AlbumLocal(schedule_task, clientCreateTime);"},
    {"AlbumLocal_original_task",
     "CREATE INDEX IF NOT EXISTS AlbumLocal_original_task ON AlbumLocal(original_task, clientCreateTime);"},
};

}  // namespace

SyncDb::SyncDb() = default;

SyncDb::~SyncDb() {
  // The main file is left at rest; each loader hands its instance back, which closes its
  // database; no file is deleted.
  m_window.CloseAll();
  m_db = nullptr;
  m_loader.reset();
  m_tempDb = nullptr;
  m_tempLoader.reset();
}

void SyncDb::SetDbDir(std::string& dbDir) {
  std::lock_guard<std::mutex> guard(m_pathLock);
  m_dbPath = dbDir + "/" + kMainDbName;
  m_tempDbPath = dbDir + "/" + kTempDbName;
}

ISqliteDatabase* SyncDb::Main(const char* operation) {
  if (!m_db) OLOG_AT_IN(operation, 4, OLMAR_EMPTY_STRING, false, "album database not loaded");
  return m_db;
}

bool SyncDb::Load() {
  // A module loaded before stays: the engine's other threads may still be reading through it
  // when the engine is started again.
  if (!m_loader || !m_loader->m_module) {
    m_db = nullptr;
    m_loader = std::make_unique<Loader>(OLMAR_EXCUTABLE_PATH + kModuleFile);
  }
  ISqliteDatabase* db = m_loader->m_module;
  if (!db) {
    OLOG_ERROR("Failed to load sqlite plugin:%s", m_loader->m_errorText);
    return false;
  }
  db->SetLogInfo(AlbumLogFolder(), kAlbumLogName, kAlbumLogSuffix, false);
  std::string path;
  {
    std::lock_guard<std::mutex> guard(m_pathLock);
    path = m_dbPath;
  }
  // The folder may have changed: the file in use goes back to rest before the module moves.
  const bool windowWasOpen = m_window.IsOpen();
  m_window.CloseAll();
  if (!db->Configure(path)) {
    OLOG_ERROR("%s", db->GetErrorMsg());
    return false;
  }
  if (m_db != db) m_db = db;  // no write while readers see the same module
  if (windowWasOpen) m_window.Open(db);
  return true;
}

bool SyncDb::OpenWriteWindow() {
  if (m_window.IsOpen()) return true;
  return m_db && m_window.Open(m_db);
}

void SyncDb::CloseWriteWindow() { m_window.CloseAll(); }

bool SyncDb::UpdateData(ISqliteDatabase* db, const std::string& sql) {
  if (!db) {
    OLOG_ERROR("album database not loaded: %s", sql);
    return false;
  }
  if (db->UpdateRecord(sql)) return true;
  OLOG_ERROR("%s %s", db->GetErrorMsg(), sql);
  return false;
}

bool SyncDb::CreateConfigTable() {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  const TableStepsResult result = RunTableSteps(db, TableSteps({TableStep("AlbumConfig", {Sql::kCreateConfig}, {}, true)}));
  if (result.ok) return true;
  OLOG_ERROR("%s %s", result.error, result.Text());
  return false;
}

bool SyncDb::CreateTable(long long storedVersion) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  TableSteps steps({TableStep("AlbumFront", {Sql::kCreateFront}, {}, true),
                    TableStep("AlbumLocal", {Sql::kCreateLocal}, {}, true),
                    TableStep("AlbumFolder", {Sql::kCreateFolder}, {}, true)},
                   std::vector<IndexStep>(std::begin(kItemIndexes), std::end(kItemIndexes)));
  const TableStepsResult result = RunTableSteps(db, steps);
  if (!result.ok) {
    OLOG_ERROR("%s %s", result.error, result.Text());
    return false;
  }
  if (storedVersion != 1) return true;
  if (!UpdateVersion2()) {
    OLOG_ERROR("update2 faild %s", db->GetErrorMsg());
    return false;
  }
  OLOG_INFO("update2 success version[%d] [%d]", storedVersion, kCurrentDbVersion);
  return true;
}

bool SyncDb::UpdateVersion2() {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  // Which settings write goes with the ALTER; a failed read would risk a second settings row.
  std::vector<stAlbumConfigData> configs;
  if (!QueryConfig(configs)) {
    OLOG_ERROR(" %s", db->GetErrorMsg());
    return false;
  }
  stAlbumConfigData version;
  version.DbCurVersion = kCurrentDbVersion;
  std::string write;
  if (configs.empty()) {
    write = GetInsertConfigSql(version);
  } else {
    version._id = configs.front()._id;
    write = GetUpdateConfigSql(version, false);
  }
  // One transaction: a column added while the version stays 1 would fail every later start.
  const TableStepsResult result = RunTableSteps(db, TableSteps({}, {}, {Sql::kUpgradeVersion2, write}));
  if (result.ok) return true;
  OLOG_ERROR(" %s", result.error);
  return false;
}

bool SyncDb::DropTable() {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  const TableStepsResult result =
      RunTableSteps(db, TableSteps({}, {}, {Sql::kDropFront, Sql::kDropLocal, Sql::kDropFolder}));
  if (result.ok) return true;
  OLOG_ERROR(" AlbumInfo [%s][%s]", result.error, result.Text());
  return false;
}

}  // namespace AlbumSpace
