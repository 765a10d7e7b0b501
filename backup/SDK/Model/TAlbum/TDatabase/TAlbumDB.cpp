/*
 * Stores the backup index of one device in an SQLite file: the Backup row, the album items, the
 * album folders and the local files saved for them. Config must come first, as it opens the file
 * and brings its tables up to date. Single-row reads go through FirstRow or FirstRowBound and
 * ReadRecord, existence checks through CountSays, and writes through the base's Update or, for one
 * file's rows together, TransactionBound. Between BeginRunWrites and EndRunWrites a write window
 * is open, and SaveFileRows folds it from time to time. Failures return false and add the method's
 * name in brackets to errorMsg.
 */
#include "backup/SDK/Model/TAlbum/TDatabase/TAlbumDB.h"

#include <cstring>
#include <fstream>
#include <set>

#include <boost/filesystem/operations.hpp>

#include "backup/SDK/Common/CommonFunc.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"
#include "base/Store/Select.h"
#include "base/Store/TableSteps.h"

namespace fs = boost::filesystem;

namespace TBackup {

namespace {

// These texts act only on a file that lacks the table, since "if not exists" leaves an existing
// one as it is. A column added here therefore also needs an entry in AlbumTables, or older files
// will not have it.
constexpr const char* kCreateBackup =
    "CREATE TABLE if not exists Backup (Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, DeviceName TEXT, OpenID TEXT "
    "NOT NULL, Uuid TEXT NOT NULL, LastBackupTime INTEGER NOT NULL, IsFinish INTEGER NOT NULL, StartTime INTEGER NOT "
    "NULL, EndTime INTEGER NOT NULL, IndexBackup INTEGER, UnBackupCnt INTEGER NOT NULL, HasBackupCnt INTEGER NOT "
    "NULL, TotalFileCnt INTEGER NOT NULL, Status INTEGER NOT NULL, ErrCode INTEGER NOT NULL, ErrMsg TEXT NOT NULL);";
constexpr const char* kCreateItem =
    "CREATE TABLE if not exists BackInfoItemData (Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, phone_id INTEGER, "
    "duration INTEGER NOT NULL, mimeType TEXT NOT NULL, camera_refocus INTEGER NOT NULL, resolution TEXT NOT NULL, "
    "owner_package_name TEXT NOT NULL, date_modified INTEGER NOT NULL, display_name TEXT NOT NULL, datetaken INTEGER "
    "NOT NULL, data TEXT NOT NULL, size INTEGER NOT NULL, title TEXT NOT NULL, group_id INTEGER NOT NULL, date_added "
    "INTEGER NOT NULL, group_index INTEGER NOT NULL, live_photo TEXT NOT NULL, fullview INTEGER NOT NULL, bucket_id "
    "TEXT NOT NULL, volume_name TEXT NOT NULL, relative_path TEXT NOT NULL, virtual_video_id TEXT NOT NULL, "
    "media_type INTEGER NOT NULL, bucket_display_name TEXT NOT NULL, phone_file_deleted INTEGER NOT NULL, "
    "logical_group_id INTEGER NOT NULL, logical_group_name TEXT NOT NULL, isInOtherAlbum INTEGER NOT NULL);";
constexpr const char* kCreateDir =
    "CREATE TABLE if not exists BackInfoDirData (Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, group_id TEXT, "
    "group_name TEXT NOT NULL, isInOtherAlbum INTEGER NOT NULL, phone_folder_deleted INTEGER DEFAULT 1, "
    "phone_file_list TEXT NOT NULL);";
constexpr const char* kCreateLocalFile =
    "CREATE TABLE if not exists LocalFileInfo (Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, PhoneFileID INTEGER, "
    "LocalFilePath TEXT NOT NULL,LocalFileTitle TEXT NOT NULL,LocalFileName TEXT NOT NULL, LocalDirPath TEXT NOT "
    "NULL,FileSize INTEGER NOT NULL, groupID INTEGER DEFAULT 0);";

// Each table is made whole when missing; an older table gets the columns added since.
const SystemTool::Store::TableSteps& AlbumTables() {
  // Each added column is given as name, type and default, and the default is what rows written
  // earlier read back: an old BackInfoItemData row gets logical_group_id 0 and a
  // logical_group_name of one space. The two-column indexes match the pairs that the per-file
  // queries compare, in the same order, so both conditions are answered from the index. The list
  // is built on the first call and shared afterwards.
  static const SystemTool::Store::TableSteps steps = {
      {{BackupEntity::DBTableName, {kCreateBackup}, {}, true},
       {BackInfoItemData::DBTableName,
        {kCreateItem},
        {{"logical_group_id", "INTEGER", "0"}, {"logical_group_name", "TEXT", "' '"}, {"isInOtherAlbum", "INTEGER", "0"}},
        true},
       {BackInfoDirData::DBTableName, {kCreateDir}, {{"phone_folder_deleted", "INTEGER", "1"}}, true},
       {TLocalFileInfo::DBTableName, {kCreateLocalFile}, {{"groupID", "INTEGER", "0"}}, true}},
      // Without them every pre-backup read scans its whole table.
      {{"idx_BackInfoItemData_phone_group",
        "CREATE INDEX IF NOT EXISTS idx_BackInfoItemData_phone_group ON BackInfoItemData(phone_id, logical_group_id);"},
       {"idx_LocalFileInfo_phone_group",
        "CREATE INDEX IF NOT EXISTS idx_LocalFileInfo_phone_group ON LocalFileInfo(PhoneFileID, groupID);"},
       {"idx_BackInfoDirData_group",
        "CREATE INDEX IF NOT EXISTS idx_BackInfoDirData_group ON BackInfoDirData(group_id);"},
       {"idx_Backup_device", "CREATE INDEX IF NOT EXISTS idx_Backup_device ON Backup(DeviceName);"}}};
  return steps;
}

// The run syncs its log at least once a second (a fold syncs the log first), so after a power cut
// at most that second's files are fetched again under a second name.
constexpr std::chrono::milliseconds kRunSyncInterval{1000};

SystemTool::Store::WriteWindowOptions RunWindowOptions() {
  SystemTool::Store::WriteWindowOptions options;
  // The run's own once-a-second fold replaces SQLite's every 1000 pages (a few hundred small
  // files), which would sync several times a second.
  options.foldPages = 0;
  // Another reader holding the file would otherwise stall the end of the job for the module's
  // whole busy time-out.
  options.switchBusyMs = 1000;
  return options;
}

// What SQLite keeps beside the index file.
const std::set<std::string>& LegacyDatabaseEntries() {
  static const std::set<std::string> names = {
      std::string(kDatabaseFile), std::string(kDatabaseFile) + "-journal", std::string(kDatabaseFile) + "-wal",
      std::string(kDatabaseFile) + "-shm"};
  return names;
}

// The first bytes of an SQLite database file, its terminating NUL included.
constexpr char kSqliteHeader[] = "SQLite format 3";

// Only a file SQLite wrote is removed: a photo saved under the same name never is.
bool IsSqliteFile(const fs::path& file) {
  // Sixteen bytes: the 15 characters of the header and its NUL. A file shorter than that, an empty
  // one included, fails the read and so does not count as an SQLite file.
  char head[sizeof(kSqliteHeader)] = {};
  std::ifstream in(file.string(), std::ios::binary);
  return in.read(head, sizeof(head)) && std::memcmp(head, kSqliteHeader, sizeof(head)) == 0;
}

using SystemTool::Store::Row;
using SystemTool::Store::SelectOneResult;

// The first row of sql through the base's select, which logs a refused select and fills errorMsg.
template <typename Reader>
SelectOneResult FirstRow(BaseDB& db, const std::string& sql, std::string& errorMsg, Reader&& reader) {
  // The lambda holds db and errorMsg by reference, which is fine because SelectOne uses it before
  // this function returns.
  auto fetch = [&db, &errorMsg](const std::string& text, DBRows& rows) { return db.Select(text, rows, errorMsg); };
  return SystemTool::Store::SelectOne(fetch, sql, std::forward<Reader>(reader));
}

// The first row of a bound query, read as FirstRow reads a text's.
template <typename Reader>
SelectOneResult FirstRowBound(BaseDB& db, const SystemTool::SqlStatement& statement, std::string& errorMsg,
                              Reader&& reader) {
  // The text handed in by SelectOne is ignored: the statement already carries the same text
  // together with its bound values, which the text alone would lose.
  auto fetch = [&db, &errorMsg, &statement](const std::string&, DBRows& rows) {
    return db.SelectBound(statement, rows, errorMsg);
  };
  return SystemTool::Store::SelectOne(fetch, statement.text, std::forward<Reader>(reader));
}

// A record read by key: false when the select fails (tag added to errorMsg, logged for caller)
// or finds nothing (warned with missing, when given); otherwise what the record's reader says.
bool ReadRecord(SelectOneResult read, const char* tag, const char* caller, std::string& errorMsg,
                const char* missing = nullptr) {
  // Only kRead gives true. A failed query adds the tag behind the text already in errorMsg, while
  // a missing row leaves errorMsg alone, so a caller can tell the two apart by it. The log entries
  // carry the caller's name instead of this helper's.
  switch (read) {
    case SelectOneResult::kQueryFailed:
      errorMsg += tag;
      OLOG_AT_IN(caller, 4, OLMAR_EMPTY_STRING, false, "Database operation failure");
      return false;
    case SelectOneResult::kNoRow:
      if (missing) OLOG_AT_IN(caller, 3, OLMAR_EMPTY_STRING, false, missing);
      return false;
    case SelectOneResult::kRead:
      return true;
    case SelectOneResult::kUnread:
      // A row was found but its reader refused it, for example because it was too short; nothing
      // is logged here.
      break;
  }
  return false;
}

// Form for queries given as plain text; it runs the select and leaves the judgement of the result
// to the overload above.
template <typename Reader>
bool ReadRecord(BaseDB& db, const std::string& sql, const char* tag, const char* caller, std::string& errorMsg,
                Reader&& reader, const char* missing = nullptr) {
  return ReadRecord(FirstRow(db, sql, errorMsg, std::forward<Reader>(reader)), tag, caller, errorMsg, missing);
}

// The queries asked once per file of a run, by (phone id, album id): bound, so each compiles once.
std::string ByPhoneAndGroup(const std::string& select, const char* phoneColumn, const char* groupColumn) {
  // For the item table this gives the select followed by "where phone_id = ? and logical_group_id
  // = ?;". The values must then be bound in that order, phone id first.
  return SFormat("{0} where {1} = ? and {2} = ?;", select, std::string(phoneColumn), std::string(groupColumn));
}

}  // namespace

// The window is set up with the file name and options only; no connection is touched until
// BeginRunWrites hands one over.
TAlbumDB::TAlbumDB() : m_runWindow(kDatabaseFile, RunWindowOptions()) {}

// The module goes with the base: the index is left at rest first.
TAlbumDB::~TAlbumDB() { m_runWindow.CloseAll(); }

Path TAlbumDB::DatabaseFile(const Path& deviceFolder) {
  return deviceFolder.Append(kDatabaseFolder).Append(kDatabaseFile);
}

// An old index is deleted, not converted: nothing is read from it but its header. Whatever cannot
// be recognised as such an index stays on disk, and an exception is logged and not passed on, so
// Config can go on.
void TAlbumDB::RemoveLegacyDatabase(const Path& deviceFolder) {
  Path legacy = deviceFolder.Append(kLegacyDatabaseName);
  try {
    boost::system::error_code ec;
    const fs::path native(legacy.ToString());
    // symlink_status looks at the entry itself, so a link is neither a regular file nor a folder
    // below and is kept. Nothing there, or a status that cannot be read, ends the work quietly.
    const fs::file_status st = fs::symlink_status(native, ec);
    if (st.type() == fs::file_not_found || st.type() == fs::status_error) return;
    bool removable = st.type() == fs::regular_file && IsSqliteFile(native);
    if (st.type() == fs::directory_file) {
      // An empty folder, or one holding the old index itself and at most its companions.
      removable = fs::is_empty(native, ec) || IsSqliteFile(native / kDatabaseFile);
      // One entry outside the known names, or one that is not a plain file, keeps the whole
      // folder. An index with its "-wal" file is removable; the same folder with a photo in it is
      // not.
      for (fs::directory_iterator it(native, ec), end; removable && !ec && it != end; it.increment(ec)) {
        const fs::file_status entry = it->symlink_status(ec);
        if (ec || entry.type() != fs::regular_file ||
            LegacyDatabaseEntries().count(it->path().filename().string()) == 0)
          removable = false;
      }
      // A listing cut short by an error has not shown every entry, so the folder must be kept.
      if (ec) removable = false;
    }
    if (!removable) {
      OLOG_WARN("kept %1%: it is not an old index alone", legacy.ToString());
      return;
    }
    legacy.Remove();
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", legacy.ToString(), e.what());
  }
}

bool TAlbumDB::Config(const Path& deviceFolder, std::string& errorMsg) {
  // An empty folder would put the index in the working folder; the base refuses it.
  if (deviceFolder.Empty()) return BaseDB::Config(Path(), errorMsg);
  // Another device's index: the one in use goes back to rest first.
  EndRunWrites();
  RemoveLegacyDatabase(deviceFolder);
  const Path folder = deviceFolder.Append(kDatabaseFolder);
  // The folder and an empty file are made before the base opens it; SQLite accepts an empty file
  // as a new database, and the table steps below then fill it.
  if (!folder.Exist()) folder.CreateDirectories();
  const Path file = DatabaseFile(deviceFolder);
  if (!file.Exist()) file.Create();
  if (!BaseDB::Config(file, errorMsg)) return false;

  // Runs on every Config, so a new file gets its tables and an older one its added columns before
  // any query can name them.
  const SystemTool::Store::TableStepsResult result = SystemTool::Store::RunTableSteps(m_pClient, AlbumTables());
  if (!result.ok) {
    errorMsg = result.error + file.ToString();
    OLOG_ERROR("%1%", result.Text());
    OLOG_ERROR("fail config");
    return false;
  }
  return true;
}

bool TAlbumDB::BeginRunWrites() {
  // A second call during an open run keeps the window and its sync time. If opening fails this
  // returns false, and SyncRunWrites and EndRunWrites then have nothing to do.
  if (m_runWrites) return true;
  m_runWrites = m_runWindow.Open(m_pClient);
  m_lastRunSync = std::chrono::steady_clock::now();
  return m_runWrites;
}

void TAlbumDB::SyncRunWrites() {
  if (!m_runWrites) return;
  const auto now = std::chrono::steady_clock::now();
  // No timer is involved: time is only looked at when this is called, as SaveFileRows does after
  // each commit. For a run begun at 0 s, a call at 0.4 s does nothing, one at 1.1 s folds, and the
  // next fold comes at 2.1 s or later. The steady clock keeps changes of the system time out of
  // this.
  if (now - m_lastRunSync < kRunSyncInterval) return;
  m_lastRunSync = now;
  m_runWindow.Fold();
}

void TAlbumDB::EndRunWrites() {
  // Can be called without an open run, as Config does for the first device; the flag makes sure
  // that Close follows a successful Open.
  if (m_runWrites) m_runWindow.Close();
  m_runWrites = false;
}

bool TAlbumDB::CountSays(const std::string& sql, const char* tag, bool logFailure, std::string& errorMsg) {
  // A statement made from text alone has no bound values, which sends it down the plain-text path
  // of the overload below.
  return CountSays(SystemTool::SqlStatement(sql), tag, logFailure, errorMsg);
}

bool TAlbumDB::CountSays(const SystemTool::SqlStatement& statement, const char* tag, bool logFailure,
                         std::string& errorMsg) {
  bool nonZero = false;
  // The count arrives as text, so "0" means absent and "1" or "12" means present. An empty row is
  // refused, which keeps it from passing as a count.
  auto reader = [&nonZero](const Row& row) {
    if (row.empty()) return false;
    nonZero = row.front() != "0";
    return true;
  };
  // Either path fills the same result and errorMsg; bound values decide which one can run the
  // statement.
  const SelectOneResult read = statement.values.empty() ? FirstRow(*this, statement.text, errorMsg, reader)
                                                        : FirstRowBound(*this, statement, errorMsg, reader);
  // False stands for both "no such row" and "could not ask". Only a failed query adds the tag to
  // errorMsg, so a caller that must know the difference has to look there.
  if (read == SelectOneResult::kQueryFailed) {
    errorMsg += tag;
    if (logFailure) OLOG_ERROR("Database operation failure");
    return false;
  }
  if (read != SelectOneResult::kRead) {
    OLOG_ERROR("Exists fail");
    return false;
  }
  return nonZero;
}

bool TAlbumDB::AddNewBackup(const std::string& deviceName, BackupEntity* entity, std::string& errorMsg) {
  if (!entity) {
    errorMsg = "[AddNewBackup]BackupEntity is nullptr";
    OLOG_ERROR("Entity == nullptr!");
    return false;
  }
  // The statement comes whole from the entity; deviceName is used for the log line only and does
  // not choose the row.
  std::string sql = entity->GetInsertSQL();
  if (Update(sql, errorMsg)) return true;
  errorMsg += "[AddNewBackup]";
  OLOG_ERROR("Insertion failure:%s", deviceName);
  return false;
}

bool TAlbumDB::GetBackupByDeviceName(const std::string& deviceName, BackupEntity* entity, std::string& errorMsg) {
  if (deviceName.empty()) {
    errorMsg = "[GetBackupByDeviceName]deviceName is empty";
    OLOG_ERROR("Device name is empty!");
    return false;
  }
  if (!entity) {
    OLOG_ERROR("Entity == nullptr!");
    return false;
  }
  // The name is free text, so it goes through SqlText::Literal before it becomes part of the
  // statement. The entity supplies both the column list and the reader, and these two must agree
  // on the column order.
  const std::string sql = SFormat("{0} where {1} = {2};", entity->GetPartialSelect(),
                                  std::string(BackupEntity::DBDeviceName), SystemTool::SqlText::Literal(deviceName));
  // False also covers a device without a row, which is logged as "non-local"; BackupInfo then goes
  // on to insert one.
  return ReadRecord(
      *this, sql, "[GetBackupByDeviceName]", __func__, errorMsg,
      [&](const Row& row) { return entity->FormattingBackupEntity(row); }, "non-local");
}

bool TAlbumDB::UpdateBackup(BackupEntity* entity, std::string& errorMsg) {
  if (!entity) {
    errorMsg = "[UpdateBackup]BackupEntity is nullptr";
    OLOG_ERROR("Entity == nullptr!");
    return false;
  }
  // The entity decides which row is updated and with what values; this method only runs its
  // statement and reports a refusal.
  std::string sql = entity->GetUpdateSQL();
  if (Update(sql, errorMsg)) return true;
  errorMsg += "[UpdateBackup]";
  OLOG_ERROR("Database operation failure");
  return false;
}

bool TAlbumDB::GetBackInfoItemByPhoneID(long long phoneId, long long logicalGroupId, BackInfoItemData* item,
                                        std::string& errorMsg) {
  if (!item) {
    errorMsg = "[GetBackInfoItemByPhoneID]BackInfoItemData is nullptr";
    OLOG_ERROR("item == nullptr!");
    return false;
  }
  // Built from the first item passed in and reused for all later calls, so GetPartialSelect must
  // give the same text for every item. Only the bound values change from call to call, and the
  // text stays identical.
  static const std::string sql =
      ByPhoneAndGroup(item->GetPartialSelect(), BackInfoItemData::DBPhoneID, "logical_group_id");
  SystemTool::SqlStatement statement(sql);
  // The order of the two calls follows the two question marks: phone id, then album id. The same
  // photo can have one row in each album, so the phone id alone would not pick out a row.
  statement.Int(phoneId).Int(logicalGroupId);
  auto reader = [&](const Row& row) { return item->FormattringBackInfoItemData(row); };
  return ReadRecord(FirstRowBound(*this, statement, errorMsg, reader), "[GetBackInfoItemByPhoneID]", __func__,
                    errorMsg);
}

bool TAlbumDB::InsertBackInfoItem(BackInfoItemData* item, std::string& errorMsg) {
  if (!item) {
    errorMsg = "[InsertBackInfoItem]BackInfoItemData is nullptr";
    OLOG_ERROR("item == nullptr!");
    return false;
  }
  // Writes the item row by itself as plain SQL text. SaveFileRows uses the item's bound statements
  // instead and saves the file row in the same transaction.
  std::string sql = item->GetInsertSQL();
  if (Update(sql, errorMsg)) return true;
  errorMsg += "[InsertBackInfoItem]";
  return false;
}

bool TAlbumDB::UpdateBackInfoItem(BackInfoItemData* item, std::string& errorMsg) {
  if (!item) {
    errorMsg = "[UpdateBackInfoItem]BackInfoItemData is nullptr";
    OLOG_ERROR("item == nullptr!");
    return false;
  }
  // Same path as the insert, with the item's own update text; the base's error text comes first
  // and the method's tag after it.
  std::string sql = item->GetUpdateSQL();
  if (Update(sql, errorMsg)) return true;
  errorMsg += "[UpdateBackInfoItem]";
  return false;
}

bool TAlbumDB::BackInfoItemExists(BackInfoItemData* item, std::string& errorMsg) {
  if (!item) {
    errorMsg = "[BackInfoItemExists]BackInfoItemData is nullptr";
    return false;
  }
  // The key column's name is filled in twice, once to be counted and once to be compared. The
  // values are bound, so this text too is built a single time.
  static const std::string sql = SFormat("select count({0}) from {1} where {0} = ? and logical_group_id = ?;",
                                         std::string(BackInfoItemData::DBPhoneID),
                                         std::string(BackInfoItemData::DBTableName));
  SystemTool::SqlStatement statement(sql);
  statement.Int(item->phone_id).Int(item->logical_group_id);
  return CountSays(statement, "[BackInfoItemExists]", true, errorMsg);
}

bool TAlbumDB::GetLocalFileInfoByPhoneID(long long phoneFileId, long long groupId, TLocalFileInfo* fileInfo,
                                         std::string& errorMsg) {
  if (!fileInfo) {
    errorMsg = "[GetLocalFileInfoByPhoneID]TLocalFileInfo is nullptr";
    OLOG_ERROR("fileInfo == nullptr!");
    return false;
  }
  // As with the items, the text is taken from the first call's object and must not depend on what
  // that object holds.
  static const std::string sql =
      ByPhoneAndGroup(fileInfo->GetPartialSelect(), TLocalFileInfo::DBPhoneFileID, "groupID");
  SystemTool::SqlStatement statement(sql);
  statement.Int(phoneFileId).Int(groupId);
  auto reader = [&](const Row& row) { return fileInfo->FormattingTLocalFileInfo(row); };
  return ReadRecord(FirstRowBound(*this, statement, errorMsg, reader), "[GetLocalFileInfoByPhoneID]", __func__,
                    errorMsg);
}

bool TAlbumDB::InsertLocalFileInfo(TLocalFileInfo* fileInfo, std::string& errorMsg) {
  if (!fileInfo) {
    errorMsg = "[InsertLocalFileInfo]TLocalFileInfo is nullptr";
    OLOG_ERROR("fileInfo == nullptr");
    return false;
  }
  // Adds the row without checking for an existing one; LocalFileInfoExists is the check for
  // callers that need it.
  std::string sql = fileInfo->GetInsertSQL();
  if (Update(sql, errorMsg)) return true;
  errorMsg += "[InsertLocalFileInfo]";
  return false;
}

bool TAlbumDB::UpdateLocalFileInfo(TLocalFileInfo* fileInfo, std::string& errorMsg) {
  if (!fileInfo) {
    errorMsg = "[UpdateLocalFileInfo]TLocalFileInfo is nullptr";
    OLOG_ERROR("fileInfo == nullptr");
    return false;
  }
  std::string sql = fileInfo->GetUpdateSQL();
  if (Update(sql, errorMsg)) return true;
  errorMsg += "[UpdateLocalFileInfo]";
  return false;
}

bool TAlbumDB::LocalFileInfoExists(TLocalFileInfo* fileInfo, std::string& errorMsg) {
  if (!fileInfo) {
    errorMsg = "[LocalFileInfoExists]TLocalFileInfo is nullptr";
    return false;
  }
  static const std::string sql = SFormat("select count({0}) from {1} where {0} = ? and groupID = ?;",
                                         std::string(TLocalFileInfo::DBPhoneFileID),
                                         std::string(TLocalFileInfo::DBTableName));
  SystemTool::SqlStatement statement(sql);
  // The file row is looked up by phone id and album id, the same pair GetLocalFileInfoByPhoneID
  // reads by, so both agree on which row is meant.
  statement.Int(fileInfo->PhoneFileID).Int(fileInfo->groupID);
  return CountSays(statement, "[LocalFileInfoExists]", true, errorMsg);
}

bool TAlbumDB::SaveFileRows(BackInfoItemData* item, TLocalFileInfo* fileInfo, std::string& errorMsg) {
  if (!fileInfo) {
    errorMsg = "[SaveFileRows]TLocalFileInfo is nullptr";
    OLOG_ERROR("fileInfo == nullptr");
    return false;
  }
  // Collects up to two statements so that the item row and the file row are committed together,
  // and an index never shows one without the other after an interrupted save. A null item is
  // allowed and means that only the file row is written.
  std::vector<SystemTool::SqlStatement> statements;
  if (item) {
    // Errors of the existence checks go into a separate string, so errorMsg speaks of the
    // transaction alone. A check that fails returns false like a missing row and leads to the
    // insert statement.
    std::string existsError;
    statements.push_back(BackInfoItemExists(item, existsError) ? item->GetUpdateStatement()
                                                               : item->GetInsertStatement());
  }
  std::string existsError;
  statements.push_back(LocalFileInfoExists(fileInfo, existsError) ? fileInfo->GetUpdateStatement()
                                                                  : fileInfo->GetInsertStatement());
  // The sync comes after the commit so that a fold includes the rows just written. It has no say
  // in the result: once the transaction has succeeded this returns true.
  if (TransactionBound(statements, errorMsg)) {
    SyncRunWrites();
    return true;
  }
  errorMsg += "[SaveFileRows]";
  return false;
}

bool TAlbumDB::GetBackInfoDirByGroupID(const std::string& groupId, BackInfoDirData* dir, std::string& errorMsg) {
  if (!dir) {
    errorMsg = "[GetBackInfoDirByGroupID]BackInfoDirData is nullptr";
    OLOG_ERROR("dir == nullptr");
    return false;
  }
  // group_id is a TEXT column here, unlike the integer group columns of the other tables, so the
  // value is passed as a literal and not bound as a number.
  const std::string sql = SFormat("{0} where {1} = {2};", dir->GetPartialSelect(),
                                  std::string(BackInfoDirData::GroupID), SystemTool::SqlText::Literal(groupId));
  return ReadRecord(*this, sql, "[GetBackInfoDirByGroupID]", __func__, errorMsg,
                    [&](const Row& row) { return dir->Formatting(row); });
}

bool TAlbumDB::InsertBackInfoDir(BackInfoDirData* dir, std::string& errorMsg) {
  if (!dir) {
    errorMsg = "[InsertBackInfoDir]BackInfoDirData is nullptr";
    OLOG_ERROR("dir == nullptr");
    return false;
  }
  // Folder rows are written one at a time through Update; they are not part of the transaction in
  // SaveFileRows.
  std::string sql = dir->GetInsertSQL();
  if (Update(sql, errorMsg)) return true;
  errorMsg += "[InsertBackInfoDir]";
  return false;
}

bool TAlbumDB::UpdateBackInfoDir(BackInfoDirData* dir, std::string& errorMsg) {
  if (!dir) {
    errorMsg = "[UpdateBackInfoDir]BackInfoDirData is nullptr";
    OLOG_ERROR("dir == nullptr");
    return false;
  }
  std::string sql = dir->GetUpdateSQL();
  if (Update(sql, errorMsg)) return true;
  errorMsg += "[UpdateBackInfoDir]";
  return false;
}

bool TAlbumDB::BackInfoDirExists(BackInfoDirData* dir, std::string& errorMsg) {
  if (!dir) {
    errorMsg = "[BackInfoDirExists]BackInfoDirData is nullptr";
    OLOG_ERROR("dir == nullptr");
    return false;
  }
  // {0} and {1} name the key column and the table, {2} is the folder's own group_id as a literal.
  // Any number of matching rows counts as existing.
  const std::string sql = SFormat("select count({0}) from {1} where {0} = {2};",
                                  std::string(BackInfoDirData::GroupID), std::string(BackInfoDirData::DBTableName),
                                  SystemTool::SqlText::Literal(dir->group_id));
  // A failed query is not logged as a database failure here, unlike in the other two checks, but
  // errorMsg still gets the tag.
  return CountSays(sql, "[BackInfoDirExists]", false, errorMsg);
}

}  // namespace TBackup
