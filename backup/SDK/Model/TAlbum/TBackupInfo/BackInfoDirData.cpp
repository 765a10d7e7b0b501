/*
 * Holds one album in three forms: JSON from a page, a table row, and the SQL text that reads or
 * writes that row. Reading JSON draws an item from the pool for each element; its id goes to the
 * album, the item itself to the caller's list or back to the pool. The ids are stored in one text
 * column, written by FileListToString and split again by the row reader. Init hands over the pool
 * and has to run before an album with data is read.
 */
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackInfoDirData.h"

#include <algorithm>
#include <cstdlib>
#include <list>

#include <json/json.h>

#include "backup/SDK/Common/CommonFunc.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"

namespace TBackup {

namespace {
// phone_folder_deleted holds this 1 for a folder the phone lists, so a 1 there does not mean
// deleted.
constexpr int kFolderPresent = 1;
// "[" and "]" around at least one digit.
constexpr std::size_t kShortestFileList = 3;
}  // namespace

BackInfoDirData::BackInfoDirData() = default;

void BackInfoDirData::Init(BackInfoItemPool* itemPool) {
  pool = itemPool;
  Id = 0;
  group_id.clear();
  group_name.clear();
  isInOtherAlbum = false;
  phone_folder_deleted = kFolderPresent;
  phone_file_list.clear();
}

bool BackInfoDirData::Formatting(Json::Value& album, BackInfoItemList& items) {
  return ReadAlbum(album, items, nullptr);
}

bool BackInfoDirData::Formatting(Json::Value& album, BackInfoItemList& items, BackInfoItemIndex& index) {
  return ReadAlbum(album, items, &index);
}

bool BackInfoDirData::ReadAlbum(Json::Value& album, BackInfoItemList& items, BackInfoItemIndex* index) {
  if (!album.isObject()) {
    OLOG_WARN("This data is not an object");
    return true;
  }
  if (album["group_id"].isString()) group_id = album["group_id"].asString();
  // Albums without a text group_id fall under "0", so the page record merges them into one album.
  if (group_id.empty()) group_id = kDefaultGroupId;
  if (album["group_name"].isString()) group_name = album["group_name"].asString();
  if (group_name.empty()) group_name = kDefaultGroupName;
  if (album["isInOtherAlbum"].isBool()) isInOtherAlbum = album["isInOtherAlbum"].asBool();
  phone_folder_deleted = kFolderPresent;

  if (!album.isMember("data")) return true;
  Json::Value& data = album["data"];
  if (!data.isArray()) {
    OLOG_WARN("This data is not an array");
    return true;
  }
  if (!pool) {
    OLOG_ERROR("album %1% has no item pool", group_id);
    return false;
  }
  for (Json::Value& element : data) {
    BackInfoItemData* item = pool->acquire();
    // Formatting overwrites just the fields the JSON supplies, so whatever an earlier use left in
    // a pooled item has to be reset first.
    item->Init();
    item->Formatting(element);
    // The id is recorded even when the item is already known, as two albums may list the same
    // photo. An element without an integer id is listed as 0.
    phone_file_list.push_back(item->phone_id);
    bool known = false;
    if (index) {
      known = index->count(item->phone_id) > 0;
      if (!known) index->emplace(item->phone_id, item);
    } else {
      known = item->IsFind(items);
    }
    if (known) {
      // A duplicate never reaches items, and the page record gives back what items holds, so it
      // has to be released here.
      pool->release(item);
    } else {
      items.push_back(item);
    }
  }
  return true;
}

bool BackInfoDirData::Formatting(const std::vector<std::string>& row) {
  if (row.size() < kSelectColumns) {
    OLOG_ERROR("album row holds %1% of %2% columns", row.size(), kSelectColumns);
    return false;
  }
  Id = std::atoi(row[0].c_str());
  group_id = row[1];
  group_name = row[2];
  isInOtherAlbum = std::atoi(row[3].c_str()) != 0;
  phone_folder_deleted = std::atoi(row[4].c_str());
  phone_file_list.clear();
  const std::string& text = row[5];
  if (text.size() < kShortestFileList) return true;
  std::list<std::string> pieces;
  // An empty list, "[]", has returned above. From "[12,15]", seven characters, substr(1, 5) takes
  // "12,15", which splits into 12 and 15.
  StringSplit(text.substr(1, text.size() - 2), ",", pieces);
  for (const std::string& piece : pieces) phone_file_list.push_back(std::atoll(piece.c_str()));
  return true;
}

// Formatting reads these columns by position, row[0] to row[5], so the two change together. The
// text ends in a space with no semicolon, so a condition can follow.
std::string BackInfoDirData::GetPartialSelect() {
  return SFormat("select Id, group_id,  group_name, isInOtherAlbum, phone_folder_deleted, phone_file_list from {0} ",
                 std::string(DBTableName));
}

std::string BackInfoDirData::GetInsertSQL() {
  return SFormat(
      "insert into {0} (group_id,  group_name, isInOtherAlbum, phone_folder_deleted, phone_file_list) values ({1}, "
      "{2}, {3}, {4}, {5});",
      std::string(DBTableName), SystemTool::SqlText::Literal(group_id), SystemTool::SqlText::Literal(group_name), isInOtherAlbum,
      phone_folder_deleted, SystemTool::SqlText::Literal(FileListToString()));
}

// The row is found by group_id, not by Id; for an album that has no row yet the statement changes
// nothing.
std::string BackInfoDirData::GetUpdateSQL() {
  return SFormat(
      "update {0} set  group_id = {1}, group_name = {2}, isInOtherAlbum = {3},  phone_folder_deleted = {4}, "
      "phone_file_list = {5}  where group_id = {1};",
      std::string(DBTableName), SystemTool::SqlText::Literal(group_id), SystemTool::SqlText::Literal(group_name), isInOtherAlbum,
      phone_folder_deleted, SystemTool::SqlText::Literal(FileListToString()));
}

std::string BackInfoDirData::FileListToString() {
  std::string text = "[";
  for (std::size_t i = 0; i < phone_file_list.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(phone_file_list[i]);
  }
  text += ']';
  return text;
}

bool BackInfoDirData::IsFind(long long phoneId) {
  return std::find(phone_file_list.begin(), phone_file_list.end(), phoneId) != phone_file_list.end();
}

std::string BackInfoDirData::ToString() {
  std::string text = SFormat("group id:{0} name:{1}", group_id, group_name);
  for (long long id : phone_file_list) text += " " + std::to_string(id);
  return text;
}

}  // namespace TBackup
