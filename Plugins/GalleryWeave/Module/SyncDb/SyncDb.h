#pragma once
// The album plug-in's local store: "AlbumSync.db" (items, their local state, albums and the
// settings row) and, during a full resync, "AlbumTemp.db" with the ids the cloud listed. Each
// file has its own instance of the SQLite module, which serialises the calls on it; the store has
// no lock of its own and is shared by the plug-in's threads. Nothing here throws: operations
// return false, 0 or an empty text and log why.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Module/SyncDb/AlbumRecords.h"
#include "base/ModuleLoader.h"
#include "base/SqlStatement.h"
#include "base/Store/WriteWindow.h"

class ISqliteDatabase;

namespace AlbumSpace {

class SyncDb {
 public:
  static constexpr long long kCurrentDbVersion = 2;
  static const char* const kMainDbName;  // "AlbumSync.db"
  static const char* const kTempDbName;  // "AlbumTemp.db"
  static const char* const kModuleFile;  // the SQLite module, beside the host executable
  static constexpr const char* kMainDbNameText = "AlbumSync.db";

  SyncDb();
  ~SyncDb();
  SyncDb(const SyncDb&) = delete;
  SyncDb& operator=(const SyncDb&) = delete;

  // Database files and schema.
  void SetDbDir(std::string& dbDir);
  bool Load();
  bool CreateConfigTable();
  bool CreateTable(long long storedVersion);
  bool UpdateVersion2();
  bool DropTable();
  bool UpdateData(ISqliteDatabase* db, const std::string& sql);
  // While the engine runs the main database commits in the write-ahead window; at rest it is one
  // file in its rollback journal. Opening twice keeps one window; a file that cannot switch goes
  // on as it was. The temporary database, deleted after its pass, keeps its rollback journal.
  bool OpenWriteWindow();
  void CloseWriteWindow();

  // The temporary database of a full resync.
  bool CreateTempMetaDb();
  bool CreateTempFolderDb();
  bool InsertTempMetaItem(std::vector<stAlbumTempMetaData>& items);
  bool InsertTempFolderItem(std::vector<stAlbumTempFolderData>& items);
  // queryFailed, when given, tells a failed query (or no temporary database) apart from an id that
  // is not listed.
  bool IsExistTempMetaItem(std::string metaId, bool* queryFailed = nullptr);
  bool IsExistTempFolderItem(std::string folderId, bool* queryFailed = nullptr);
  void DeleteTempMetaDb();
  void DeleteTempFolderDb();

  // The settings row.
  bool QueryConfig(std::vector<stAlbumConfigData>& configs);
  bool UpdateConfig(stAlbumConfigData& data, bool writeOpenId);
  bool InsertConfig(stAlbumConfigData& data);

  // Item rows.
  std::string GetInsertFrontSql(stAlbumFrontData& data);
  std::string GetInsertLocalSql(stAlbumLocalData& data);
  // The AlbumLocal insert and the thumbnail name of the item whose AlbumFront row has
  // data.frontMetaId, resolved by the statements; no row, nothing written.
  std::string GetInsertLocalOfFrontSql(stAlbumLocalData& data);
  std::string GetThumbOfFrontSql(const std::string& metaId);
  bool InsertLocal(stAlbumLocalData& data, bool logSuccess);
  std::string GetUpdateFrontSql(stAlbumFrontData& data, bool byMetaId);
  // The same UPDATEs with their values bound, as the single-row write-backs run them; an empty
  // text where the text form is empty.
  SystemTool::SqlStatement GetUpdateFrontStatement(stAlbumFrontData& data, bool byMetaId);
  SystemTool::SqlStatement GetUpdateLocalStatement(stAlbumLocalData& data);
  bool UpdateFront(stAlbumFrontData& data, bool byMetaId, bool logSuccess);
  std::string GetUpdateLocalSql(stAlbumLocalData& data);
  bool UpdateLocal(stAlbumLocalData& data);
  // A finished task's AlbumLocal and AlbumFront changes in one transaction: a pass reading between
  // two separate commits would find the item's mark still set and its task cleared, and arm the
  // task again.
  bool UpdateLocalAndFront(stAlbumLocalData& local, stAlbumFrontData& front);
  bool DeleteFront(std::string& metaId);
  bool DeleteLocal(long long frontId);
  bool IsExistLocal(long long frontId);
  void DebugFrontData(std::string tag, stAlbumFrontData& data);

  // Queries, counts and albums.
  int GetFrontCount();
  // queryFailed, when given, tells a failed query apart from an empty page.
  bool QueryFront(std::string condition, std::vector<stAlbumFrontData>& list, int page, int pageSize,
                  std::string clause, bool* queryFailed = nullptr);
  bool QueryLocal(std::string condition, std::vector<stAlbumLocalData>& list, int page, int pageSize);
  // QueryFront with "_id=" and QueryLocal with "front_id=" the id, each compiled once for all ids.
  bool QueryFrontById(long long id, std::vector<stAlbumFrontData>& list, int page, int pageSize);
  bool QueryLocalByFrontId(long long frontId, std::vector<stAlbumLocalData>& list, int page, int pageSize);
  // QueryFront with "metaId=" either text "or original_data=" path (when withPath), compiled once.
  bool QueryFrontByIdentity(const std::string& metaId, const std::string& path, bool withPath,
                            std::vector<stAlbumFrontData>& list, int page, int pageSize);
  int GetLocalCount(std::string condition);
  int GetFolderCount(std::string condition);
  bool QueryFolderId(std::vector<stAlbumTempFolderData>& list, int page, int pageSize);
  bool QueryFolder(std::string condition, std::vector<stAlbumFolderData>& list, int page, int pageSize,
                   bool* queryFailed = nullptr);
  // The rows matching condition whose _id is above afterId, lowest _id first, at most pageSize:
  // a sweep that changes or deletes rows as it goes reads each row once and ends.
  bool QueryFrontAfter(const std::string& condition, long long afterId, std::vector<stAlbumFrontData>& list,
                       int pageSize, bool* queryFailed = nullptr);
  bool QueryLocalAfter(const std::string& condition, long long afterId, std::vector<stAlbumLocalData>& list,
                       int pageSize, bool* queryFailed = nullptr);
  bool QueryFolderAfter(const std::string& condition, long long afterId, std::vector<stAlbumFolderData>& list,
                        int pageSize, bool* queryFailed = nullptr);
  bool InsertFolder(stAlbumFolderData& data);
  bool UpdateFolder(stAlbumFolderData& data, bool writeEmptyFolderId);
  bool DeleteFolder(long long id);
  bool UpdateTableFromSql(std::string sql);
  bool ExecBatchQuery(std::vector<std::string>& sqls);
  // As ExecBatchQuery with bound statements: one form of many rows compiles once.
  bool ExecBatchBound(const std::vector<SystemTool::SqlStatement>& statements);
  // queryFailed, when given, tells a failed query apart from an empty table.
  bool HasFrontRows(bool* queryFailed = nullptr);

 private:
  using Loader = SystemTool::ModuleLoader<ISqliteDatabase>;

  // The main database, or null with an Error record naming the operation when Load has not run.
  ISqliteDatabase* Main(const char* operation);
  // A fresh temporary instance holding one table; the file is deleted first.
  bool CreateTempDb(const char* table, const char* createSql, bool itemsPass);
  bool IsExistTempItem(const char* selectFormat, const std::string& id, bool* queryFailed);
  std::string GetInsertConfigSql(const stAlbumConfigData& data);
  std::string GetUpdateConfigSql(const stAlbumConfigData& data, bool writeOpenId);
  // The engine may be started again (SetDbDir) while its loop works on the temporary database.
  std::string TempDbPath() const;

  ISqliteDatabase* m_db = nullptr;
  std::unique_ptr<Loader> m_loader;
  ISqliteDatabase* m_tempDb = nullptr;
  std::unique_ptr<Loader> m_tempLoader;
  mutable std::mutex m_pathLock;  // the two paths; held for a copy only
  std::string m_dbPath;
  std::string m_tempDbPath;
  SystemTool::Store::WriteWindow m_window{kMainDbNameText};
};

}  // namespace AlbumSpace
