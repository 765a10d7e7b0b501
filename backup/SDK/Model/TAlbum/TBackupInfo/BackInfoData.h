#pragma once
// The phone's album list as read so far, page after page: its albums (one record per group_id,
// in first-seen order, each listing a phone id once however often the pages repeat it) and every
// distinct item they list (drawn from the item pool).
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "backup/SDK/Model/TAlbum/TBackupInfo/BackInfoDirData.h"

namespace Json {
class Value;
}

namespace TBackup {

class BackInfoData {
 public:
  BackInfoData();
  ~BackInfoData();
  BackInfoData(const BackInfoData&) = delete;
  BackInfoData& operator=(const BackInfoData&) = delete;

  // Drops the albums and gives every item back to the pool before taking the new one.
  void Init(BackInfoItemPool* pool);
  // Adds one page; false (and the end flag set) when the page has no bool "isEnd".
  bool Formatting(Json::Value& page);

  bool isEnd = false;
  int totalCount = 0;
  // Ids the last page added to an album's list: 0 when it only repeated what was known.
  int newListings = 0;
  std::string deviceName;
  std::vector<std::unique_ptr<BackInfoDirData>> dirList;
  BackInfoItemList itemList;

 private:
  void Clear();

  BackInfoItemPool* m_pool = nullptr;
  BackInfoItemIndex m_itemIndex;
  std::unordered_map<std::string, BackInfoDirData*> m_dirIndex;
  std::unordered_map<std::string, std::unordered_set<long long>> m_listed;
};

}  // namespace TBackup
