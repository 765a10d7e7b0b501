// The settings row of AlbumConfig.
#include "Plugins/GalleryWeave/Module/SyncDb/SqlFill.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDbRows.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDbStatements.h"
#include "base/ISqliteDatabase.h"
#include "base/LogHeader.h"

namespace AlbumSpace {

// True with configs still empty means the table has no settings row; UpdateVersion2 relies on this
// to choose between INSERT and UPDATE.
bool SyncDb::QueryConfig(std::vector<stAlbumConfigData>& configs) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  const Rows::ReadOutcome outcome =
      Rows::ReadAll(db, Sql::kSelectConfig, Sql::kConfigRequiredColumns, Rows::ReadConfig, configs);
  // Only a short row is logged here. Another read failure just returns false, and UpdateVersion2
  // writes its own record for it.
  if (outcome.result == Rows::ReadResult::kShortRow)
    OLOG_ERROR("AlbumConfig row of %d cells, %d needed", outcome.shortCells, Sql::kConfigRequiredColumns);
  return outcome.result == Rows::ReadResult::kRead;
}

std::string SyncDb::GetUpdateConfigSql(const stAlbumConfigData& data, bool writeOpenId) {
  SqlFill::SetList set(Sql::kUpdateConfigHead);
  // A negative number or an empty text means "leave the column alone", while 0 is written. With
  // only DbCurVersion set to 2, the set list is "DbCurVersion=2 ".
  if (data.MetaLocalVersion >= 0) set.Number("MetaLocalVersion", data.MetaLocalVersion);
  if (data.FolderLocalVersion >= 0) set.Number("FolderLocalVersion", data.FolderLocalVersion);
  if (data.DbCurVersion >= 0) set.Number("DbCurVersion", data.DbCurVersion);
  // writeOpenId lets an empty OpenId through, the one text here that can be cleared.
  if (writeOpenId || !data.OpenId.empty()) set.Text("OpenId", data.OpenId);
  if (!data.extData1.empty()) set.Text("extData1", data.extData1);
  if (!data.extData2.empty()) set.Text("extData2", data.extData2);
  if (!data.extData3.empty()) set.Text("extData3", data.extData3);
  if (!data.extData4.empty()) set.Text("extData4", data.extData4);
  if (!data.extData5.empty()) set.Text("extData5", data.extData5);
  if (data.serverTime >= 0) set.Number("serverTime", data.serverTime);
  if (data.cleanCycle >= 0) set.Number("cleanCycle", data.cleanCycle);
  return set.Finish(Sql::kWhereId, {SqlFill::Number(data._id)});
}

std::string SyncDb::GetInsertConfigSql(const stAlbumConfigData& d) {
  using namespace SqlFill;
  // Unlike the UPDATE, every field is written as it stands, unset values included. The arguments
  // are matched to the template by position and kind, so a column added there needs its argument
  // at the same place.
  return Fill(Sql::kInsertConfig,
              {Number(d.MetaLocalVersion), Number(d.FolderLocalVersion), Number(d.DbCurVersion), Text(d.OpenId),
               Text(d.extData1), Text(d.extData2), Text(d.extData3), Text(d.extData4), Text(d.extData5),
               Number(d.serverTime), Number(d.cleanCycle)});
}

bool SyncDb::UpdateConfig(stAlbumConfigData& data, bool writeOpenId) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  const std::string sql = GetUpdateConfigSql(data, writeOpenId);
  // No field to write also returns false, without a log record.
  if (sql.empty()) return false;
  return UpdateData(db, sql);
}

bool SyncDb::InsertConfig(stAlbumConfigData& data) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  // No check for an existing row is made here; UpdateVersion2 queries first to avoid a second one.
  return UpdateData(db, GetInsertConfigSql(data));
}

}  // namespace AlbumSpace
