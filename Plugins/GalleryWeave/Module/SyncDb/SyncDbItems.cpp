// Single rows of AlbumFront and AlbumLocal: the INSERT and UPDATE builders and their executors.
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SqlFill.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDbStatements.h"
#include "base/Clock/DateTime.h"
#include "base/ISqliteDatabase.h"
#include "base/LogHeader.h"
#include "base/Store/Select.h"

namespace AlbumSpace {

namespace {

using SqlFill::Number;
using SqlFill::Real;
using SqlFill::SetList;
using SqlFill::Text;

// The unset rule of the UPDATE builders.
template <class Set>
void SetText(Set& set, const char* column, const std::string& value) {
  // An empty text leaves the column as it is, so these builders cannot clear a text column.
  if (!value.empty()) set.Text(column, value);
}
template <class Set>
void SetNumber(Set& set, const char* column, std::int64_t value) {
  // Zero is a real value and is written; -1, like any negative, keeps what the row holds.
  if (value >= 0) set.Number(column, value);
}

// The set lists of the two UPDATE builders, the same for the text and the bound form.
template <class Set>
void FillFrontSet(Set& set, const stAlbumFrontData& d) {
  // The order of these calls fixes the order of columns and bound values, so rows with the same
  // fields set give the same statement form. In an update by metaId a non-empty key is also
  // written to itself, which means the set list is then not empty even if nothing else is set.
  SetText(set, "metaId", d.metaId);
  SetText(set, "fileName", d.fileName);
  SetText(set, "clientPathAlias", d.clientPathAlias);
  SetText(set, "mediaFormat", d.mediaFormat);
  SetNumber(set, "mediaType", d.mediaType);
  SetText(set, "groupId", d.groupId);
  SetNumber(set, "groupType", d.groupType);
  SetNumber(set, "modifiedTime", d.modifiedTime);
  SetNumber(set, "duration", d.duration);
  SetNumber(set, "width", d.width);
  SetNumber(set, "height", d.height);
  SetNumber(set, "indexInGroup", d.indexInGroup);
  SetText(set, "md5", d.md5);
  SetNumber(set, "createTime", d.createTime);
  SetText(set, "dimension", d.dimension);
  SetNumber(set, "clientCreateTime", d.clientCreateTime);
  SetNumber(set, "totalSize", d.totalSize);
  SetNumber(set, "orientation", d.orientation);
  SetNumber(set, "version", d.version);
  SetText(set, "extAttrMap", d.extAttrMap);
  // Coordinates and the bucket id are unset only at exactly their default: other negative values
  // are real.
  if (d.longitude != kUnsetDouble) set.Real("longitude", d.longitude);
  // A latitude of -33.5 is written as -33.500000, where the rule of SetNumber would have dropped
  // it.
  if (d.latitude != kUnsetDouble) set.Real("latitude", d.latitude);
  SetText(set, "geoHash", d.geoHash);
  SetText(set, "folderId", d.folderId);
  SetNumber(set, "clientPathMode", d.clientPathMode);
  // Compared with the exact default for the same reason: a bucket id of -5 has to reach the row.
  if (d.clientBucketId != kUnsetNumber) set.Number("clientBucketId", d.clientBucketId);
  SetNumber(set, "status", d.status);
  SetText(set, "original_data", d.original_data);
  SetText(set, "thumb_data", d.thumb_data);
  SetText(set, "original_media", d.original_media);
  SetText(set, "save_dir", d.save_dir);
  SetNumber(set, "clientSource", d.clientSource);
  SetNumber(set, "label_type", d.label_type);
  SetText(set, "label_name", d.label_name);
  SetNumber(set, "user_action", d.user_action);
  SetNumber(set, "user_sync", d.user_sync);
  SetNumber(set, "user_status", d.user_status);
  SetText(set, "extData1", d.extData1);
  SetText(set, "extData2", d.extData2);
  SetText(set, "extData3", d.extData3);
  SetText(set, "extData4", d.extData4);
  SetText(set, "extData5", d.extData5);
}

template <class Set>
void FillLocalSet(Set& set, const stAlbumLocalData& d) {
  // front_id is left out because it is the key of the WHERE text, and date_used because the
  // callers add it themselves after testing whether any field was set.
  SetNumber(set, "image_id", d.image_id);
  SetText(set, "bucket_id", d.bucket_id);
  SetText(set, "md5", d.md5);
  SetText(set, "uniform_key", d.uniform_key);
  SetNumber(set, "date_uploaded", d.date_uploaded);
  SetNumber(set, "is_slimmed", d.is_slimmed);
  SetNumber(set, "camera_refocus", d.camera_refocus);
  SetText(set, "live_photo", d.live_photo);
  SetNumber(set, "is_live_photo", d.is_live_photo);
  SetNumber(set, "in_recyclebin", d.in_recyclebin);
  SetNumber(set, "recycle_id", d.recycle_id);
  SetNumber(set, "schedule_task", d.schedule_task);
  SetNumber(set, "updated_task", d.updated_task);
  SetNumber(set, "original_task", d.original_task);
  // AlbumLocal keeps its own clientCreateTime, which its indexes on schedule_task and
  // original_task sort by. FillFrontSet writes only the AlbumFront column, so a changed time has
  // to be set in both records.
  SetNumber(set, "clientCreateTime", d.clientCreateTime);
  SetText(set, "md5_version", d.md5_version);
  SetText(set, "data_url", d.data_url);
  SetNumber(set, "need_as_part", d.need_as_part);
  SetNumber(set, "part_size", d.part_size);
  SetText(set, "pre_upload_result", d.pre_upload_result);
  SetText(set, "pre_download_result", d.pre_download_result);
  SetText(set, "data2", d.data2);
  SetNumber(set, "damaged", d.damaged);
  SetText(set, "data4", d.data4);
  SetNumber(set, "renew_times", d.renew_times);
  SetText(set, "extData1", d.extData1);
  SetText(set, "extData2", d.extData2);
  SetText(set, "extData3", d.extData3);
  SetText(set, "extData4", d.extData4);
  SetText(set, "extData5", d.extData5);
}


}  // namespace

std::string SyncDb::GetInsertFrontSql(stAlbumFrontData& d) {
  // The unset rule of the UPDATE builders does not apply: each value goes in as it stands, so a
  // field left at a negative default is stored as that number. The list must follow the
  // placeholders of kInsertFront in order and kind, since an argument of the wrong kind writes
  // nothing and leaves a gap in the VALUES.
  return SqlFill::Fill(
      Sql::kInsertFront,
      {Text(d.metaId),         Text(d.fileName),       Text(d.clientPathAlias),  Text(d.mediaFormat),
       Number(d.mediaType),    Text(d.groupId),        Number(d.groupType),      Number(d.modifiedTime),
       Number(d.duration),     Number(d.width),        Number(d.height),         Number(d.indexInGroup),
       Text(d.md5),            Number(d.createTime),    Text(d.dimension),        Number(d.clientCreateTime),
       Number(d.totalSize),    Number(d.orientation),  Number(d.version),        Text(d.extAttrMap),
       Real(d.longitude),      Real(d.latitude),       Text(d.geoHash),          Text(d.folderId),
       Number(d.clientPathMode), Number(d.clientBucketId), Number(d.status),     Text(d.original_data),
       Text(d.thumb_data),     Text(d.original_media), Text(d.save_dir),         Number(d.clientSource),
       Number(d.label_type),   Text(d.label_name),     Number(d.user_action),    Number(d.user_sync),
       Number(d.user_status),  Text(d.extData1),       Text(d.extData2),         Text(d.extData3),
       Text(d.extData4),       Text(d.extData5),       Text(d.address)});
}

namespace {

// AlbumLocal's values after front_id, in the column order both inserts share.
std::vector<SqlFill::Arg> LocalValues(const stAlbumLocalData& d) {
  // A text argument holds a pointer to the string in d, not a copy, so d must outlive the returned
  // vector and stay unchanged until Fill has run. Adding a column means placing it at the same
  // position in both insert templates.
  return {Number(d.image_id),       Text(d.bucket_id),           Text(d.md5),
          Text(d.uniform_key),      Number(d.date_uploaded),     Number(d.date_used),      Number(d.is_slimmed),
          Number(d.camera_refocus), Text(d.live_photo),          Number(d.is_live_photo),  Number(d.in_recyclebin),
          Number(d.recycle_id),     Number(d.schedule_task),     Number(d.updated_task),   Number(d.original_task),
          Number(d.clientCreateTime), Text(d.md5_version),       Text(d.data_url),         Number(d.need_as_part),
          Number(d.part_size),      Text(d.pre_upload_result),   Text(d.pre_download_result), Text(d.data2),
          Number(d.damaged),        Text(d.data4),               Number(d.renew_times),    Text(d.extData1),
          Text(d.extData2),         Text(d.extData3),            Text(d.extData4),         Text(d.extData5)};
}

}  // namespace

std::string SyncDb::GetInsertLocalSql(stAlbumLocalData& d) {
  std::vector<SqlFill::Arg> values = LocalValues(d);
  // front_id is the first column of this insert, so its argument goes in front of the shared ones.
  // Moving the others along is cheap, as they hold only numbers and pointers.
  values.insert(values.begin(), Number(d.front_id));
  return SqlFill::Fill(Sql::kInsertLocal, values);
}

// The AlbumLocal row of the item whose AlbumFront row holds d.frontMetaId, looked up by the statement.
std::string SyncDb::GetInsertLocalOfFrontSql(stAlbumLocalData& d) {
  std::vector<SqlFill::Arg> values = LocalValues(d);
  // The metaId comes last, behind the column values, for the lookup in the AlbumFront row.
  // d.front_id is not read here, so the caller need not know it.
  values.push_back(Text(d.frontMetaId));
  return SqlFill::Fill(Sql::kInsertLocalOfFront, values);
}

std::string SyncDb::GetThumbOfFrontSql(const std::string& metaId) {
  // Text quotes the id as a literal, so a quote character inside it stays part of the value.
  return SqlFill::Fill(Sql::kUpdateThumbOfFront, {Text(metaId)});
}

bool SyncDb::InsertLocal(stAlbumLocalData& data, bool logSuccess) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  // GetInsertLocalSql writes data.front_id as given, so the caller has to set it first;
  // InsertLocal does not look for the AlbumFront row itself.
  if (!db->AddRecord(GetInsertLocalSql(data))) {
    OLOG_ERROR(" %s", db->GetErrorMsg());
    return false;
  }
  if (logSuccess) OLOG_INFO("[local] insert front_id[%lld]  ok", data.front_id);
  return true;
}

std::string SyncDb::GetUpdateFrontSql(stAlbumFrontData& d, bool byMetaId) {
  SetList set(Sql::kUpdateFrontHead);
  FillFrontSet(set, d);
  // Finish returns an empty text when no field was set. That keeps an UPDATE without a set list
  // from reaching the database, and callers that collect these texts have to expect it.
  if (byMetaId) return set.Finish(Sql::kWhereMetaId, {Text(d.metaId)});
  return set.Finish(Sql::kWhereId, {Number(d._id)});
}

bool SyncDb::UpdateFront(stAlbumFrontData& data, bool byMetaId, bool logSuccess) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  // Runs the bound form; GetUpdateFrontSql gives the same change as plain text for callers that
  // need one.
  const SystemTool::SqlStatement statement = GetUpdateFrontStatement(data, byMetaId);
  // Nothing to change is reported as an error and not as a silent success.
  if (statement.text.empty()) {
    OLOG_ERROR("[front] sql is empty");
    return false;
  }
  // One statement: it commits on its own, as the text form did.
  std::vector<std::vector<std::string>> none;
  // The call wants a list for result rows, and an UPDATE yields none. Success means that the
  // statement ran: how many rows matched is not looked at, so true does not prove that the item
  // exists.
  if (!db->SearchRecordBound(statement, none)) {
    OLOG_ERROR(" AlbumFront[%s][%s]", db->GetErrorMsg(), statement.Render());
    return false;
  }
  if (logSuccess) {
    if (byMetaId)
      OLOG_INFO("[front] update metaId[%s]  ok", data.metaId);
    else
      OLOG_INFO("[front] update id[%lld]  ok", data._id);
  }
  return true;
}

std::string SyncDb::GetUpdateLocalSql(stAlbumLocalData& d) {
  SetList set(Sql::kUpdateLocalHead);
  FillLocalSet(set, d);
  // Tested before the time stamp is added; otherwise a record with no changes would still produce
  // an UPDATE that moves date_used alone.
  if (set.Empty()) return std::string();
  // The stamp, UTC in milliseconds, is also stored in the caller's record, so building the
  // statement changes d even if it is never run.
  d.date_used = SystemTool::Clock::DateTime::Now(true, SystemTool::Clock::DateRegion::Utc).ToMsTime_t();
  set.Number("date_used", d.date_used);
  return set.Finish(Sql::kWhereFrontId, {Number(d.front_id)});
}

SystemTool::SqlStatement SyncDb::GetUpdateFrontStatement(stAlbumFrontData& d, bool byMetaId) {
  // With only width 100 and status 3 set, the text after the head is "width=?, status=? " and the
  // values are 100, 3 and then the key. Other numbers give the same text, but a set coordinate is
  // written into it and changes it.
  SqlFill::BoundSetList set(Sql::kUpdateFrontHead);
  FillFrontSet(set, d);
  SystemTool::SqlValue key;
  // The kind has to agree with the WHERE text chosen below: text for metaId, integer for _id. Both
  // choices hang on byMetaId and must change together.
  key.kind = byMetaId ? SystemTool::SqlValue::Kind::Text : SystemTool::SqlValue::Kind::Integer;
  key.text = byMetaId ? d.metaId : std::string();
  key.number = byMetaId ? 0 : d._id;
  return set.Finish(byMetaId ? Sql::kBoundWhereMetaId : Sql::kBoundWhereId, std::move(key));
}

SystemTool::SqlStatement SyncDb::GetUpdateLocalStatement(stAlbumLocalData& d) {
  SqlFill::BoundSetList set(Sql::kUpdateLocalHead);
  FillLocalSet(set, d);
  // As in GetUpdateLocalSql, the test has to come before date_used is added, or the set list would
  // never be empty.
  if (set.Empty()) return SystemTool::SqlStatement();
  d.date_used = SystemTool::Clock::DateTime::Now(true, SystemTool::Clock::DateRegion::Utc).ToMsTime_t();
  // Set directly and not through SetNumber, as the stamp belongs in each update that has other
  // changes.
  set.Number("date_used", d.date_used);
  SystemTool::SqlValue key;
  key.kind = SystemTool::SqlValue::Kind::Integer;
  // The row is chosen by front_id, the item's id in AlbumFront, and not by AlbumLocal's own _id.
  key.number = d.front_id;
  return set.Finish(Sql::kBoundWhereFrontId, std::move(key));
}

bool SyncDb::UpdateLocal(stAlbumLocalData& data) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  // Stamps data.date_used before the database is asked, so after a failed update the record
  // already holds the new time while the row does not.
  const SystemTool::SqlStatement statement = GetUpdateLocalStatement(data);
  if (statement.text.empty()) {
    OLOG_ERROR("sql is empty");
    return false;
  }
  std::vector<std::vector<std::string>> none;
  // A single statement needs no batch around it; the empty list is there only because the call
  // returns rows.
  if (!db->SearchRecordBound(statement, none)) {
    OLOG_ERROR("AlbumLocal[%s][%s]", db->GetErrorMsg(), statement.Render());
    return false;
  }
  return true;
}

bool SyncDb::UpdateLocalAndFront(stAlbumLocalData& local, stAlbumFrontData& front) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  // The local row is found by local.front_id and the front row by front._id, since byMetaId is
  // false. Both must be filled in and name the same item; nothing here compares them.
  const std::vector<SystemTool::SqlStatement> statements{GetUpdateLocalStatement(local),
                                                         GetUpdateFrontStatement(front, false)};
  // If either record has nothing to write, neither is written. Running the other alone would make
  // half of the change visible, which the shared transaction is there to prevent.
  if (statements[0].text.empty() || statements[1].text.empty()) {
    OLOG_ERROR("sql is empty");
    return false;
  }
  // On failure the log shows both statements, as the error does not say here which one it came
  // from.
  if (!db->BatchExcuteBound(statements)) {
    OLOG_ERROR("AlbumLocal/AlbumFront[%s][%s][%s]", db->GetErrorMsg(), statements[0].Render(),
               statements[1].Render());
    return false;
  }
  return true;
}

bool SyncDb::ExecBatchBound(const std::vector<SystemTool::SqlStatement>& statements) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  // The statements are passed on as given. The UPDATE builders return an empty text when no field
  // is set, and unlike UpdateLocalAndFront this method does not look for one.
  if (db->BatchExcuteBound(statements)) return true;
  OLOG_ERROR(" AlbumLocal[%s]", db->GetErrorMsg());
  return false;
}

bool SyncDb::DeleteFront(std::string& metaId) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  // Keyed by metaId, while DeleteLocal is keyed by front_id. A caller removing both needs the
  // item's id beforehand, because it can no longer be looked up in AlbumFront once this row is
  // gone.
  const std::string sql = SqlFill::Fill(Sql::kDeleteFront, {Text(metaId)});
  // The call serves for any statement without result rows, here a DELETE. True says that it ran,
  // not that a row was found.
  if (db->AddRecord(sql)) return true;
  OLOG_ERROR(" AlbumFront[%s][%s] ", db->GetErrorMsg(), sql);
  return false;
}

bool SyncDb::DeleteLocal(long long frontId) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  // frontId is the item's id in AlbumFront, the same key that UpdateLocal uses.
  const std::string sql = SqlFill::Fill(Sql::kDeleteLocal, {Number(frontId)});
  if (db->AddRecord(sql)) return true;
  OLOG_ERROR("AlbumLocal[%s][%s]", db->GetErrorMsg(), sql);
  return false;
}

bool SyncDb::IsExistLocal(long long frontId) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  // The callback accepts the row without reading a cell, since its presence is the whole answer. A
  // failed query gives false just like a missing row, and there is no queryFailed to tell them
  // apart as in HasFrontRows; a caller that inserts on false should keep that in mind.
  return SystemTool::Store::SelectOne(db, SqlFill::Fill(Sql::kExistLocal, {Number(frontId)}),
                                      [](const SystemTool::Store::Row&) { return true; }) ==
         SystemTool::Store::SelectOneResult::kRead;
}

// Writes one readable line for the log, not a statement to run. The local using makes Sql the
// argument maker here, in place of the Sql that holds the statement texts.
void SyncDb::DebugFrontData(std::string tag, stAlbumFrontData& d) {
  using SqlFill::Sql;
  const std::string originalData = Tool::TransferredStrForSql(d.original_data);
  const std::string saveDir = Tool::TransferredStrForSql(d.save_dir);
  // The placeholders stand in brackets without quotes, so they are bare %s and need Sql arguments;
  // Text ones would leave the brackets empty. A metaId of "a1" gives "metaId[a1]". Only the
  // template is scanned, so a percent sign inside a value is copied and takes no argument. Fields
  // and arguments must stay in the same order, or a value appears under another name.
  const std::string text = SqlFill::Fill(
      "metaId[%s], fileName[%s], clientPathAlias[%s],mediaFormat[%s], mediaType[%d], groupId[%s], groupType[%d], "
      "modifiedTime[%lld], duration[%lld], width[%d], height[%d], indexInGroup[%d], md5[%s], createTime[%lld], "
      "dimension[%s], clientCreateTime[%lld], totalSize[%lld], orientation[%d], version[%lld], longitude[%lf], "
      "latitude[%lf], folderId[%s], clientPathMode[%d], clientBucketId[%lld], status[%d], original_data[%s], "
      "thumb_data[%s], save_dir[%s], clientSource[%d], user_action[%d], user_status[%d], address[%s]",
      {Sql(d.metaId), Sql(d.fileName), Sql(d.clientPathAlias), Sql(d.mediaFormat), Number(d.mediaType),
       Sql(d.groupId), Number(d.groupType), Number(d.modifiedTime), Number(d.duration), Number(d.width),
       Number(d.height), Number(d.indexInGroup), Sql(d.md5), Number(d.createTime), Sql(d.dimension),
       Number(d.clientCreateTime), Number(d.totalSize), Number(d.orientation), Number(d.version),
       Real(d.longitude), Real(d.latitude), Sql(d.folderId), Number(d.clientPathMode), Number(d.clientBucketId),
       Number(d.status), Sql(originalData), Sql(d.thumb_data), Sql(saveDir), Number(d.clientSource),
       Number(d.user_action), Number(d.user_status), Sql(d.address)});
  OLOG_INFO("[%s] [%s]", tag, text);
}

}  // namespace AlbumSpace
