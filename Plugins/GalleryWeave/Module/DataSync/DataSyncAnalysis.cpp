// The local item analysis: pictures added on the computer become uploads, pending trash,
// removal, restore and move choices become task pairs of AlbumLocal, and local items deleted for
// good go at once; with the file check and the removal of one item's files.
#include <set>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSyncPaging.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/CommonTool.h"
#include "base/IO/File.h"
#include "base/IO/PathElement.h"
#include "base/LogHeader.h"

namespace AlbumSpace {

namespace DataSyncAnalysisDetail {

using DataSyncPaging::kPageLength;

struct TaskPair {
  int schedule;
  int updated;
};
constexpr TaskPair kUploadPair{kScheduleUpload, kUpdatedNone};

struct Rule {
  const char* where;
  TaskPair pair;
  bool fullResyncSkips;
};
// In this order: each rule's statements run before the next one reads, so the last match wins.
const Rule kRules[] = {
    {"(metaId!=original_data) and (status!=user_status) and user_status=4",
     {kScheduleTrashOrRemove, kUpdatedTrash},
     false},
    {"(metaId!=original_data) and user_status=5", {kScheduleTrashOrRemove, kUpdatedRemove}, true},
    {"(metaId!=original_data) and status=2 and user_action=2", {kScheduleRestoreOrMove, kUpdatedMove}, false},
    {"(metaId!=original_data) and (status=3 or status=4) and user_status=2",
     {kScheduleRestoreOrMove, kUpdatedRestore},
     false},
};
constexpr int kRuleDelete = 1;
// A local item that is still waiting for its upload (restore or move to the trash chosen here).
const char* const kNewPictureStill = "metaId=original_data and (user_status=2 or user_status=4)";

// The pair is written only if the item still matches its rule when the statement runs: a task
// that finished after the page was read has cleared its mark, and must not be armed again.
std::string UpdatePairSql(const TaskPair& pair, long long frontId, const std::string& stillWhere) {
  const std::string id = std::to_string(frontId);
  return "UPDATE AlbumLocal SET schedule_task=" + std::to_string(pair.schedule) +
         ", updated_task=" + std::to_string(pair.updated) + ", original_task=0, renew_times=0 where front_id=" + id +
         " and exists (select 1 from AlbumFront where _id=" + id + " and (" + stillWhere + "));";
}

std::string InsertPairSql(SyncDb& db, const TaskPair& pair, long long frontId) {
  stAlbumLocalData row;
  row.front_id = frontId;
  row.schedule_task = pair.schedule;
  row.updated_task = pair.updated;
  row.original_task = kOriginalNone;
  row.renew_times = 0;
  return db.GetInsertLocalSql(row);
}

bool IsLocalItem(const stAlbumFrontData& item) { return item.metaId == item.original_data; }

// An item's file under its album folder; false, with an Error record, for a stored path that
// would lead out of it.
bool ItemPath(const stAlbumFrontData& item, const std::string& stored, const char* what, std::string& path) {
  if (SystemTool::IO::JoinInsideFolder(item.save_dir, stored, path)) return true;
  OLOG_ERROR("%s outside the album folder [%s]", what, stored);
  return false;
}

}  // namespace DataSyncAnalysisDetail

bool DataSync::NewPictureAnalysis() {
  using namespace DataSyncAnalysisDetail;
  if (!syncDb) return false;
  std::vector<std::string> statements;
  for (int page = 1;; ++page) {
    std::vector<stAlbumFrontData> items;
    syncDb->QueryFront("metaId=original_data", items, page, kPageLength, std::string());
    if (items.empty()) break;
    OLOG_INFO("Page[%d] NewPictureAnalysis queryCount[%d]", page, static_cast<int>(items.size()));
    for (stAlbumFrontData& item : items) {
      if (item.user_status == kUserStatusRestore || item.user_status == kUserStatusMoveToTrash) {
        std::vector<stAlbumLocalData> locals;
        syncDb->QueryLocal("front_id=" + std::to_string(item._id), locals, 1, kPageLength);
        statements.push_back(locals.empty() ? InsertPairSql(*syncDb, kUploadPair, item._id)
                                            : UpdatePairSql(kUploadPair, item._id, kNewPictureStill));
      } else if (item.user_status == kUserStatusDeleteForGood) {
        DeleteOneData(item, true);
      }
    }
  }
  if (!statements.empty()) {
    OLOG_INFO(" NewPictureAnalysis find[%d]", static_cast<int>(statements.size()));
    syncDb->ExecBatchQuery(statements);
  }
  return true;
}

bool DataSync::ExistPictureAnalysis(bool fullItems) {
  using namespace DataSyncAnalysisDetail;
  for (int rule = 0; rule < static_cast<int>(sizeof(kRules) / sizeof(kRules[0])); ++rule) {
    if (fullItems && kRules[rule].fullResyncSkips) continue;
    PictureAnalysisHandle(rule, kRules[rule].where);
  }
  return true;
}

void DataSync::PictureAnalysisHandle(int rule, const std::string& where) {
  using namespace DataSyncAnalysisDetail;
  if (!syncDb || rule < 0 || rule >= static_cast<int>(sizeof(kRules) / sizeof(kRules[0]))) return;
  const TaskPair pair = kRules[rule].pair;
  std::vector<std::string> statements;
  // A page read again after a deletion brings rows already handled; each is taken once, and a row
  // that would not go does not hold the page.
  std::set<long long> handled;
  for (int page = 1;;) {
    std::vector<stAlbumFrontData> items;
    syncDb->QueryFront(where, items, page, kPageLength, std::string());
    if (items.empty()) break;
    OLOG_INFO("Page[%d] PictureAnalysisHandle[%d] queryCount[%d]", page, rule, static_cast<int>(items.size()));
    bool dirty = false;
    for (stAlbumFrontData& item : items) {
      if (!handled.insert(item._id).second) continue;
      std::vector<stAlbumLocalData> locals;
      syncDb->QueryLocal("front_id=" + std::to_string(item._id), locals, 1, kPageLength);
      if (rule == kRuleDelete && IsLocalItem(item)) {
        DeleteOneData(item, true);
        dirty = true;
        continue;
      }
      // An upload still pending keeps its pair.
      if (!locals.empty() && locals.front().schedule_task == kScheduleUpload) continue;
      statements.push_back(locals.empty() ? InsertPairSql(*syncDb, pair, item._id)
                                          : UpdatePairSql(pair, item._id, where));
    }
    // Deleted rows move the next ones up into this page; statements change nothing until they run.
    if (!dirty) ++page;
  }
  if (!statements.empty()) {
    OLOG_INFO(" PictureAnalysisHandle[%d] find[%d]", rule, static_cast<int>(statements.size()));
    syncDb->ExecBatchQuery(statements);
  }
}

bool DataSync::IsLocalFileOk(const stAlbumFrontData& item, const std::string& expectedMd5) {
  using namespace DataSyncAnalysisDetail;
  std::string original;
  std::string thumb;
  if (!ItemPath(item, item.original_data, "original_path", original) ||
      !ItemPath(item, item.thumb_data, "thumb_path", thumb))
    return false;
  if (!SystemTool::IO::File::IsExisted(original)) {
    OLOG_INFO("original_path no exist[%s]", original);
    return false;
  }
  if (!SystemTool::IO::File::IsExisted(thumb)) {
    OLOG_INFO("thumb_path no exist[%s]", thumb);
    return false;
  }
  std::string digest;
  {
    std::lock_guard<std::mutex> guard(clientMutex);
    if (albumHttpReq) digest = albumHttpReq->GetFileMd5(original);
  }
  // Hex digits in either case are the same digest.
  std::string expected = expectedMd5;
  SystemTool::CommonTool::MakeLower(digest);
  SystemTool::CommonTool::MakeLower(expected);
  return !digest.empty() && digest == expected;
}

bool DataSync::UserActionAnalysis(bool fullItems) {
  NewPictureAnalysis();
  ExistPictureAnalysis(fullItems);
  return true;
}

bool DataSync::CheckFrontUserStatus(long long, const std::string&, const std::string&) {
  using namespace DataSyncAnalysisDetail;
  if (!syncDb) return false;
  syncDb->UpdateTableFromSql(
      "UPDATE AlbumFront SET user_status=5 where ((status=3 or status=4) and (user_status!=5) and "
      "(user_status!=2)) or user_status=4;");
  PictureAnalysisHandle(kRuleDelete, "user_status=5");
  return true;
}

bool DataSync::DeleteOneData(stAlbumFrontData& item, bool withRows) {
  using namespace DataSyncAnalysisDetail;
  std::string metaId = item.metaId;
  if (withRows && syncDb) {
    syncDb->DeleteFront(metaId);
    syncDb->DeleteLocal(item._id);
  }
  for (const std::string* stored : {&item.original_data, &item.thumb_data}) {
    std::string path;
    if (stored->empty() || !ItemPath(item, *stored, "delete", path)) continue;
    if (!SystemTool::IO::File::IsExisted(path)) continue;
    SystemTool::IO::File::Delete(path);
    if (withRows) OLOG_INFO("[CompletelyDelete] delete [%s]", path);
  }
  return true;
}

}  // namespace AlbumSpace
