// The cloud's item changes: the paged download of the change feed, each item read into its two
// records and handed to the full or the incremental rule, the page notices, the checkpoints and
// the end of the run with the stored version.
#include <json/json.h>

#include <cctype>
#include <climits>
#include <memory>
#include <set>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSyncPaging.h"
#include "Plugins/GalleryWeave/Module/DataSync/QueueItem.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/IO/JsonDocument.h"
#include "base/IO/JsonMember.h"
#include "base/LogHeader.h"
#include "base/Sync/ReplyEnvelope.h"

namespace AlbumSpace {

namespace DataSyncItemsDetail {

// Brings the cloud's item changes into the local store. GetCloudMetaData asks for one page after
// another, starting at the local version. ReadItem turns an element into a front and a local
// record, which go to the full rule (mode 0) or the incremental one. The version in memory moves
// on at a page's tail, while the stored one is written after the last flush, so a broken run can
// start again from what was committed. metaListingComplete tells the caller whether the feed was
// read to its end, which the comparison with local items depends on.
constexpr int kPageLength = 100;
// Waiting statements (and listed ids) that make a page tail write them.
constexpr std::size_t kCheckpointSize = 2000;
// Statuses the full rule skips.
constexpr int kSkippedStatuses[] = {kItemStatusRemoved, kItemStatusRemovedToo, kItemStatusSkipped,
                                    kItemStatusSkippedToo};
// An item whose clientPathMode has this value also hands its album to AddClassifyList.
constexpr int kClassifyMode = 1;
// The values progressState moves through here: a merged item lifts it from None to Due, and the
// exchange from Due to Sent lets a single notice out. While it stays at Sent, later items and
// pages send none.
constexpr int kNoticeNone = 0;
constexpr int kNoticeDue = 1;
constexpr int kNoticeSent = 2;
constexpr int kStartProcess = 1;
constexpr int kUsageNothingMerged = 1;
constexpr int kRecountTaskId = -1;

// Asked by the page loop, which drops such items, and again by FirstMetaSyncHandle, which refuses
// them.
bool SkippedByFullRule(int status) {
  for (int s : kSkippedStatuses)
    if (s == status) return true;
  return false;
}

// The integer a text begins with: an optional sign, then decimal digits; none reads as 0, and a
// value past the 32-bit range stops at its bound.
int LeadingInt(const std::string& text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  // The cast matters because isdigit is undefined for negative char values, which bytes outside
  // ASCII can have.
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    value = value * 10 + (text[at] - '0');
    // Stops before long long can overflow. The limit is INT_MAX + 1 so that "-2147483648" still
    // reads exactly as INT_MIN, while the same digits without a sign end at INT_MAX.
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string Compact(const Json::Value& value) { return SystemTool::IO::JsonDocument(value).ToJson(); }

}  // namespace DataSyncItemsDetail

namespace {

// One element of metaList into the item's two records; clientPath comes back for the album.
void ReadItem(const Json::Value& e, const std::string& albumDir, stAlbumFrontData& front,
              stAlbumLocalData& local, std::string& clientPath) {
  using namespace SystemTool::JsonMember;
  using DataSyncItemsDetail::Compact;
  clientPath = GetString(e, "clientPath");
  front.fileName = GetString(e, "fileName");
  front.clientPathAlias = GetString(e, "clientPathAlias");
  front.mediaFormat = GetString(e, "mediaFormat");
  front.mediaType = GetInt(e, "mediaType");
  front.duration = GetInt64(e, "duration");
  front.width = GetInt(e, "width");
  front.height = GetInt(e, "height");
  front.dimension = GetString(e, "dimension");
  front.clientCreateTime = GetInt64(e, "clientCreateTime");
  local.clientCreateTime = front.clientCreateTime;
  front.status = GetInt(e, "status");
  front.user_status = front.status;
  front.metaId = GetString(e, "metaId");
  front.version = GetInt64(e, "version");
  front.groupId = GetString(e, "groupId");
  front.indexInGroup = GetInt(e, "indexInGroup");
  front.groupType = GetInt(e, "groupType");
  front.orientation = GetInt(e, "orientation");
  local.is_live_photo = GetInt(e, "isLivePhoto");
  local.live_photo = GetString(e, "livePhotoHash");
  front.clientBucketId = GetInt64(e, "clientBucketId");
  local.bucket_id = std::to_string(front.clientBucketId);
  front.longitude = GetDouble(e, "longitude");
  front.latitude = GetDouble(e, "latitude");
  front.geoHash = GetString(e, "geoHash");
  local.camera_refocus = GetInt(e, "cameraRefocus");
  local.data_url = GetString(e, "domainUrl");
  front.folderId = GetString(e, "folderId");
  front.clientPathMode = GetInt(e, "clientPathMode");
  // The source arrives as text: "12" and "12abc" both give 12, and a text without leading digits
  // gives 0.
  front.clientSource = DataSyncItemsDetail::LeadingInt(GetString(e, "clientSource"));
  front.createTime = GetInt64(e, "createTime");
  front.modifiedTime = GetInt64(e, "modifiedTime");
  local.damaged = GetBool(e, "damaged") ? 1 : 0;
  // Set first, so an element without a storage part has a size of 0.
  front.totalSize = 0;
  if (Has(e, "storage")) {
    const Json::Value& storage = Member(e, "storage");
    front.totalSize = GetInt64(storage, "totalSize");
    front.md5 = GetString(storage, "singleFilePartCheckSum");
    local.md5 = front.md5;
    local.md5_version = GetString(storage, "checkSumVersion");
  }
  // Kept as compact JSON text rather than as separate fields.
  if (Has(e, "extAttrMap")) front.extAttrMap = Compact(Member(e, "extAttrMap"));
  // A clientPath of "/a/b" and a fileName of "c.jpg" give "/a/b/c.jpg".
  front.original_data = clientPath + "/" + front.fileName;
  front.save_dir = albumDir;
  front.label_type = 0;
  front.label_name.clear();
  front.user_action = kUserActionNone;
  // The whole element is kept as text too, including members not read above.
  local.pre_download_result = Compact(e);
  local.data2.clear();
  local.data4.clear();
}

}  // namespace

// True means at least one item was merged and written, or that a stop was asked for. False covers
// failures but also a feed that brought nothing to merge, so a caller tells them apart by replyOk,
// which turns false for an unreadable page, and by passResultCode.
bool DataSync::GetCloudMetaData(int mode, bool& replyOk) {
  using namespace DataSyncItemsDetail;
  using SystemTool::ReplyEnvelope;
  // Lowered before anything can return, so an early exit leaves the listing marked incomplete and
  // the caller skips its comparison.
  metaListingComplete = false;
  const bool full = mode == 0;
  if (full) OLOG_INFO("eFirstSync start");
  if (!albumHttpReq) return false;
  const std::string dir = AlbumDir();
  long long requestVersion = MetaLocalVersion();
  long long total = 0;
  bool merged = false;
  bool itemAdded = false;
  bool complete = false;
  // A sign-out or a lost temporary id leaves the listing short of what the sweep needs.
  bool listingShort = false;
  flushFailed = false;
  std::vector<stAlbumTempMetaData> listed;
  // An id the feed lists twice (changed again between pages) goes into AlbumTempMeta once.
  std::set<std::string> listedIds;
  AlbumProtocol& protocol = AlbumProtocol::getInstance();

  // A run that cannot go on: the waiting writes stay for the next flush, nothing is stored.
  auto fail = [this](int code) {
    passResultCode.exchange(code);
    return false;
  };
  // The batches did not commit: what they held comes again from the stored version.
  auto flushLost = [&]() {
    // The memory version may already be past pages whose writes are gone, so it is pulled back to
    // the stored one. Without a store, a row or a positive version it becomes 0, which makes the
    // next pass a full one.
    std::vector<stAlbumConfigData> rows;
    long long stored = 0;
    if (syncDb && syncDb->QueryConfig(rows) && !rows.empty() && rows.front().MetaLocalVersion > 0)
      stored = rows.front().MetaLocalVersion;
    OLOG_ERROR("item writes lost, the feed is read again from [%lld]", stored);
    {
      std::lock_guard<std::mutex> guard(stateMutex);
      metaLocalVersion = stored;
    }
    return fail(kCodeMetaFailed);
  };

  for (;;) {
    // A stop or pause is noticed between pages. The return skips the final flush and the version
    // row, and metaListingComplete is still false.
    const SyncStatusEnum state = syncState.load();
    if (state == DATA_SYNC_STOPPED || state == DATA_SYNC_PAUSING) {
      OLOG_INFO("user stop");
      return true;
    }
    std::string reply;
    bool sent = false;
    {
      // The lock covers the request but not the work on its page. Other users of the client wait
      // while the request is under way.
      std::lock_guard<std::mutex> guard(clientMutex);
      sent = albumHttpReq->ChangesReq(requestVersion, kPageLength, true, reply, false);
    }
    Json::Value root;
    ReplyEnvelope::Result read;
    if (!DataSyncPaging::ReadPage(sent, reply, root, read)) {
      replyOk = false;
      return fail(kCodeMetaFailed);
    }
    const int code = static_cast<int>(read.code);
    {
      std::lock_guard<std::mutex> guard(clientMutex);
      // Recorded before the fault check, so the code of a refusal reaches the client as well.
      albumHttpReq->SetServerCode(code);
    }
    if (read.fault == ReplyEnvelope::Fault::Refused) {
      OLOG_ERROR("code:%d", code);
      return fail(kCodeMetaFailed);
    }
    if (!SystemTool::JsonMember::Has(root, "data")) {
      OLOG_ERROR("data is empty %s", ReplyEnvelope::ForLog(reply));
      // Leaves the loop without setting complete: items merged from earlier pages are still
      // written below, but the listing does not count as whole.
      break;
    }
    const Json::Value& data = SystemTool::JsonMember::Member(root, "data");
    const bool hasMore = SystemTool::JsonMember::GetBool(data, "hasMore");
    const long long preVersion = SystemTool::JsonMember::GetInt64(data, "preVersion");
    const Json::Value& list = SystemTool::JsonMember::Member(data, "metaList");
    if (!list.isArray()) break;
    // An empty page is a regular end of the feed, unlike a missing or malformed list.
    if (list.empty()) {
      complete = true;
      break;
    }
    const int n = static_cast<int>(list.size());
    total += n;
    OLOG_INFO("changes ReqVersion[%lld] PreVersion[%lld] TotalCount[%lld] size[%d]", requestVersion, preVersion,
              total, n);
    // A table that cannot be read counts as holding rows: every item is then looked up.
    bool countFailed = false;
    const bool tableHasRows = syncDb && (syncDb->HasFrontRows(&countFailed) || countFailed);
    // A flush within the page has written rows the count did not see.
    const unsigned long long pageFlushes = flushSerial;

    for (const Json::Value& element : list) {
      stAlbumFrontData front;
      stAlbumLocalData local;
      std::string clientPath;
      ReadItem(element, dir, front, local, clientPath);
      if (CurUserIsTourist()) {
        OLOG_ERROR(" userLogout clean data");
        // The break ends this page's items, not the paging loop, and the page tail still runs. The
        // mark lasts for the whole run, so no later page can make the listing count as complete.
        listingShort = true;
        break;
      }
      int result = 0;
      bool itemChanged = false;
      if (!full) {
        result = IncMetaSyncHandle(front, local, itemAdded, itemChanged);
      } else if (SkippedByFullRule(front.status)) {
        // A dropped item counts as merged with 0; -2 makes the check below pass over it.
        result = DropRemovedItem(front) ? 0 : -2;
      } else {
        // The set guards the id list alone. An item that comes a second time is still merged
        // again, so its later state is applied.
        if (listedIds.insert(front.metaId).second) {
          stAlbumTempMetaData id;
          id.metaId = front.metaId;
          listed.push_back(id);
        }
        // With an empty table at the page's start, items go without a lookup until a flush changes
        // flushSerial; from then on the page's remaining items are looked up.
        result = FirstMetaSyncHandle(front, local, tableHasRows || flushSerial != pageFlushes);
      }
      // Stands before the result check, so the album is noted even when the item itself was
      // skipped. Items with an empty alias or one of the three default album names are left out.
      if (!front.clientPathAlias.empty() && front.clientPathAlias != defaultAlbumNames[0] &&
          front.clientPathAlias != defaultAlbumNames[1] && front.clientPathAlias != defaultAlbumNames[2] &&
          front.clientPathMode == kClassifyMode) {
        stAlbumFolderData folder;
        folder.folderName = front.clientPathAlias;
        folder.clientPath = clientPath;
        folder.clientPathMode = kClassifyMode;
        folder.clientBucketId = front.clientBucketId;
        AddClassifyList(folder);
      }
      if (result != 0) continue;
      merged = true;
      if (!syncCorrespond) continue;
      // In a full run a merged item is enough to make the notice due; in an incremental run it
      // must also have changed something.
      if ((full || itemChanged) && syncCorrespond->progressState.load() == kNoticeNone)
        syncCorrespond->progressState.exchange(kNoticeDue);
      // A failed compare_exchange overwrites its expected value, so this must be set afresh for
      // every item.
      int due = kNoticeDue;
      if (syncCorrespond->progressState.compare_exchange_strong(due, kNoticeSent)) {
        stSyncProcessNotify notify;
        notify.NeedNotify = true;
        notify.process = kStartProcess;
        notify.NotifyType = 0;
        protocol.SyncProcessNotify(notify, controller, CurUserIsTourist());
      }
    }

    // Page tail.
    if (full && listed.size() >= kCheckpointSize) {
      // Full pages of 100 new ids reach the limit of 2000 after 20 pages. A failed insert is not
      // tried again: the list is cleared either way, and listingShort keeps the gap from being
      // taken for removed items.
      if (!syncDb || !syncDb->InsertTempMetaItem(listed)) listingShort = true;
      listed.clear();
    }
    if (batchSqlList.size() >= kCheckpointSize) UpdateBatchSql();
    // Checked before the version moves, so memory does not advance past writes that were lost.
    if (flushFailed) return flushLost();
    // A version that does not move on would ask for this page again without end.
    const bool stuck = hasMore && preVersion <= requestVersion;
    // The stuck test above needs the old value: 500 asked and 500 answered with hasMore set is
    // stuck, but after this assignment the two would be equal on every page.
    requestVersion = preVersion;
    // 0 is not taken over, because StartSyncData reads a version of 0 as a call for a full run.
    if (preVersion > 0) {
      std::lock_guard<std::mutex> guard(stateMutex);
      metaLocalVersion = preVersion;
    }
    protocol.PackSendDeleteTask(controller);
    protocol.PackSendNewTask(controller, false);
    // Acted on after the tail, so the tasks gathered from this page are still sent.
    if (stuck) {
      OLOG_ERROR("hasMore without a newer version [%lld]", preVersion);
      return fail(kCodeMetaFailed);
    }
    if (!hasMore) {
      complete = true;
      break;
    }
  }

  if (!merged) {
    // An earlier step's failure stays the pass's result.
    int normal = passResultCode.load();
    // The exchange takes effect only if the code is still the one just read, so a failure set in
    // between by another thread is not overwritten.
    if (normal >= kCodeNormal && normal <= kCodeNormalLast) passResultCode.compare_exchange_strong(normal, kCodeNormal);
    protocol.ReportAlbumSync(controller, kUsageNothingMerged);
    if (full) OLOG_INFO("eFirstSync end");
    metaListingComplete = complete && !listingShort;
    return false;
  }
  // The rest of the batch has to be committed before the version row below. Stored the other way
  // round, a lost batch would leave a version past items that never arrived.
  UpdateBatchSql();
  if (flushFailed) return flushLost();
  OLOG_INFO("changes total SyncMetaCount[%lld]", total);
  // Writes the ids left since the last checkpoint, usually fewer than 2000.
  if (!listed.empty() && (!syncDb || !syncDb->InsertTempMetaItem(listed))) listingShort = true;
  stAlbumConfigData row;
  row.MetaLocalVersion = MetaLocalVersion();
  WriteDbConfig(row, false);
  // New items from an incremental run queue a recount; a full run does not.
  if (!full && itemAdded && syncCorrespond) {
    auto task = std::make_unique<stQueueItem>();
    task->taskId = kRecountTaskId;
    task->taskType = kTaskRecount;
    // release() gives up ownership, so the task must not be touched here afterwards.
    syncCorrespond->PushHighQueue(task.release());
  }
  if (full) OLOG_INFO("eFirstSync end");
  // Set last, once the final id insert has had its chance to mark the listing short.
  metaListingComplete = complete && !listingShort;
  return true;
}

// The caller has already sorted out the skipped statuses; the check here holds for other callers.
// Any other status is handed on and reported as 0, so the caller counts it as merged.
int DataSync::FirstMetaSyncHandle(stAlbumFrontData& front, stAlbumLocalData& local, bool tableHasRows) {
  if (DataSyncItemsDetail::SkippedByFullRule(front.status)) return -2;
  FirstMetaSyncEqualHandle(front, local, tableHasRows);
  return 0;
}

}  // namespace AlbumSpace
