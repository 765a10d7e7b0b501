#include "Plugins/MemoWeave/ToDo/Business/ToDoBusinessClient.h"

#include <json/json.h>

#include <unordered_set>

#include "Plugins/MemoWeave/Common/Foundation/CloudText.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/SFormat.h"
#include "base/Sync/ReplyEnvelope.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

const char* const kSyncChunkPath = "/tbusiness/sync/getSyncChunk";
const char* const kCombineSyncPath = "/tbusiness/sync/combineSync";
const char* const kToDos = "toDos";
const char* const kRemove = "remove";
const char* const kDelete = "delete";
const char* const kType = "type";

// The upload form of a record. The caller passes deleted because a create is sent as live whatever
// the record says. Local fields such as id, dirty and localDataStatus stay out.
Json::Value Item(const ToDo& r, std::int32_t deleted) {
  Json::Value item(Json::objectValue);
  item["guid"] = r.guid;
  item["createTime"] = static_cast<Json::Int64>(r.createTime);
  item["updateTime"] = static_cast<Json::Int64>(r.updateTime);
  item["deleted"] = deleted;
  item["content"] = r.content;
  item["bgColor"] = r.bgColor;
  item["type"] = r.type;
  item["sort"] = r.sort;
  item["reminderTime"] = static_cast<Json::Int64>(r.reminderTime);
  item["symbolInfo"] = r.symbolInfo;
  item["noticeType"] = r.noticeType;
  return item;
}

}  // namespace

class ToDoBusinessClientPrivate {
 public:
  void UpdateDN(const std::string& host) {
    if (host == hostText) return;
    // The paths start with a slash, so the host is expected without one at its end.
    hostText = host;
    syncChunkUrl = hostText + kSyncChunkPath;
    combineSyncUrl = hostText + kCombineSyncPath;
  }

  // The guids of the list a pull is filling, so that each page costs its own items only. It
  // follows one list from page to page; any other list, or one changed in between, is indexed
  // anew.
  std::unordered_set<std::string>& GuidsOf(const ToDoList& list) {
    // The address alone would not do, since a new list can sit where an old one was; length and
    // last record are compared too. The weak pointer does not keep that record alive, and once it
    // has expired it no longer matches a real record.
    const bool same = pullList == &list && pullSize == list.size() &&
                      (list.empty() ? pullLast.expired() : pullLast.lock() == list.back());
    if (!same) {
      pullGuids.clear();
      for (const auto& r : list)
        if (r) pullGuids.insert(r->guid);
    }
    return pullGuids;
  }
  // Must run after the page's records are appended; otherwise the next page finds a different
  // length or last record and indexes the whole list again.
  void Follow(const ToDoList& list) {
    pullList = &list;
    pullSize = list.size();
    pullLast = list.empty() ? std::weak_ptr<ToDo>() : list.back();
  }
  void Forget() {
    pullList = nullptr;
    pullSize = 0;
    pullLast.reset();
    // Swapping with a temporary gives the memory back, which clear() need not do.
    std::unordered_set<std::string>().swap(pullGuids);
  }

  std::string hostText;
  std::string syncChunkUrl;
  std::string combineSyncUrl;
  const ToDoList* pullList = nullptr;
  std::size_t pullSize = 0;
  std::weak_ptr<ToDo> pullLast;
  std::unordered_set<std::string> pullGuids;
};

ToDoBusinessClient::ToDoBusinessClient() : d(std::make_unique<ToDoBusinessClientPrivate>()) {
  // The host is read once, here; this object keeps its addresses even if the domain name changes
  // later.
  d->UpdateDN(NoteControlInfo::GetInstance()->GetDomainName());
}

ToDoBusinessClient::~ToDoBusinessClient() = default;

bool ToDoBusinessClient::SyncGetSyncChunk(std::int32_t type, std::int64_t afterUsn, std::int32_t maxEntries,
                                          std::int64_t& updateCount, std::int64_t& chunkHighUsn, ToDoList& list) {
  return OLMAR_GUARD(false, [&] {
    const std::string body =
        SFormat("{{ \"type\": {0}, \"afterUsn\": {1}, \"maxEntries\": {2} }", type, afterUsn, maxEntries);
    std::int32_t code = SystemTool::ReplyEnvelope::kCodeOk;
    std::string msg;
    Json::Value data;
    // Post fails on any "code" other than 0: a refusal is never read as a page.
    if (!Post(d->syncChunkUrl, body, code, msg, data) || !data.isObject()) {
      OLOG_ERROR("The request failed");
      return false;
    }
    // Read into a local first, so updateCount changes only when the reply really has the number.
    // It may already be new when the read of chunkHighUsn fails.
    std::int64_t count = 0;
    if (!Tool::GetInt64Json(&data, "updateCount", count)) return false;
    updateCount = count;
    std::int64_t high = 0;
    if (!Tool::GetInt64Json(&data, "chunkHighUsn", high)) return false;
    chunkHighUsn = high;

    // Refused to-dos leave the page; its high mark still passes them.
    CloudText::CleanChunk(data, kToDos);
    bool sawLive = false;
    bool sawRemoved = false;
    std::unordered_set<std::string>& held = d->GuidsOf(list);
    GetSyncChunkFormat(data, kKindLive, list, sawLive, held);
    if (data.isMember(kRemove) && !data[kRemove].isNull())
      GetSyncChunkFormat(data[kRemove], kKindRemove, list, sawRemoved, held);
    if (data.isMember(kDelete) && !data[kDelete].isNull())
      GetSyncChunkFormat(data[kDelete], kKindDelete, list, sawRemoved, held);
    d->Follow(list);
    // Only a page without any item ends the paging; a page of removals alone goes on from its
    // own high mark.
    if (!sawLive && !sawRemoved) {
      chunkHighUsn = updateCount;
    } else if (chunkHighUsn <= afterUsn) {
      OLOG_ERROR("chunkHighUsn %lld does not pass afterUsn %lld", static_cast<long long>(chunkHighUsn),
                 static_cast<long long>(afterUsn));
      return false;
    }
    // The last page of the pull: its index is not needed any more.
    if (chunkHighUsn >= updateCount) d->Forget();
    return true;
  });
}

// Builds the index from the whole list on each call, which suits single use; paging goes through
// the overload that is given the index.
void ToDoBusinessClient::GetSyncChunkFormat(const Json::Value& object, std::int32_t kind, ToDoList& list,
                                            bool& sawItems) {
  std::unordered_set<std::string> held;
  for (const auto& r : list)
    if (r) held.insert(r->guid);
  GetSyncChunkFormat(object, kind, list, sawItems, held);
}

void ToDoBusinessClient::GetSyncChunkFormat(const Json::Value& object, std::int32_t kind, ToDoList& list,
                                            bool& sawItems, std::unordered_set<std::string>& held) {
  if (!object.isObject() || !object.isMember(kToDos) || !object[kToDos].isArray()) return;
  const Json::Value& items = object[kToDos];
  // Set for duplicates too, and never reset here, so the remove and delete lists can share one
  // flag.
  if (items.size() > 0) sawItems = true;
  for (const Json::Value& item : items) {
    auto record = std::make_shared<ToDo>();
    FormattingJsonToDo(item, kind, *record);
    // The first record of a guid wins: earlier pages, then "toDos", "remove" and "delete".
    if (held.insert(record->guid).second) list.push_back(record);
  }
}

void ToDoBusinessClient::FormattingJsonToDo(const Json::Value& item, std::int32_t kind, ToDo& r) {
  Tool::GetStringJson(&item, "guid", r.guid);
  Tool::GetInt64Json(&item, "updateSequenceNum", r.updateSequenceNum);
  Tool::GetInt64Json(&item, "createTime", r.createTime);
  Tool::GetInt64Json(&item, "updateTime", r.updateTime);
  Tool::GetStringJson(&item, "content", r.content);
  Tool::GetStringJson(&item, "bgColor", r.bgColor);
  Tool::GetIntJson(&item, "type", r.type);
  Tool::GetDoubleJson(&item, "sort", r.sort);
  Tool::GetInt64Json(&item, "reminderTime", r.reminderTime);
  Tool::GetIntJson(&item, "symbolInfo", r.symbolInfo);
  Tool::GetIntJson(&item, "noticeType", r.noticeType);
  r.deleted = kind;
}

bool ToDoBusinessClient::SyncCombineSync(std::int64_t& lastUpdateCount, const ToDoList& packet, std::int32_t& code,
                                         std::string& response) {
  // Set before anything is built or sent, so the caller does not mistake an old code for this
  // call's result.
  code = kCodeUnusable;
  return OLMAR_GUARD(false, [&] {
    Json::Value root(Json::objectValue);
    for (const auto& r : packet) {
      if (!r) continue;
      switch (r->localDataStatus) {
        case ToDo::kStatusCreate:
          root[kGroupCreate][kToDos].append(Item(*r, ToDo::kDeletedLive));
          break;
        case ToDo::kStatusUpdate:
          root[kGroupUpdate][kToDos].append(Item(*r, r->deleted));
          break;
        case ToDo::kStatusRemove:
          // Removals need the guid only; both kinds share the delete group, under separate keys.
          root[kGroupDelete][kRemove][kToDos].append(r->guid);
          break;
        case ToDo::kStatusDelete:
          root[kGroupDelete][kDelete][kToDos].append(r->guid);
          break;
        // Clean and abnormal records are left out of the request and keep their status.
        default:
          break;
      }
    }
    root[kType] = static_cast<Json::Int>(ToDoSync);
    root[kLastUpdateCount] = static_cast<Json::Int64>(lastUpdateCount);
    for (const char* group : {kGroupCreate, kGroupUpdate, kGroupDelete}) {
      // Checked first because operator[] would create the group. Two creates and one removal give
      // a create and a delete group and no update group.
      if (!root.isMember(group)) continue;
      root[group][kType] = static_cast<Json::Int>(ToDoSync);
      root[group][kLastUpdateCount] = static_cast<Json::Int64>(lastUpdateCount);
    }
    const std::string body = SystemTool::IO::WriteJson(root);
    if (!Exec(d->combineSyncUrl, body, code, response)) {
      OLOG_ERROR("%s", requestFailure);
      return false;
    }
    Json::Value reply;
    if (!CheckUploadReply(response, reply, code)) return false;
    const Json::Value& data = reply["data"];
    // The old count is already in the body sent, so it can now be replaced by the server's.
    Tool::GetInt64Json(&data, "updateCount", lastUpdateCount);
    if (data.isMember(kToDos) && data[kToDos].isArray()) {
      for (const Json::Value& element : data[kToDos]) {
        std::string guid;
        std::int64_t usn = 0;
        if (!Tool::GetStringJson(&element, "guid", guid) || !Tool::GetInt64Json(&element, "updateSequenceNum", usn))
          continue;
        // Only records the server names are marked clean. If it confirms two of three, the third
        // keeps its status and the call still returns true, so callers must look at the records.
        for (const auto& r : packet) {
          if (r && r->guid == guid) {
            r->updateSequenceNum = usn;
            r->localDataStatus = ToDo::kStatusClean;
            break;
          }
        }
      }
    }
    code = SystemTool::ReplyEnvelope::kCodeOk;
    return true;
  });
}

}  // namespace SyncService
