// The temporary database of a full resync: a fresh file and module instance per pass, one table.
#include "Plugins/GalleryWeave/Common/AlbumLog.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SqlFill.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDbStatements.h"
#include "base/ISqliteDatabase.h"
#include "base/IO/File.h"
#include "base/LogHeader.h"
#include "base/Store/Select.h"
#include "base/Store/TableSteps.h"

namespace AlbumSpace {

namespace {

// A journal left by a killed pass would otherwise be played back into the next, fresh file.
void DeleteTempSidecars(const std::string& path) {
  // SQLite names these files by appending to the full database name, so "x.db" has "x.db-journal",
  // "x.db-wal" and "x.db-shm" beside it. Each is tested first, since a cleanly closed database
  // usually leaves none.
  for (const char* ending : {"-journal", "-wal", "-shm"})
    if (SystemTool::IO::File::IsExisted(path + ending)) SystemTool::IO::File::Delete(path + ending);
}

}  // namespace

// The path is copied out under the lock, so a caller keeps one stable value even when the member
// changes later. Code that needs the path several times should fetch it once, as CreateTempDb
// does.
std::string SyncDb::TempDbPath() const {
  std::lock_guard<std::mutex> guard(m_pathLock);
  return m_tempDbPath;
}

// Drops the previous module, opens a new one on an emptied path and creates the single table. The
// return value, not m_tempDb, tells whether the table is there: a failed load or open leaves the
// pointer null, but a failed table step returns false with the pointer already set.
bool SyncDb::CreateTempDb(const char* table, const char* createSql, bool itemsPass) {
  const std::string path = TempDbPath();
  if (SystemTool::IO::File::IsExisted(path) && !SystemTool::IO::File::Delete(path)) {
    if (!itemsPass) OLOG_ERROR(" delete [%s] faild", path);
    return false;
  }
  // The pointer refers to the loader's module, so it is cleared before the loader goes and nothing
  // can reach an unloaded module through it.
  m_tempDb = nullptr;
  m_tempLoader.reset();
  // This has to come after the old module is gone, which may still hold these files, and before
  // Configure opens a new file under the same name.
  DeleteTempSidecars(path);
  m_tempLoader = std::make_unique<Loader>(OLMAR_EXCUTABLE_PATH + kModuleFile);
  ISqliteDatabase* db = m_tempLoader->m_module;
  if (!db) {
    OLOG_ERROR("Failed to load temp sqlite plugin:%s", m_tempLoader->m_errorText);
    return false;
  }
  db->SetLogInfo(AlbumLogFolder(), kAlbumLogName, kAlbumLogSuffix, false);
  if (!db->Configure(path)) {
    OLOG_ERROR(itemsPass ? "%s" : " %s", db->GetErrorMsg());
    return false;
  }
  // Set only once Configure has succeeded, because the lookups read a non-null pointer as a
  // database they can query.
  m_tempDb = db;
  const SystemTool::Store::TableStepsResult result = SystemTool::Store::RunTableSteps(
      db, SystemTool::Store::TableSteps({SystemTool::Store::TableStep(table, {createSql}, {}, true)}));
  if (result.ok) return true;
  if (itemsPass)
    OLOG_ERROR(" AlbumTempMeta %s", result.error);
  else
    OLOG_ERROR("%s %s", result.error, createSql);
  return false;
}

bool SyncDb::CreateTempMetaDb() { return CreateTempDb("AlbumTempMeta", Sql::kCreateTempMeta, true); }

bool SyncDb::CreateTempFolderDb() { return CreateTempDb("AlbumTempFolder", Sql::kCreateTempFolder, false); }

namespace {

// Writes one row per item by building a statement for each and sending them as one batch; three
// items give three statements. idOf picks the id, which lets metas and folders share the code
// although their records differ.
template <typename Item, typename IdOf>
bool InsertTempIds(ISqliteDatabase* db, const std::string& path, const char* insertFormat,
                   const std::vector<Item>& items, IdOf idOf) {
  if (!db) return false;
  if (!db->Configure(path)) {
    OLOG_ERROR(" %s", db->GetErrorMsg());
    return false;
  }
  std::vector<std::string> sqls;
  sqls.reserve(items.size());
  // The id becomes part of the statement's text through SqlFill::Text, since BatchExcute takes
  // finished strings and has no values to bind.
  for (const Item& item : items) sqls.push_back(SqlFill::Fill(insertFormat, {SqlFill::Text(idOf(item))}));
  if (db->BatchExcute(sqls)) return true;
  OLOG_ERROR(" %s", db->GetErrorMsg());
  return false;
}

}  // namespace

bool SyncDb::InsertTempMetaItem(std::vector<stAlbumTempMetaData>& items) {
  return InsertTempIds(m_tempDb, TempDbPath(), Sql::kInsertTempMeta, items,
                       [](const stAlbumTempMetaData& item) -> const std::string& { return item.metaId; });
}

bool SyncDb::InsertTempFolderItem(std::vector<stAlbumTempFolderData>& items) {
  return InsertTempIds(m_tempDb, TempDbPath(), Sql::kInsertTempFolder, items,
                       [](const stAlbumTempFolderData& item) -> const std::string& { return item.folderId; });
}

// Two flags give three answers: true for a listed id, false with queryFailed false for an id that
// is not listed, and false with queryFailed true when nothing could be learned. A caller that
// passes null cannot tell the last two apart.
bool SyncDb::IsExistTempItem(const char* selectFormat, const std::string& id, bool* queryFailed) {
  // No temporary database means no lookup could run: a sweep must not take that as "not listed".
  if (queryFailed) *queryFailed = !m_tempDb;
  if (!m_tempDb) return false;
  const auto found = SystemTool::Store::SelectOne(m_tempDb, SqlFill::Fill(selectFormat, {SqlFill::Text(id)}),
                                                  [](const SystemTool::Store::Row&) { return true; });
  if (found == SystemTool::Store::SelectOneResult::kQueryFailed && queryFailed) *queryFailed = true;
  return found == SystemTool::Store::SelectOneResult::kRead;
}

bool SyncDb::IsExistTempMetaItem(std::string metaId, bool* queryFailed) {
  return IsExistTempItem(Sql::kExistTempMeta, metaId, queryFailed);
}

bool SyncDb::IsExistTempFolderItem(std::string folderId, bool* queryFailed) {
  return IsExistTempItem(Sql::kExistTempFolder, folderId, queryFailed);
}

// The module is released before the files are deleted, as an open database would still hold them.
// The result of the deletion is not looked at here; CreateTempDb tries again and refuses to start
// a pass on an old file it cannot remove.
void SyncDb::DeleteTempMetaDb() {
  m_tempDb = nullptr;
  m_tempLoader.reset();
  const std::string path = TempDbPath();
  if (SystemTool::IO::File::IsExisted(path)) SystemTool::IO::File::Delete(path);
  DeleteTempSidecars(path);
}

// Both kinds of pass share one path, one loader and one pointer, so the same teardown serves both,
// and creating either database ends the other.
void SyncDb::DeleteTempFolderDb() { DeleteTempMetaDb(); }

}  // namespace AlbumSpace
