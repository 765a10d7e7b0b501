#pragma once
// One phone album as the album pages list it, and one row of BackInfoDirData (keyed by group_id).
#include <string>
#include <unordered_map>
#include <vector>

#include "backup/SDK/Common/ObjectPool.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackInfoItemData.h"

namespace Json {
class Value;
}

namespace TBackup {

using BackInfoItemPool = ObjectPool<BackInfoItemData>;
// The page record's items by phone_id, beside its item list.
using BackInfoItemIndex = std::unordered_map<long long, BackInfoItemData*>;

class BackInfoDirData {
 public:
  static constexpr const char* DBTableName = "BackInfoDirData";
  static constexpr const char* GroupID = "group_id";
  static constexpr const char* kDefaultGroupId = "0";
  static constexpr const char* kDefaultGroupName = "defaultPhoto";
  // Columns of GetPartialSelect.
  static constexpr std::size_t kSelectColumns = 6;

  BackInfoDirData();

  void Init(BackInfoItemPool* pool);
  // Reads one album object; each item goes once into items (searched one by one).
  bool Formatting(Json::Value& album, BackInfoItemList& items);
  // The same with the page record's index of items, so a large album is read in linear time.
  bool Formatting(Json::Value& album, BackInfoItemList& items, BackInfoItemIndex& index);
  // A row shorter than the select is refused.
  bool Formatting(const std::vector<std::string>& row);
  std::string GetPartialSelect();
  std::string GetInsertSQL();
  std::string GetUpdateSQL();
  std::string FileListToString();
  bool IsFind(long long phoneId);
  std::string ToString();

  int Id = 0;
  std::string group_id;
  std::string group_name;
  bool isInOtherAlbum = false;
  int phone_folder_deleted = 1;
  std::vector<long long> phone_file_list;
  BackInfoItemPool* pool = nullptr;

 private:
  bool ReadAlbum(Json::Value& album, BackInfoItemList& items, BackInfoItemIndex* index);
};

}  // namespace TBackup
