/*
 * Collects changed album records and folder ids and turns them into JSON notices for the window,
 * sent through the sync controller. The Push methods only add to lists; nothing leaves until a
 * PackSend method sorts a list into groups, sends one message and empties the list. New records,
 * deleted records and folders each have their own lock, so filling one kind does not wait for
 * another. Progress notices and usage events bypass the lists and go out at once.
 */
#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"

#include <json/json.h>

#include <map>

#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/SyncDb/AlbumRecords.h"
#include "base/Clock/DateTime.h"
#include "base/IO/JsonDocument.h"
#include "base/MsgName.h"
#include "base/Sync/ISyncController.h"
#include "base/Sync/UsageEvent.h"

namespace AlbumSpace {

namespace {

const char* const kOk = "ok";
// Fixed groups of the item notices.
const char* const kAll = "all";
const char* const kVideo = "video";
const char* const kCamera = "camera";
const char* const kImport = "import";
const char* const kRecentlyDeleted = "recentlyDeleted";
const char* const kThumbDone = "thumbDone";
// The camera album names (camera, video) as the phone writes them.
const char* const kCameraAlias = "相机";
const char* const kVideoAlias = "视频";

constexpr int kMediaPicture = 1;
constexpr int kMediaVideo = 3;
constexpr int kGroupNone = 0;
constexpr int kPathModeComputer = 3;
constexpr int kSourceImportA = 1;
constexpr int kSourceImportB = 2;

const char* const kEventAlbumNumber = "W688|10073";
const char* const kEventAlbumSync = "W688|10083";
constexpr int kPType = 0;

// Both conditions are needed: a picture or video media type, and one of the two names the phone
// gives its camera albums. The comparison is exact, so an album under another name does not count.
bool InCameraAlbum(const stAlbumFrontData& r) {
  return (r.mediaType == kMediaPicture || r.mediaType == kMediaVideo) &&
         (r.clientPathAlias == kCameraAlias || r.clientPathAlias == kVideoAlias);
}

bool Imported(const stAlbumFrontData& r) {
  return r.clientSource == kSourceImportA || r.clientSource == kSourceImportB;
}

// The groups one record joins: fixed keys, and its album when the album rule applies.
struct Groups {
  // Holds bare pointers, so only the string constants above may be put in, never text built at run
  // time.
  std::vector<const char*> fixed;
  // Asks PackSendItems to list the record under its folderId as well; with an empty folderId that
  // step is skipped.
  bool album = false;
};

// "import" where the source says so, and the album of a computer album's record.
void ComputerAlbum(const stAlbumFrontData& r, Groups& g) {
  if (Imported(r)) g.fixed.push_back(kImport);
  g.album = true;
}

// Trash is tested first and excludes all other groups; a status that is neither trash nor in-album
// gives "all" alone. An ungrouped video in the camera album joins video, camera and all, while an
// imported picture of a computer album joins import, all and its own album.
Groups NewGroups(const stAlbumFrontData& r) {
  Groups g;
  const int s = r.status;
  if (ItemInTrash(s)) return {{kRecentlyDeleted}, false};
  if (s != kItemStatusInAlbum) return {{kAll}, false};
  if (r.mediaType == kMediaVideo && r.groupType == kGroupNone) g.fixed.push_back(kVideo);
  // Returns before the computer test, so a camera record is never listed under an album id or as
  // an import.
  if (InCameraAlbum(r)) {
    g.fixed.push_back(kCamera);
    g.fixed.push_back(kAll);
    return g;
  }
  if (r.clientPathMode == kPathModeComputer) ComputerAlbum(r, g);
  g.fixed.push_back(kAll);
  return g;
}

// Follows NewGroups but never names "all", and a status outside both trash and album yields no
// group. Such a record adds nothing to the notice, yet the notice is still sent.
Groups DeleteGroups(const stAlbumFrontData& r) {
  Groups g;
  const int s = r.status;
  if (ItemInTrash(s)) return {{kRecentlyDeleted}, false};
  if (s != kItemStatusInAlbum) return g;
  if (r.mediaType == kMediaVideo && r.groupType == kGroupNone) g.fixed.push_back(kVideo);
  if (InCameraAlbum(r)) {
    g.fixed.push_back(kCamera);
    return g;
  }
  if (r.clientPathMode == kPathModeComputer) ComputerAlbum(r, g);
  return g;
}

// The local edit state decides: a record moved to the trash locally counts as deleted in the new
// list (either recycle-bin state) but only the window's move to the trash does in the deleted list.
Groups NoOpenGroups(const stAlbumFrontData& r, bool deletedList) {
  Groups g;
  const int s = r.status;
  const int u = r.user_status;
  // A record restored locally counts as shown whatever its cloud status says. The tests below run
  // in a fixed order, first camera, then trash, then computer album, and the first match decides.
  const bool shown = (s == kItemStatusInAlbum && u <= 0) || u == kUserStatusRestore;
  if (shown && InCameraAlbum(r)) return {{kCamera}, false};
  const bool userDeleted = deletedList ? u == kUserStatusMoveToTrash : UserWantsTrash(u);
  if (ItemInTrash(s) || userDeleted) return {{kRecentlyDeleted}, false};
  if (shown && r.clientPathMode == kPathModeComputer) ComputerAlbum(r, g);
  return g;
}

// Indexing a missing key in a Json::Value creates a null member; the first id turns it into an
// array. Groups without records therefore never appear in the notice.
void Append(Json::Value& group, long long id) {
  if (group.isNull()) group = Json::Value(Json::arrayValue);
  group.append(static_cast<Json::Int64>(id));
}

Json::Value IdArray(const std::vector<long long>& ids) {
  Json::Value out(Json::arrayValue);
  for (long long id : ids) out.append(static_cast<Json::Int64>(id));
  return out;
}

std::int64_t NowMs() {
  return SystemTool::Clock::DateTime::Now(true, SystemTool::Clock::DateRegion::Local).ToMsTime_t();
}

}  // namespace

AlbumProtocol& AlbumProtocol::getInstance() {
  static AlbumProtocol instance;
  return instance;
}

// Each id is listed once until the next send. The first copy stays, so a later push of the same id
// does not update the status or album it is grouped by. The result is true either way.
bool AlbumProtocol::PushNewTask(const stAlbumFrontData& record) {
  std::lock_guard<std::mutex> lock(m_newLock);
  for (const auto& listed : m_new)
    if (listed._id == record._id) return true;
  m_new.push_back(record);
  return true;
}

// Unlike the new list there is no test for duplicates: an id pushed twice is sent twice.
void AlbumProtocol::PushDeleteTask(const stAlbumFrontData& record) {
  std::lock_guard<std::mutex> lock(m_deleteLock);
  m_deleted.push_back(record);
}

// The three folder lists share one lock, so PackSendFolder sees them in one consistent state.
bool AlbumProtocol::PushNewFolder(long long id) {
  std::lock_guard<std::mutex> lock(m_folderLock);
  m_addedFolders.push_back(id);
  return true;
}

bool AlbumProtocol::PushUpdateFolder(long long id) {
  std::lock_guard<std::mutex> lock(m_folderLock);
  m_updatedFolders.push_back(id);
  return true;
}

bool AlbumProtocol::PushDeleteFolder(long long id) {
  std::lock_guard<std::mutex> lock(m_folderLock);
  m_deletedFolders.push_back(id);
  return true;
}

// The count can be out of date as soon as the lock is released, so treat it as a hint.
int AlbumProtocol::GetFrontNewList() {
  std::lock_guard<std::mutex> lock(m_newLock);
  return static_cast<int>(m_new.size());
}

// Picks the list and its lock by variant, sorts each record with that variant's rules and sends
// everything as one message. As the lock is not recursive, the controller's SendMsg must not push
// to the same list on the same thread, or it would wait for itself.
bool AlbumProtocol::PackSendItems(ISyncController* controller, Variant variant, bool thumbDone) {
  const bool newList = variant == Variant::New || variant == Variant::NewNoOpen;
  // Held through the send, so a push waits until the notice has gone to the host.
  std::lock_guard<std::mutex> lock(newList ? m_newLock : m_deleteLock);
  std::vector<stAlbumFrontData>& list = newList ? m_new : m_deleted;
  if (list.empty()) return false;

  Json::Value fixed(Json::objectValue);
  std::map<std::string, Json::Value> albums;
  for (const auto& record : list) {
    Groups g;
    switch (variant) {
      case Variant::New:
        g = NewGroups(record);
        break;
      case Variant::Delete:
        g = DeleteGroups(record);
        break;
      case Variant::NewNoOpen:
        g = NoOpenGroups(record, false);
        break;
      case Variant::DeleteNoOpen:
        g = NoOpenGroups(record, true);
        break;
    }
    for (const char* key : g.fixed) Append(fixed[key], record._id);
    if (g.album && !record.folderId.empty()) Append(albums[record.folderId], record._id);
  }
  // A document without members writes the empty text, which the window reads as no groups.
  Json::Value exdata;
  // Copied member by member instead of assigning the whole object: with no groups exdata then
  // stays null and does not become an empty object, which is what the empty text depends on.
  for (const std::string& key : fixed.getMemberNames()) exdata[key] = fixed[key];
  // Only the plain new notice has this flag, for example {"all": [7], "thumbDone": true, "video":
  // [7]}.
  if (variant == Variant::New) exdata[kThumbDone] = thumbDone;
  for (const auto& album : albums) exdata[album.first] = album.second;

  SystemTool::IO::JsonDocument doc(exdata);
  SendWebSocketMsg(controller, newList ? AlbumMsg::HAS_NEW_DATA : AlbumMsg::HAS_DELETE_DATA, doc, kOk);
  // Emptied under the same lock as the send, so no record pushed meanwhile can be lost. It happens
  // without a controller too, in which case the records are dropped unsent.
  list.clear();
  return true;
}

bool AlbumProtocol::PackSendNewTask(ISyncController* controller, bool thumbDone) {
  return PackSendItems(controller, Variant::New, thumbDone);
}

bool AlbumProtocol::PackSendDeleteTask(ISyncController* controller) {
  return PackSendItems(controller, Variant::Delete, false);
}

bool AlbumProtocol::PackSendNewTaskNoOpen(ISyncController* controller) {
  return PackSendItems(controller, Variant::NewNoOpen, false);
}

bool AlbumProtocol::PackSendDeleteTaskNoOpen(ISyncController* controller) {
  return PackSendItems(controller, Variant::DeleteNoOpen, false);
}

// One notice covers all three kinds of change, and a kind without ids has no key. False means
// there was nothing to send.
bool AlbumProtocol::PackSendFolder(ISyncController* controller) {
  std::lock_guard<std::mutex> lock(m_folderLock);
  if (m_addedFolders.empty() && m_updatedFolders.empty() && m_deletedFolders.empty()) return false;
  Json::Value exdata(Json::objectValue);
  if (!m_addedFolders.empty()) exdata["add"] = IdArray(m_addedFolders);
  if (!m_updatedFolders.empty()) exdata["update"] = IdArray(m_updatedFolders);
  if (!m_deletedFolders.empty()) exdata["delete"] = IdArray(m_deletedFolders);
  SystemTool::IO::JsonDocument doc(exdata);
  SendWebSocketMsg(controller, AlbumMsg::HAS_ALBUM_DATA, doc, kOk);
  m_addedFolders.clear();
  m_updatedFolders.clear();
  m_deletedFolders.clear();
  return true;
}

// Only the counts of the running direction are passed on: type 1 keeps the download pair, type 2
// the upload pair, and any other type sends all four as 0. In tourist mode nothing is sent.
bool AlbumProtocol::SyncProcessNotify(stSyncProcessNotify& notify, ISyncController* controller, bool tourist) {
  if (tourist) return false;
  const bool down = notify.NotifyType == 1;
  const bool up = notify.NotifyType == 2;
  Json::Value exdata(Json::objectValue);
  exdata["process"] = notify.process;
  exdata["downTotalCount"] = down ? static_cast<int>(notify.downTotalCount) : 0;
  exdata["downCurCount"] = down ? static_cast<int>(notify.downCurCount) : 0;
  exdata["upTotalCount"] = up ? static_cast<int>(notify.upTotalCount) : 0;
  exdata["upCurCount"] = up ? static_cast<int>(notify.upCurCount) : 0;
  exdata["NeedNotify"] = notify.NeedNotify;
  exdata["NotifyType"] = notify.NotifyType;
  SystemTool::IO::JsonDocument doc(exdata);
  SendWebSocketMsg(controller, AlbumMsg::SYNC_PROCESS_NOTIFY, doc, kOk);
  return true;
}

// Does nothing without a controller and does not tell the caller, so a true result from a PackSend
// method does not prove delivery.
void AlbumProtocol::SendWebSocketMsg(ISyncController* controller, const std::string cmd,
                                     SystemTool::IO::JsonDocument& exdata, const std::string resMsg) {
  if (!controller) return;
  const std::string msg = Tool::BuildMsg(cmd, Tool::kAlbumModuleId, resMsg, 0, 0, {}, exdata.ToJson());
  controller->SendMsg(msg, false, false);
}

// Usage events go through the controller's Report, not SendMsg, and touch none of the lists, so no
// lock is taken.
void AlbumProtocol::ReportAlbumNumber(ISyncController* controller, int computerAlbums) {
  if (!controller) return;
  Json::Value value(Json::objectValue);
  value["pho_alb_num"] = computerAlbums;
  controller->Report(SystemTool::WriteUsageEvent(kEventAlbumNumber, kPType, NowMs(), value, 1));
}

void AlbumProtocol::ReportAlbumSync(ISyncController* controller, int status) {
  if (!controller) return;
  Json::Value value(Json::objectValue);
  value["status"] = status;
  controller->Report(SystemTool::WriteUsageEvent(kEventAlbumSync, kPType, NowMs(), value, 0));
}

}  // namespace AlbumSpace
