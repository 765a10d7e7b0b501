/*
 * Merges the phone's album pages into one record. Each page's albums are read against a shared
 * item list and index, so an item that two albums list is kept once while both albums keep its id.
 * Ids seen before under the same group_id are then dropped, and the rest joins that album's record
 * or starts a new one. Init comes before the first page, because without a pool the albums are
 * recorded with no ids.
 */
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackInfoData.h"

#include <algorithm>

#include <json/json.h>

#include "base/LogHeader.h"

namespace TBackup {

BackInfoData::BackInfoData() = default;

BackInfoData::~BackInfoData() { Clear(); }

void BackInfoData::Clear() {
  dirList.clear();
  m_dirIndex.clear();
  m_listed.clear();
  // Items exist only when a pool lent them.
  if (m_pool)
    for (BackInfoItemData* item : itemList) m_pool->release(item);
  itemList.clear();
  m_itemIndex.clear();
}

void BackInfoData::Init(BackInfoItemPool* pool) {
  Clear();
  m_pool = pool;
  isEnd = false;
  totalCount = 0;
  newListings = 0;
  deviceName.clear();
}

bool BackInfoData::Formatting(Json::Value& page) {
  newListings = 0;
  if (!page.isObject()) {
    isEnd = true;
    OLOG_ERROR("json does not contain isEnd");
    return false;
  }
  const Json::Value& total = page["totalCount"];
  if (total.isInt()) {
    totalCount = total.asInt();
    OLOG_DEBUG("current total count from phone:%d", totalCount);
  }
  if (page["device_name"].isString()) deviceName = page["device_name"].asString();
  if (!page["isEnd"].isBool()) {
    isEnd = true;
    OLOG_ERROR("json does not contain isEnd");
    return false;
  }
  isEnd = page["isEnd"].asBool();
  // The isMember test has to come before page["data"], as jsoncpp's non-const operator[] adds a
  // missing key as null. A page with no data ends the listing yet counts as read.
  if (!page.isMember("data")) {
    OLOG_WARN("No data array");
    isEnd = true;
    return true;
  }
  Json::Value& data = page["data"];
  if (!data.isArray()) {
    OLOG_WARN("This data is not an array");
    return true;
  }
  for (Json::Value& element : data) {
    auto album = std::make_unique<BackInfoDirData>();
    album->Init(m_pool);
    album->Formatting(element, itemList, m_itemIndex);
    // An album that shifts while it is listed shows an id on two pages; it is backed up once.
    auto& listed = m_listed[album->group_id];
    auto& pageIds = album->phone_file_list;
    const std::size_t listedIds = pageIds.size();
    // With 5 and 6 listed on page one and 6 and 7 on page two, 6 is dropped here, 7 stays and
    // newListings becomes 1.
    pageIds.erase(std::remove_if(pageIds.begin(), pageIds.end(),
                                 [&listed](long long id) { return !listed.insert(id).second; }),
                  pageIds.end());
    if (pageIds.size() != listedIds)
      OLOG_INFO("album %1% listed %2% ids again", album->group_id, listedIds - pageIds.size());
    newListings += static_cast<int>(pageIds.size());
    auto found = m_dirIndex.find(album->group_id);
    if (found != m_dirIndex.end()) {
      auto& ids = found->second->phone_file_list;
      ids.insert(ids.end(), album->phone_file_list.begin(), album->phone_file_list.end());
      continue;
    }
    // The raw pointer stays valid after the move: the record lives on the heap, and a growing
    // dirList moves the unique_ptr alone.
    m_dirIndex.emplace(album->group_id, album.get());
    dirList.push_back(std::move(album));
  }
  return true;
}

}  // namespace TBackup
