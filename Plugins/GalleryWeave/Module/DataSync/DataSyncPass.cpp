// One sync pass, the loop's daily step with the cloud settings, and the single-step operations.
#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/SyncDb/AlbumCounts.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/LogHeader.h"
#include "base/Sync/ISyncController.h"

namespace AlbumSpace {

namespace DataSyncPassDetail {
// Runs one sync pass and the daily settings step. StartSyncData brings folders down and up, then
// items down, and finally starts the transfer thread; a version of 0 picks the full path for
// folders or items. Full paths list the cloud into temporary tables and compare them with the
// local rows only if the listing is complete. UpdateServerTime runs at the start of each turn,
// apart from the pass, and the Sync...Data methods at the end run single steps.
constexpr int kFullMode = 0;
constexpr int kIncrementalMode = 1;
}  // namespace DataSyncPassDetail

// The result turns false when a folder or item reply was unreadable, and the loop then falls back
// from push to polling mode. An aborted pass returns true, and other failures travel through
// passResultCode.
bool DataSync::StartSyncData() {
  using namespace DataSyncPassDetail;
  passResultCode = kCodeNormal;
  bool folderReplyOk = true;
  bool metaReplyOk = true;
  bool result = true;
  bool fullItems = false;
  bool itemsChanged = false;
  // Taken now: a sign-in while this pass runs asks for a first pass of its own, whose album and
  // analysis steps this pass may already have gone past.
  const bool firstPass = firstPassFlag.exchange(false);
  bool firstPassServed = false;

  // Each step reads the abort mark where the logout confirmation may have set it meanwhile; an
  // abort leaves the steps for the report at the end.
  do {
    if (firstPass) {
      OLOG_INFO("first start task");
      GetServerTime();
      AlbumProtocol::getInstance().ReportAlbumNumber(controller, ComputerAlbumCount(syncDb.get()));
      UpdateIndex();
    }
    // Leaves the do-while(false) block, so the first-pass flag and the failure report below are
    // still dealt with.
    if (abortFlag.load()) break;

    bool fullAlbums = false;
    if (FolderLocalVersion() != 0) {
      GetCloudFolderData(kIncrementalMode, folderReplyOk);
    } else {
      OLOG_INFO("[folder] full");
      if (syncDb) syncDb->CreateTempFolderDb();
      GetCloudFolderData(kFullMode, folderReplyOk);
      // In a partial listing, folders not yet read would look as if the cloud had removed them.
      if (folderListingComplete.load()) LocalCompareCloudFolder();
      if (syncDb) syncDb->DeleteTempFolderDb();
      fullAlbums = true;
    }
    if (abortFlag.load()) break;

    if (fullAlbums || firstPass) SyncFolderToCloud();
    if (abortFlag.load()) break;

    if (MetaLocalVersion() != 0) {
      itemsChanged = GetCloudMetaData(kIncrementalMode, metaReplyOk);
    } else {
      OLOG_INFO("[meta] full");
      // Stays raised until the comparison is done and the temporary table is gone.
      fullMetaSyncFlag = true;
      if (syncCorrespond) syncCorrespond->fullSync = true;
      // Must come before the feed is read, because GetCloudMetaData writes the listed ids into it.
      if (syncDb) syncDb->CreateTempMetaDb();
      itemsChanged = GetCloudMetaData(kFullMode, metaReplyOk);
      if (firstPass && !CurUserIsTourist() && metaListingComplete.load()) {
        if (LocalCompareCloudMeta() == 0) itemsChanged = true;
      }
      if (syncDb) syncDb->DeleteTempMetaDb();
      fullMetaSyncFlag = false;
      fullItems = true;
    }

    if (reanalyseFlag.load() || firstPass) {
      // Lowered before the analysis, so a request made while it runs is kept for the next pass.
      reanalyseFlag = false;
      // From here on the first pass counts as served, even if an abort follows the analysis.
      firstPassServed = true;
      ResetLocalTableTimes();
      NewPictureAnalysis();
      ExistPictureAnalysis(fullItems);
      if (abortFlag.load()) break;
      if (syncCorrespond) syncCorrespond->StartThread();
      result = folderReplyOk && metaReplyOk;
      break;
    }
    if (abortFlag.load()) break;
    // An ordinary pass starts the transfer thread only when items changed; the branch above starts
    // it regardless.
    if (itemsChanged && syncCorrespond) syncCorrespond->StartThread();
    result = folderReplyOk && metaReplyOk;
  } while (false);
  // An aborted first pass is still owed.
  if (firstPass && !firstPassServed) firstPassFlag = true;

  // Reached by aborted passes too. Codes from kCodeNormal to kCodeNormalLast are not reported.
  const int code = passResultCode.load();
  if ((code < kCodeNormal || code > kCodeNormalLast) && controller)
    controller->ReportSyncFailure(kFailureModule, code, kFailureDetail);
  return result;
}

bool DataSync::UpdateServerTime() {
  const SystemTool::Clock::DateTime now = Now();
  const int day = static_cast<int>(now.day);
  const int hour = static_cast<int>(now.hour);
  // Fires once per day of the month, from dailyHour on. With dailyDay 14 and dailyHour 9, the 15th
  // at 8 does nothing, while at 9 it fires and dailyDay becomes 15.
  if (day != dailyDay.load() && hour >= dailyHour.load()) {
    OLOG_INFO("ran:%d %d now:%d%d", dailyDay.load(), dailyHour.load(), day, hour);
    dailyDay = day;
    serverCfgFlag = true;
    albumNumberReportFlag = true;
  }
  bool result = false;
  if (serverCfgFlag.load() && !CurUserIsTourist() && (!albumHttpReq || TokenAccepted())) {
    // Lowered before the tries, so if all of them fail nothing is asked until the flag is raised
    // again. For a tourist or a refused token it stays raised for a later turn.
    serverCfgFlag = false;
    OLOG_INFO("get server time");
    for (int attempt = 0; attempt < kServerTimeTries; ++attempt) {
      result = GetServerTime();
      if (result) break;
    }
  }
  if (albumNumberReportFlag.exchange(false)) {
    OLOG_INFO("report album Number");
    AlbumProtocol::getInstance().ReportAlbumNumber(controller, ComputerAlbumCount(syncDb.get()));
  }
  return result;
}

bool DataSync::GetServerTime() {
  long long serverTime = 0;
  int cleanCycle = 0;
  {
    // The block frees the client before the store is written.
    std::lock_guard<std::mutex> guard(clientMutex);
    if (!albumHttpReq || !albumHttpReq->GetCfgReq(serverTime, cleanCycle)) return false;
  }
  OLOG_INFO("ServiceTime[%lld] CleanCycle[%d] ", serverTime, cleanCycle);
  stAlbumConfigData row;
  row.serverTime = serverTime;
  row.cleanCycle = cleanCycle;
  WriteDbConfig(row, false);
  return true;
}

// The same steps as the full folder branch of a pass. An incomplete listing drops the temporary
// table without a comparison.
void DataSync::SyncFullFolderData(bool& replyOk) {
  if (syncDb) syncDb->CreateTempFolderDb();
  GetCloudFolderData(DataSyncPassDetail::kFullMode, replyOk);
  if (folderListingComplete.load()) LocalCompareCloudFolder();
  if (syncDb) syncDb->DeleteTempFolderDb();
}

bool DataSync::SyncIncFolderData(bool& replyOk) {
  return GetCloudFolderData(DataSyncPassDetail::kIncrementalMode, replyOk);
}

bool DataSync::SyncFullMetaData(bool& replyOk) {
  if (syncDb) syncDb->CreateTempMetaDb();
  bool changed = GetCloudMetaData(DataSyncPassDetail::kFullMode, replyOk);
  // Reads the first-pass flag without taking it, unlike StartSyncData, so a later pass still finds
  // it raised.
  if (firstPassFlag.load() && !CurUserIsTourist() && metaListingComplete.load()) {
    if (LocalCompareCloudMeta() == 0) changed = true;
  }
  if (syncDb) syncDb->DeleteTempMetaDb();
  return changed;
}

// Does not look at the version, so choosing between full and incremental is up to the caller.
bool DataSync::SyncIncMetaData(bool& replyOk) {
  return GetCloudMetaData(DataSyncPassDetail::kIncrementalMode, replyOk);
}

}  // namespace AlbumSpace
