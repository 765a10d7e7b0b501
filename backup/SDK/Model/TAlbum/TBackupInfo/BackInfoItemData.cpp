/*
 * Carries one phone item from the page JSON to its table row and back, and compares two states of
 * it. Formatting fills the phone's fields, SetGroupInfo adds the album the item is saved under,
 * and the insert and update are then built from both, either as finished text or as a statement
 * with bound values. The select, the row reader, BindFields and the SQL texts each depend on one
 * column order, so a new field has to be added to all of them in the same place. Equals,
 * IsRenameFolder and IsRenameFile tell what changed between two records, and Copy takes the new
 * state over.
 */
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackInfoItemData.h"

#include <cstdlib>

#include <json/json.h>

#include "backup/SDK/Common/CommonFunc.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"

namespace TBackup {

namespace {

// Stored in live_photo and virtual_video_id when the phone sends none, so a record read from JSON
// never has these two empty.
constexpr const char* kNoKey = "0";
// phone_file_deleted holds this 1 for a file the phone lists, so a 1 there does not mean deleted.
constexpr int kPhoneFilePresent = 1;

// Leaves the field as it was when the key is missing or holds another type, so the default from
// Init survives. A number sent as text, such as "12", is not converted. The const reference
// matters: a lookup through it does not add the missing key to the JSON.
void Read64(const Json::Value& item, const char* key, long long& field) {
  const Json::Value& v = item[key];
  if (v.isInt64()) field = v.asInt64();
}

// A number that does not fit an int fails isInt and leaves the field unchanged instead of being
// cut off.
void Read32(const Json::Value& item, const char* key, int& field) {
  const Json::Value& v = item[key];
  if (v.isInt()) field = v.asInt();
}

void ReadText(const Json::Value& item, const char* key, std::string& field) {
  const Json::Value& v = item[key];
  if (v.isString()) field = v.asString();
}

// Text that does not start with a number, an empty column included, gives 0 here and in ToInt64.
int ToInt(const std::string& text) { return std::atoi(text.c_str()); }
long long ToInt64(const std::string& text) { return std::atoll(text.c_str()); }

}  // namespace

// The numeric members have no initial values in the class, so without this call a new item would
// hold indeterminate numbers.
BackInfoItemData::BackInfoItemData() { Init(); }

void BackInfoItemData::Init() {
  Id = 0;
  phone_id = 0;
  duration = 0;
  mimeType.clear();
  camera_refocus = 0;
  resolution.clear();
  owner_package_name.clear();
  date_modified = 0;
  display_name.clear();
  datetaken = 0;
  data.clear();
  size = 0;
  title.clear();
  group_id = 0;
  date_added = 0;
  group_index = 0;
  live_photo.clear();
  fullview = 0;
  bucket_id.clear();
  volume_name.clear();
  relative_path.clear();
  virtual_video_id.clear();
  media_type = 0;
  bucket_display_name.clear();
  phone_file_deleted = kPhoneFilePresent;
  logical_group_id = 0;
  logical_group_name.clear();
}

// Never fails: an element that is not an object is skipped, as jsoncpp does not allow a key lookup
// on one, and the item keeps its previous values apart from the defaults set below. After Init
// that means phone_id 0.
bool BackInfoItemData::Formatting(Json::Value& item) {
  if (item.isObject()) {
    Read64(item, "id", phone_id);
    Read64(item, "duration", duration);
    ReadText(item, "mimeType", mimeType);
    Read32(item, "camera_refocus", camera_refocus);
    ReadText(item, "resolution", resolution);
    ReadText(item, "owner_package_name", owner_package_name);
    Read64(item, "date_modified", date_modified);
    ReadText(item, "display_name", display_name);
    Read64(item, "datetaken", datetaken);
    ReadText(item, "data", data);
    Read64(item, "size", size);
    ReadText(item, "title", title);
    Read64(item, "group_id", group_id);
    Read64(item, "date_added", date_added);
    Read64(item, "group_index", group_index);
    ReadText(item, "live_photo", live_photo);
    Read32(item, "fullview", fullview);
    ReadText(item, "bucket_id", bucket_id);
    ReadText(item, "volume_name", volume_name);
    ReadText(item, "relative_path", relative_path);
    ReadText(item, "virtual_video_id", virtual_video_id);
    Read32(item, "media_type", media_type);
    ReadText(item, "bucket_display_name", bucket_display_name);
  }
  if (live_photo.empty()) live_photo = kNoKey;
  if (virtual_video_id.empty()) virtual_video_id = kNoKey;
  phone_file_deleted = kPhoneFilePresent;
  return true;
}

// Placeholders {1} to {26} follow the column list, and the closing 0 fills isInOtherAlbum, which
// has no member in this class. Text values go through SqlText::Literal, which a new text column
// needs as well; numbers are written as they are. Id is left out of the insert.
std::string BackInfoItemData::GetInsertSQL() {
  return SFormat(
      "insert into {0} (phone_id, duration, mimeType, camera_refocus, resolution, owner_package_name, date_modified, "
      "display_name, datetaken, data, size, title, group_id, date_added, group_index, live_photo, fullview, bucket_id, "
      "volume_name, relative_path, virtual_video_id, media_type, bucket_display_name, phone_file_deleted,  "
      "logical_group_id, logical_group_name, isInOtherAlbum)  values ({1}, {2}, {3}, {4}, {5}, {6}, {7}, "
      "{8}, {9}, {10}, {11}, {12}, {13}, {14}, {15}, {16}, {17}, {18}, {19}, {20}, {21}, {22}, "
      "{23}, {24}, {25}, {26}, 0);",
      std::string(DBTableName), phone_id, duration, SystemTool::SqlText::Literal(mimeType), camera_refocus,
      SystemTool::SqlText::Literal(resolution), SystemTool::SqlText::Literal(owner_package_name), date_modified, SystemTool::SqlText::Literal(display_name),
      datetaken, SystemTool::SqlText::Literal(data), size, SystemTool::SqlText::Literal(title), group_id, date_added, group_index,
      SystemTool::SqlText::Literal(live_photo), fullview, SystemTool::SqlText::Literal(bucket_id), SystemTool::SqlText::Literal(volume_name),
      SystemTool::SqlText::Literal(relative_path), SystemTool::SqlText::Literal(virtual_video_id), media_type,
      SystemTool::SqlText::Literal(bucket_display_name), phone_file_deleted, logical_group_id, SystemTool::SqlText::Literal(logical_group_name));
}

// The row is chosen by phone_id and logical_group_id together, so the same photo saved under
// another album keeps its own row untouched. That makes logical_group_id a key here, not a value
// to set, and it moves to the last placeholder, {26}, behind logical_group_name at {25}.
std::string BackInfoItemData::GetUpdateSQL() {
  return SFormat(
      "update {0} set phone_id = {1}, duration = {2}, mimeType = {3}, camera_refocus = {4}, resolution = {5}, "
      "owner_package_name = {6}, date_modified = {7}, display_name = {8}, datetaken = {9}, data ={10}, "
      "size = {11}, title = {12}, group_id = {13}, date_added = {14}, group_index = {15}, live_photo = {16}, "
      "fullview = {17}, bucket_id = {18}, volume_name = {19}, relative_path = {20}, virtual_video_id = "
      "{21}, media_type = {22}, bucket_display_name = {23}, phone_file_deleted = {24},  logical_group_name = "
      "{25}, isInOtherAlbum = 0  where phone_id = {1} and logical_group_id = {26};",
      std::string(DBTableName), phone_id, duration, SystemTool::SqlText::Literal(mimeType), camera_refocus,
      SystemTool::SqlText::Literal(resolution), SystemTool::SqlText::Literal(owner_package_name), date_modified, SystemTool::SqlText::Literal(display_name),
      datetaken, SystemTool::SqlText::Literal(data), size, SystemTool::SqlText::Literal(title), group_id, date_added, group_index,
      SystemTool::SqlText::Literal(live_photo), fullview, SystemTool::SqlText::Literal(bucket_id), SystemTool::SqlText::Literal(volume_name),
      SystemTool::SqlText::Literal(relative_path), SystemTool::SqlText::Literal(virtual_video_id), media_type,
      SystemTool::SqlText::Literal(bucket_display_name), phone_file_deleted, SystemTool::SqlText::Literal(logical_group_name), logical_group_id);
}

// The phone's fields in the column order of the insert and the update, phone_id to
// logical_group_name (logical_group_id sits after phone_file_deleted in the insert only).
void BackInfoItemData::BindFields(SystemTool::SqlStatement& statement, bool withGroupId) const {
  // Values are matched to the question marks by position alone, so swapping two calls would put a
  // value in the wrong column without an error here. The calls up to phone_file_deleted bind 24
  // values.
  statement.Int(phone_id).Int(duration).Text(mimeType).Int(camera_refocus).Text(resolution).Text(owner_package_name);
  statement.Int(date_modified).Text(display_name).Int(datetaken).Text(data).Int(size).Text(title).Int(group_id);
  statement.Int(date_added).Int(group_index).Text(live_photo).Int(fullview).Text(bucket_id).Text(volume_name);
  statement.Text(relative_path).Text(virtual_video_id).Int(media_type).Text(bucket_display_name);
  statement.Int(phone_file_deleted);
  // The insert takes the group id at this point, 26 values in all; the update binds it later in
  // its condition and gets 25 from here.
  if (withGroupId) statement.Int(logical_group_id);
  statement.Text(logical_group_name);
}

// The text is the same for every item, so it is built once, on the first call, and reused; the
// values are bound anew to each statement.
SystemTool::SqlStatement BackInfoItemData::GetInsertStatement() const {
  static const std::string sql = SFormat(
      "insert into {0} (phone_id, duration, mimeType, camera_refocus, resolution, owner_package_name, date_modified, "
      "display_name, datetaken, data, size, title, group_id, date_added, group_index, live_photo, fullview, bucket_id, "
      "volume_name, relative_path, virtual_video_id, media_type, bucket_display_name, phone_file_deleted,  "
      "logical_group_id, logical_group_name, isInOtherAlbum)  values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0);",
      std::string(DBTableName));
  SystemTool::SqlStatement statement(sql);
  BindFields(statement, true);
  return statement;
}

SystemTool::SqlStatement BackInfoItemData::GetUpdateStatement() const {
  static const std::string sql = SFormat(
      "update {0} set phone_id = ?, duration = ?, mimeType = ?, camera_refocus = ?, resolution = ?, "
      "owner_package_name = ?, date_modified = ?, display_name = ?, datetaken = ?, data = ?, size = ?, title = ?, "
      "group_id = ?, date_added = ?, group_index = ?, live_photo = ?, fullview = ?, bucket_id = ?, volume_name = ?, "
      "relative_path = ?, virtual_video_id = ?, media_type = ?, bucket_display_name = ?, phone_file_deleted = ?,  "
      "logical_group_name = ?, isInOtherAlbum = 0  where phone_id = ? and logical_group_id = ?;",
      std::string(DBTableName));
  SystemTool::SqlStatement statement(sql);
  BindFields(statement, false);
  // These two fill the marks of the where clause, the 26th and 27th, so they have to follow
  // BindFields. phone_id is bound a second time because a plain question mark cannot be reused the
  // way {1} is in GetUpdateSQL.
  statement.Int(phone_id).Int(logical_group_id);
  return statement;
}

// The logical group columns are not selected, so an item read through this does not know which
// album its row belongs to until SetGroupInfo is called. The text ends in a space with no
// semicolon, so a condition can follow.
std::string BackInfoItemData::GetPartialSelect() {
  return SFormat(
      "select Id, phone_id, duration, mimeType, camera_refocus, resolution, owner_package_name, date_modified, "
      "display_name, datetaken, data, size, title, group_id, date_added, group_index, live_photo, fullview, "
      "bucket_id, volume_name, relative_path, virtual_video_id, media_type, bucket_display_name, phone_file_deleted "
      " from {0} ",
      std::string(DBTableName));
}

// Takes the columns in the order of GetPartialSelect. A refused row leaves the item unchanged,
// columns past the 25th are ignored, and logical_group_id and logical_group_name keep what they
// held before.
bool BackInfoItemData::FormattringBackInfoItemData(const std::vector<std::string>& row) {
  if (row.size() < kSelectColumns) {
    OLOG_ERROR("item row holds %1% of %2% columns", row.size(), kSelectColumns);
    return false;
  }
  // Each line moves the index on by one, so a column added to the select needs its line at the
  // same place; a missing one would shift all the fields after it.
  std::size_t i = 0;
  Id = ToInt(row[i++]);
  phone_id = ToInt64(row[i++]);
  duration = ToInt64(row[i++]);
  mimeType = row[i++];
  camera_refocus = ToInt(row[i++]);
  resolution = row[i++];
  owner_package_name = row[i++];
  date_modified = ToInt64(row[i++]);
  display_name = row[i++];
  datetaken = ToInt64(row[i++]);
  data = row[i++];
  size = ToInt64(row[i++]);
  title = row[i++];
  group_id = ToInt64(row[i++]);
  date_added = ToInt64(row[i++]);
  group_index = ToInt64(row[i++]);
  live_photo = row[i++];
  fullview = ToInt(row[i++]);
  bucket_id = row[i++];
  volume_name = row[i++];
  relative_path = row[i++];
  virtual_video_id = row[i++];
  media_type = ToInt(row[i++]);
  bucket_display_name = row[i++];
  phone_file_deleted = ToInt(row[i++]);
  return true;
}

// Compares phone_id alone and walks the whole list when there is no match, so the cost grows with
// the list; null entries are passed over.
bool BackInfoItemData::IsFind(BackInfoItemList& items) {
  for (const BackInfoItemData* other : items)
    if (other && other->phone_id == phone_id) return true;
  return false;
}

// Has to run before an insert or update is built: the id is half of the key the update searches
// by, and after Init it is 0 with an empty name.
void BackInfoItemData::SetGroupInfo(long long logicalGroupId, const std::string& logicalGroupName) {
  logical_group_id = logicalGroupId;
  logical_group_name = logicalGroupName;
}

// Size and modification time stand for the content; names are not compared. A file renamed with
// its 2048 bytes and its time unchanged is still equal, and IsRenameFile is what reports it. A
// null other is never equal.
bool BackInfoItemData::Equals(const BackInfoItemData* other) const {
  return other && size == other->size && date_modified == other->date_modified;
}

// Takes over the phone's fields but not Id, logical_group_id or logical_group_name, so the target
// stays the same row under the same album. A null source or the item itself changes nothing.
void BackInfoItemData::Copy(const BackInfoItemData* other) {
  if (!other || other == this) return;
  phone_id = other->phone_id;
  duration = other->duration;
  mimeType = other->mimeType;
  camera_refocus = other->camera_refocus;
  resolution = other->resolution;
  owner_package_name = other->owner_package_name;
  date_modified = other->date_modified;
  display_name = other->display_name;
  datetaken = other->datetaken;
  data = other->data;
  size = other->size;
  title = other->title;
  group_id = other->group_id;
  date_added = other->date_added;
  group_index = other->group_index;
  live_photo = other->live_photo;
  fullview = other->fullview;
  bucket_id = other->bucket_id;
  volume_name = other->volume_name;
  relative_path = other->relative_path;
  virtual_video_id = other->virtual_video_id;
  media_type = other->media_type;
  bucket_display_name = other->bucket_display_name;
  phone_file_deleted = other->phone_file_deleted;
}

// The bucket_id identifies the folder: the same id with "Trip" before and "Italy" now is a rename,
// while a different id means another folder and gives false, whatever the names are.
bool BackInfoItemData::IsRenameFolder(const BackInfoItemData* other) const {
  return other && bucket_id == other->bucket_id && bucket_display_name != other->bucket_display_name;
}

// Does not check phone_id, so the answer means a rename only if the caller passes two records of
// the same phone file.
bool BackInfoItemData::IsRenameFile(const BackInfoItemData* other) const {
  return other && display_name != other->display_name;
}

std::string BackInfoItemData::ToString() {
  return SFormat("{0} {1} {2} {3}", group_id, bucket_display_name, phone_id, display_name);
}

}  // namespace TBackup
