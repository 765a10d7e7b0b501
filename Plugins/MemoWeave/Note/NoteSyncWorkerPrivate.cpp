/*
 * Carries out the instructions and window commands that NoteSyncWorker routes here. Exec picks a
 * first full sync, an incremental pass or a smaller job; the choice between the first two rests on
 * the account's USN and on the open id remembered under firstSyncedMutex. Window commands arrive
 * as JSON text: GetExdata takes out the payload and RunAwaited runs the helper's work, usually on
 * a separate thread. Passes, the unlock sync and the single-note sync claim syncBusy, so they run
 * one at a time.
 */
#include "Plugins/MemoWeave/Note/NoteSyncWorkerPrivate.h"

#include <string>
#include <vector>

#include <json/json.h>

#include "Plugins/MemoWeave/Common/Foundation/IUsageReport.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/SyncBusyClaim.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Note/AwaitedThread.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/NoteAccountHelper.h"
#include "Plugins/MemoWeave/Note/NoteFirstSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"
#include "Plugins/MemoWeave/Note/RetryHelper.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/MsgName.h"
#include "base/Sync/CommandReader.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

using Reader = SystemTool::CommandReader;

const char* const kExdataKey = "exdata";
// The host's sync-failure report names the module so.
const char* const kNoteFailureModule = "note";
}  // namespace

NoteSyncWorkerPrivate::NoteSyncWorkerPrivate() = default;

NoteSyncWorkerPrivate::~NoteSyncWorkerPrivate() = default;

// Only SYNC asks the sync switch here. LOCALCHANGESYNC goes straight to a pass and never starts a
// first sync; an instruction without a case is ignored.
void NoteSyncWorkerPrivate::Exec(const NoteControInstruction::Operator& op) {
  switch (op) {
    case NoteControInstruction::OPENSYNCBUTTON:
      if (CheckFirstSynced()) {
        // Set for this one pass and taken back after it, so that later SYNC passes run without the
        // restore.
        syncHelper->SetNeedRestorePhysicallyDeleted(true);
        Sync(false);
        syncHelper->SetNeedRestorePhysicallyDeleted(false);
      } else {
        FirstSync();
      }
      break;
    case NoteControInstruction::SYNC:
      if (!controlInfo->IsSync()) break;
      if (CheckFirstSynced())
        Sync(false);
      else
        FirstSync();
      break;
    case NoteControInstruction::LOCALCHANGESYNC:
      Sync(true);
      break;
    case NoteControInstruction::RESETFAILED:
      // The upload failure counts live in memory and the resource status in the database, so each
      // needs its own reset.
      syncHelper->ClearBlacklist();
      noteDB->ResourceResetLocalDataStatus();
      break;
    case NoteControInstruction::STARTUPFIX:
      noteAccountHelper->FixDefaultFileEncoding();
      break;
    case NoteControInstruction::NOTE_VIDEO_THUMB_UPDATE:
      OLOG_INFO("update video thumbnails");
      retryHelper->UpdateVideoThumb();
      break;
    case NoteControInstruction::SYNC_UNLOCK_NOTES: {
      SyncBusyClaim claim(syncBusy, kBusyPollInterval);
      syncHelper->UnLockSync();
      break;
    }
    default:
      break;
  }
}

bool NoteSyncWorkerPrivate::Sync(bool onlyWhenLocalChanges) {
  bool result = false;
  {
    // The claim covers the engine's pass only; the reports and the account configuration that
    // follow do not keep another pass waiting.
    SyncBusyClaim claim(syncBusy, kBusyPollInterval);
    result = syncHelper->Sync(onlyWhenLocalChanges, lastResultCode);
  }
  if (reportWorker) {
    reportWorker->PushW688_10085(kReportModuleId, result, lastResultCode);
    // A pass that returned true is still reported as a failure when its code lies below
    // kCodeNothingToSend.
    if (lastResultCode < NoteSyncHelper::kCodeNothingToSend || !result)
      reportWorker->PushW688_10259(kNoteFailureModule, lastResultCode, kFailureDetail);
  }
  noteAccountHelper->SyncAccountConfig(false);
  return result;
}

// Either the USN or the record can vouch for the account. With USN 0 and nothing recorded, account
// A gets false and so a first sync; once FirstSync has recorded A, the answer is true even if the
// USN is still 0.
bool NoteSyncWorkerPrivate::CheckFirstSynced() {
  // The first-sync flag is asked only for an account past USN 0: it answers true once per run.
  if (accountHelper && accountHelper->GetNoteUSN() >= 1 && !firstSyncHelper->GetFirstSyncFlag()) return true;
  const std::string openId = accountHelper ? accountHelper->GetOpenID() : std::string();
  std::lock_guard<std::mutex> lock(firstSyncedMutex);
  return firstSyncedOpenId == openId;
}

void NoteSyncWorkerPrivate::FirstSync() {
  OLOG_INFO("exec:firstSync");
  const std::vector<std::string> noRecords;
  controlInfo->SendMsg(SocketMsg::Formatting(CommonMsg::START_SYNC, SocketMsg::kBlank, noRecords, SocketMsg::kBlank, SocketMsg::kResCodeOk), false);
  noteAccountHelper->LogIn();
  firstSyncHelper->Start();
  // Sent before the interruption check, so a first sync cut short also closes the START_SYNC it
  // announced.
  controlInfo->SendMsg(SocketMsg::Formatting(CommonMsg::END_SYNC, SocketMsg::kBlank, noRecords, SocketMsg::kBlank, SocketMsg::kResCodeOk), false);
  // Switched off meanwhile, or cut short: the account is not recorded and gets its first sync again.
  if (!controlInfo->IsSync() || firstSyncHelper->GetIsInterrupted()) return;
  // Runs only if there are local changes. Its result is not looked at: the account is recorded as
  // first synced even when this pass fails.
  Sync(true);
  const std::string openId = accountHelper ? accountHelper->GetOpenID() : std::string();
  std::lock_guard<std::mutex> lock(firstSyncedMutex);
  firstSyncedOpenId = openId;
}

// An empty string stands for every failure, so callers need a single test. For RETRY_SYNC_NOTE the
// payload is the guid itself: {"exdata":"n1"} gives n1. For NOTE_SYNC_SINGLE it is JSON text
// again, which ReadSingleGuid parses.
std::string NoteSyncWorkerPrivate::GetExdata(const std::string& msg) {
  Json::Value root;
  if (!Reader::Parse(msg, root)) {
    OLOG_ERROR("msg is not a json");
    return std::string();
  }
  std::string exdata;
  if (!Reader::GetString(root, kExdataKey, exdata) || exdata.empty()) {
    OLOG_ERROR("exdata empty");
    return std::string();
  }
  return exdata;
}

// True means that the text parsed, not that it held a guid. Clearing guid first keeps a caller's
// old value from surviving a failed parse.
bool NoteSyncWorkerPrivate::ReadSingleGuid(const std::string& exdata, std::string& guid) {
  guid.clear();
  Json::Value root;
  if (!Reader::Parse(exdata, root)) {
    OLOG_ERROR("exdata is not a json:%s", exdata);
    return false;
  }
  Reader::GetString(root, kGuidKey, guid);
  return true;
}

void NoteSyncWorkerPrivate::RunAwaited(const std::function<void()>& work) {
  // The guard sits inside the task because an exception leaving a thread's function would end the
  // process, and the callers' own guards do not reach across threads. Capturing work by reference
  // relies on the thread having ended before this method returns.
  auto task = [&work] { OLMAR_GUARD_VOID([&] { work(); }); };
  std::string failure;
  if (RunOnOwnThread(task, failure)) return;
  // No thread to be had: the work runs on the caller's thread instead of being lost.
  OLOG_ERROR("no task thread:%s", failure);
  task();
}

void NoteSyncWorkerPrivate::RetryDownloadingResource(const std::string& msg) {
  OLMAR_GUARD_VOID([&] {
    const std::string exdata = GetExdata(msg);
    // A message without a payload still reaches the helper, as an empty string and not as null.
    // The lambda's own copy of exdata keeps the c_str pointer valid during the call.
    RunAwaited([this, exdata] { retryHelper->RetryDownloadingResource(exdata.c_str()); });
  });
}

void NoteSyncWorkerPrivate::RetryCancelResource(const std::string& msg) {
  OLMAR_GUARD_VOID([&] {
    const std::string exdata = GetExdata(msg);
    RunAwaited([this, exdata] { retryHelper->RetryCancelResource(exdata.c_str()); });
  });
}

void NoteSyncWorkerPrivate::RetrySyncNote(const std::string& msg) {
  OLMAR_GUARD_VOID([&] {
    const std::string exdata = GetExdata(msg);
    if (exdata.empty()) return;
    RunAwaited([this, exdata] { syncHelper->RetrySyncNote(exdata.c_str()); });
  });
}

void NoteSyncWorkerPrivate::NoteSyncSingle(const std::string& msg) {
  OLMAR_GUARD_VOID([&] {
    OLOG_INFO("%s", msg);
    const std::string exdata = GetExdata(msg);
    if (exdata.empty()) return;
    OLOG_INFO("%s", exdata);
    std::string guid;
    if (!ReadSingleGuid(exdata, guid)) return;
    // The single-note sync refreshes the lock lists and writes through the engine's shared state,
    // so it waits for a running pass to end. The claim is taken inside the task and released when
    // the task ends.
    RunAwaited([this, guid] {
      SyncBusyClaim claim(syncBusy, kBusyPollInterval);
      syncHelper->NoteSyncSingle(guid.c_str());
    });
  });
}

// The message's content is not needed. This runs directly on the caller's thread and takes no busy
// claim here, unlike SYNC_UNLOCK_NOTES in Exec.
void NoteSyncWorkerPrivate::UnlockLockedNotes(const std::string&) {
  OLMAR_GUARD_VOID([&] { syncHelper->UnlockLockedNotes(); });
}

}  // namespace SyncService
