// The cloud's album changes: the paged download, the full-resync and incremental merges into
// AlbumFolder, the albums the cloud no longer lists, and the items of a newly created album.
#include <json/json.h>

#include <cstdlib>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSyncPaging.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/IO/JsonMember.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"
#include "base/Sync/ReplyEnvelope.h"

namespace AlbumSpace {

namespace DataSyncFolderDetail {

using DataSyncPaging::kPageLength;
using DataSyncPaging::kLookupPage;

// The scheduler's progress-notice state.
constexpr int kNoticeNone = 0;
// These numbers match the constants in DataSyncEdits.cpp, and both files move the same
// progressState, so a change here has to be made there too.
constexpr int kNoticeDue = 1;
constexpr int kNoticeSent = 2;
constexpr int kStartProcess = 1;

// A decimal text's leading digits, an optional sign first; none reads as 0.
long long LeadingNumber(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

stAlbumFolderData FromReply(const Json::Value& e) {
  using namespace SystemTool::JsonMember;
  stAlbumFolderData d;
  d.folderId = GetString(e, "folderId");
  d.folderName = GetString(e, "folderName");
  d.clientPath = GetString(e, "clientPath");
  d.status = GetInt(e, "status");
  d.createTime = GetInt64(e, "createTime");
  d.modifiedTime = GetInt64(e, "modifiedTime");
  d.clientPathMode = GetInt(e, "clientPathMode");
  d.clientBucketId = GetInt64(e, "clientBucketId");
  d.version = LeadingNumber(GetString(e, "version"));
  d.clientBucketDisplayName = GetString(e, "clientBucketDisplayName");
  return d;
}

// An equal field leaves out as it was, so a freshly constructed out ends up holding just the
// differences.
template <typename T>
void CopyChanged(const T& local, const T& cloud, T& out) {
  if (cloud != local) out = cloud;
}

}  // namespace DataSyncFolderDetail

// Walks the change pages from the stored version on and merges their albums: mode 0 through
// FirstFolderSyncEqualHandle, other modes through IncFolderSyncHandle. True means at least one
// album was merged. replyOk is cleared on failure but not set to true here, so the caller has to
// set it beforehand.
bool DataSync::GetCloudFolderData(int mode, bool& replyOk) {
  using namespace DataSyncFolderDetail;
  using SystemTool::ReplyEnvelope;
  // Cleared first, so an early return cannot leave an earlier pass's answer standing.
  folderListingComplete = false;
  if (!albumHttpReq) return false;
  const bool full = mode == 0;
  long long requestVersion = FolderLocalVersion();
  long long total = 0;
  bool merged = false;
  bool complete = false;
  // A sign-out or a lost temporary id leaves the listing short of what the comparison needs.
  bool listingShort = false;

  for (;;) {
    // Read once per page: a stop takes effect between pages, and the listing then stays
    // incomplete.
    const SyncStatusEnum state = syncState.load();
    if (state == DATA_SYNC_STOPPED || state == DATA_SYNC_PAUSING) {
      OLOG_INFO("user stop");
      break;
    }
    std::string reply;
    bool sent = false;
    {
      // The lock spans the request itself, so other users of clientMutex wait for the reply;
      // parsing and merging run without it.
      std::lock_guard<std::mutex> guard(clientMutex);
      sent = albumHttpReq->FolderChangesReq(requestVersion, kPageLength, reply, false);
    }
    Json::Value root;
    ReplyEnvelope::Result read;
    if (!DataSyncPaging::ReadPage(sent, reply, root, read)) {
      // An unreadable reply clears replyOk; a refusal further down sets only the result code, so
      // the caller can tell the two apart.
      replyOk = false;
      passResultCode.exchange(kCodeFolderFailed);
      break;
    }
    const int code = static_cast<int>(read.code);
    {
      std::lock_guard<std::mutex> guard(clientMutex);
      albumHttpReq->SetServerCode(code);
    }
    if (read.fault == ReplyEnvelope::Fault::Refused) {
      OLOG_ERROR("code:%d", code);
      passResultCode.exchange(kCodeFolderFailed);
      break;
    }
    if (!SystemTool::JsonMember::Has(root, "data")) {
      OLOG_INFO("data is empty %s", ReplyEnvelope::ForLog(reply));
      break;
    }
    const Json::Value& data = SystemTool::JsonMember::Member(root, "data");
    const bool hasMore = SystemTool::JsonMember::GetBool(data, "hasMore");
    const long long preVersion = LeadingNumber(SystemTool::JsonMember::GetString(data, "preVersion"));
    const Json::Value& list = SystemTool::JsonMember::Member(data, "folderList");
    if (!list.isArray()) {
      OLOG_INFO("folderList is empty %s", ReplyEnvelope::ForLog(reply));
      break;
    }
    // An empty array is the regular end of the listing, while a missing or malformed one, handled
    // above, leaves it incomplete.
    if (list.empty()) {
      complete = true;
      break;
    }
    const int n = static_cast<int>(list.size());
    total += n;
    OLOG_INFO("ReqVersion[%lld] TotalCount[%lld] size[%d]", requestVersion, total, n);

    std::vector<stAlbumTempFolderData> pageIds;
    for (const Json::Value& element : list) {
      stAlbumFolderData cloud = FromReply(element);
      OLOG_INFO("FolderId[%s] FolderName[%s]", cloud.folderId, cloud.folderName);
      if (CurUserIsTourist()) {
        OLOG_ERROR("userLogout clean data");
        listingShort = true;
        break;
      }
      if (!full) {
        if (IncFolderSyncHandle(cloud) != 0) continue;
      } else {
        // LocalCompareCloudFolder later looks local albums up among these ids, so the id is kept
        // whatever the merge does with the album.
        stAlbumTempFolderData id;
        id.folderId = cloud.folderId;
        pageIds.push_back(id);
        FirstFolderSyncEqualHandle(cloud);
        // In a full pass that starts at 0, the first album moves the state to 1, the block below
        // moves it to 2 and sends, and later albums find 2. An incremental pass does not raise it,
        // so it sends only if the notice was already due.
        if (syncCorrespond && syncCorrespond->progressState.load() == kNoticeNone)
          syncCorrespond->progressState.exchange(kNoticeDue);
      }
      merged = true;
      if (syncCorrespond && syncCorrespond->progressState.load() == kNoticeDue) {
        syncCorrespond->progressState.exchange(kNoticeSent);
        stSyncProcessNotify notify;
        notify.NeedNotify = true;
        notify.process = kStartProcess;
        notify.NotifyType = 0;
        AlbumProtocol::getInstance().SyncProcessNotify(notify, controller, CurUserIsTourist());
      }
    }

    // Without its temporary id a listed album would look absent from the cloud and be marked for
    // creation.
    if (full && !pageIds.empty() && (!syncDb || !syncDb->InsertTempFolderItem(pageIds))) listingShort = true;
    // A version that does not move on would ask for this page again without end.
    const bool stuck = hasMore && preVersion <= requestVersion;
    // After a request with 40, a page giving 55 makes the next request start at 55; one giving 40
    // with hasMore set ends the pass below, after its albums were merged and announced.
    requestVersion = preVersion;
    if (preVersion > 0) {
      std::lock_guard<std::mutex> guard(stateMutex);
      if (preVersion > folderLocalVersion) folderLocalVersion = preVersion;
    }
    AlbumProtocol::getInstance().PackSendFolder(controller);
    if (stuck) {
      OLOG_ERROR("hasMore without a newer version [%lld]", preVersion);
      passResultCode.exchange(kCodeFolderFailed);
      break;
    }
    if (!hasMore) {
      complete = true;
      break;
    }
  }

  folderListingComplete = complete && !listingShort;
  if (!merged) return false;
  UpdateIndex();
  stAlbumConfigData row;
  row.FolderLocalVersion = FolderLocalVersion();
  WriteDbConfig(row, false);
  return true;
}

namespace DataSyncFolderDetail {

// The row the merge touched, announced by its cloud status.
void Announce(long long id, int status, bool inserted) {
  // A row just inserted with the removed status is announced as a deletion too, and it stays in
  // the store. GetCloudFolderData calls PackSendFolder once the page's albums are through.
  AlbumProtocol& protocol = AlbumProtocol::getInstance();
  if (status == kFolderStatusRemoved) {
    protocol.PushDeleteFolder(id);
  } else if (status == kFolderStatusExists) {
    if (inserted)
      protocol.PushNewFolder(id);
    else
      protocol.PushUpdateFolder(id);
  } else {
    OLOG_ERROR("AlbumInfo][DataSync][folder] status[%d]", status);
  }
}

}  // namespace DataSyncFolderDetail

namespace {

// rows is emptied first because callers reuse one vector for both lookups. They go by rows, not by
// the return value.
bool LookUpById(SyncDb& db, const stAlbumFolderData& cloud, std::vector<stAlbumFolderData>& rows) {
  using namespace DataSyncFolderDetail;
  rows.clear();
  return db.QueryFolder("folderId=" + SystemTool::SqlText::Literal(cloud.folderId), rows, kLookupPage, kPageLength);
}

bool LookUpByName(SyncDb& db, const stAlbumFolderData& cloud, std::vector<stAlbumFolderData>& rows) {
  using namespace DataSyncFolderDetail;
  rows.clear();
  return db.QueryFolder("folderName=" + SystemTool::SqlText::Literal(cloud.folderName) +
                            " and clientPathMode=" + std::to_string(cloud.clientPathMode),
                        rows, kLookupPage, kPageLength);
}

// Inserts the cloud album and reads its row back by folderId; false when it cannot be found.
bool InsertAndAnnounce(SyncDb& db, stAlbumFolderData& cloud) {
  db.InsertFolder(cloud);
  std::vector<stAlbumFolderData> rows;
  LookUpById(db, cloud, rows);
  if (rows.empty()) return false;
  DataSyncFolderDetail::Announce(rows.front()._id, cloud.status, true);
  return true;
}

}  // namespace

// Matches by folderId first, then by name for a row that does not hold this cloud id yet, and
// inserts when neither fits. The result is 0 in each case.
int DataSync::FirstFolderSyncEqualHandle(stAlbumFolderData cloud) {
  using namespace DataSyncFolderDetail;
  if (!syncDb) return 0;
  std::vector<stAlbumFolderData> rows;
  LookUpById(*syncDb, cloud, rows);
  if (!rows.empty()) {
    // With 10 stored, version 12 updates and announces; 10 or 9 changes nothing and announces
    // nothing.
    if (cloud.version > rows.front().version) {
      stAlbumFolderData change;
      UpdateFolderData(rows.front(), cloud, change);
      // Has to follow UpdateFolderData, which may write userStatus itself. It replaces a mark such
      // as the one LocalCompareCloudFolder sets.
      change.userStatus = kFolderUserNone;
      syncDb->UpdateFolder(change, false);
      Announce(rows.front()._id, cloud.status, false);
    }
    return 0;
  }
  LookUpByName(*syncDb, cloud, rows);
  // Several rows of one name leave open which one is meant, so the album gets a new row instead.
  if (rows.size() == 1) {
    stAlbumFolderData change;
    // The ids differ here, so the row takes over the cloud's folderId and a later pass can find it
    // by id.
    UpdateFolderData(rows.front(), cloud, change);
    syncDb->UpdateFolder(change, false);
    Announce(rows.front()._id, cloud.status, false);
    return 0;
  }
  InsertAndAnnounce(*syncDb, cloud);
  return 0;
}

int DataSync::FirstFolderSyncHandle(stAlbumFolderData cloud) {
  FirstFolderSyncEqualHandle(cloud);
  return 0;
}

// Unlike the full merge it compares no versions and takes the first row found, even when a name
// has several. A result of -1 tells GetCloudFolderData to pass the album over.
int DataSync::IncFolderSyncHandle(stAlbumFolderData cloud) {
  using namespace DataSyncFolderDetail;
  if (!syncDb) return -1;
  std::vector<stAlbumFolderData> rows;
  LookUpById(*syncDb, cloud, rows);
  if (rows.empty()) LookUpByName(*syncDb, cloud, rows);
  if (!rows.empty()) {
    stAlbumFolderData change;
    UpdateFolderData(rows.front(), cloud, change);
    syncDb->UpdateFolder(change, false);
    Announce(rows.front()._id, cloud.status, false);
    return 0;
  }
  return InsertAndAnnounce(*syncDb, cloud) ? 0 : -1;
}

void DataSync::UpdateFolderData(const stAlbumFolderData& local, const stAlbumFolderData& cloud,
                                stAlbumFolderData& out) {
  using DataSyncFolderDetail::CopyChanged;
  out._id = local._id;
  CopyChanged(local.folderId, cloud.folderId, out.folderId);
  CopyChanged(local.folderName, cloud.folderName, out.folderName);
  CopyChanged(local.clientPath, cloud.clientPath, out.clientPath);
  CopyChanged(local.status, cloud.status, out.status);
  CopyChanged(local.createTime, cloud.createTime, out.createTime);
  CopyChanged(local.modifiedTime, cloud.modifiedTime, out.modifiedTime);
  CopyChanged(local.clientPathMode, cloud.clientPathMode, out.clientPathMode);
  CopyChanged(local.clientBucketId, cloud.clientBucketId, out.clientBucketId);
  CopyChanged(local.version, cloud.version, out.version);
  CopyChanged(local.clientBucketDisplayName, cloud.clientBucketDisplayName, out.clientBucketDisplayName);
  // FromReply does not fill userStatus or the extData fields, so the cloud side holds their
  // constructed values here, and a local value that differs puts the constructed one into out.
  CopyChanged(local.userStatus, cloud.userStatus, out.userStatus);
  CopyChanged(local.extData1, cloud.extData1, out.extData1);
  CopyChanged(local.extData2, cloud.extData2, out.extData2);
  CopyChanged(local.extData3, cloud.extData3, out.extData3);
  CopyChanged(local.extData4, cloud.extData4, out.extData4);
  CopyChanged(local.extData5, cloud.extData5, out.extData5);
}

// Marks for creation the albums whose folderId is not among the ids kept from the full listing.
// The result is meaningful only after a listing that ended complete, which folderListingComplete
// records; a short one would mark albums the cloud still has.
int DataSync::LocalCompareCloudFolder() {
  using namespace DataSyncFolderDetail;
  if (!syncDb) return 0;
  for (int page = 1;; ++page) {
    std::vector<stAlbumTempFolderData> albums;
    syncDb->QueryFolderId(albums, page, kPageLength);
    if (albums.empty()) return 0;
    for (const stAlbumTempFolderData& album : albums) {
      if (album.folderId.empty()) continue;
      bool lookupFailed = false;
      // An album whose lookup failed stays as it is.
      if (syncDb->IsExistTempFolderItem(album.folderId, &lookupFailed) || lookupFailed) continue;
      // The lookup serves the log line alone; the mark is written even if it finds no row.
      stAlbumFolderData probe;
      probe.folderId = album.folderId;
      std::vector<stAlbumFolderData> rows;
      LookUpById(*syncDb, probe, rows);
      if (!rows.empty())
        OLOG_INFO("need create folderId[%s] folderName[%s] folderPath[%s]", rows.front().folderId,
                  rows.front().folderName, rows.front().clientPath);
      stAlbumFolderData change;
      change._id = album._id;
      change.userStatus = kFolderUserCreate;
      syncDb->UpdateFolder(change, true);
    }
  }
}

// For "/a/b" the range runs from "/a/b/" up to but not including "/a/b0". "/a/b/c.jpg" lies
// inside; "/a/bc/d.jpg" and "/a/b-1/d.jpg" lie outside, as "c" sorts after "0" and "-" before "/".
void DataSync::UpdateFrontFolderId(const std::string& folderPath, const std::string& folderId) {
  using namespace DataSyncFolderDetail;
  if (!syncDb) return;
  // Every path that starts with the folder and a slash: a range over the original_data index, so
  // "_" and "%" in a folder name stand only for themselves. '0' follows '/' in byte order.
  const std::string condition = "original_data >= " + SystemTool::SqlText::Literal(folderPath + "/") +
                                " and original_data < " + SystemTool::SqlText::Literal(folderPath + "0");
  // The update sets folderId while the condition reads original_data, so changed rows stay in the
  // result and the pages do not shift.
  for (int page = 1;; ++page) {
    std::vector<stAlbumFrontData> items;
    syncDb->QueryFront(condition, items, page, kPageLength, std::string());
    if (items.empty()) return;
    for (const stAlbumFrontData& item : items) {
      stAlbumFrontData change;
      change._id = item._id;
      change.folderId = folderId;
      syncDb->UpdateFront(change, false, true);
    }
  }
}

}  // namespace AlbumSpace
