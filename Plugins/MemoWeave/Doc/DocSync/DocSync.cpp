/*
 * Carries a queued pass message through one document sync: the account's counter and changed
 * records are read from the server, local changes are added, actions are settled, and the
 * transfers and the summary follow. One parameter object, made new for each queued message, takes
 * the lists and results through these steps. Queued passes enter through Consume, while the
 * sign-out pass runs in its caller's thread, and m_passMutex keeps the two apart. Init has to come
 * first, because the steps use the objects it builds.
 */
#include "Plugins/MemoWeave/Doc/DocSync/DocSync.h"

#include <string>
#include <vector>

#include <Poco/Exception.h>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocBServerWorker.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocDBHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocGuard.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocSyncController.h"
#include "Plugins/MemoWeave/Doc/DocPool/DocPool.h"
#include "Plugins/MemoWeave/Doc/DocPool/DownloadDoc.h"
#include "Plugins/MemoWeave/Doc/DocPool/UploadDoc.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocConflict.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncResult.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocToFrame.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "Plugins/MemoWeave/Doc/DocWatcher/NoteDocWatcher.h"
#include "base/LogHeader.h"

namespace SyncService {

DocSync::DocSync() = default;

// Stop comes first; the members go in the reverse order of their building.
DocSync::~DocSync() {
  m_docWatcher = nullptr;
  m_downloadDoc = nullptr;
  m_uploadDoc = nullptr;
  m_docSyncResult = nullptr;
  m_docPool = nullptr;
  // The pool got this object's raw pointer in Init, so the reference here is dropped after the
  // pool's.
  m_docToFrame = nullptr;
  m_docConflict = nullptr;
}

bool DocSync::Init(DocWorker* worker) {
  // Registered before the thread starts, so Consume finds the handler for the first message it
  // takes; IsSyncMsg answers from the same table.
  RegisterMsg(DOC_POLL_SYNC, [this](Doc_Sync_Param& p) { return DoPollSyncMsg(p); });
  RegisterMsg(DOC_MQTT_POLL_SYNC, [this](Doc_Sync_Param& p) { return DoMQTTPoolSyncMsg(p); });
  IWorker::Init(worker);
  m_docConflict = new DocConflict();
  m_docConflict->Init(this);
  m_docToFrame = new DocToFrame();
  m_docPool = new DocPool();
  m_docPool->Init(worker, m_docToFrame.get());
  m_docSyncResult = new DocSyncResult();
  m_uploadDoc = new UploadDoc();
  m_downloadDoc = new DownloadDoc();
  m_uploadDoc->Init(this);
  m_downloadDoc->Init(this);
  // The proxy copies the raw upload and download pointers out of this object, so it is bound after
  // both exist; bound earlier, it would hold null handlers.
  DocSyncProxy::instance().Init(this);
  m_docWatcher = new NoteDocWatcher();
  m_docWatcher->Init(this);
  {
    std::lock_guard<std::mutex> lock(m_stopMutex);
    // A repeated Init starts no second thread, and an Init after Stop starts none, since m_stopped
    // is not set back.
    if (!m_started && !m_stopped) {
      StartThread();
      m_started = true;
    }
  }
  m_inSync.exchange(false);
  OLOG_INFO("DocSync Start");
  return true;
}

void DocSync::Consume(const DocMgr_Msg& msg) {
  const DocPassHandler handler = GetCBFunc(msg.msgID);
  if (!handler) {
    OLOG_WARN("can not find msgType :%d ", static_cast<int>(msg.msgID));
    return;
  }
  // Waits for a sign-out pass in another thread to end. The flag is raised after the lock is
  // taken, so IsExistSync does not report a message that is still waiting here.
  std::lock_guard<std::mutex> pass(m_passMutex);
  m_inSync.exchange(true);
  DocGuarded(__func__, false, [&] {
    Doc_Sync_Param param(msg.msgID);
    return handler(param);
  });
  m_inSync.exchange(false);
}

bool DocSync::DoPollSyncMsg(Doc_Sync_Param& param) {
  if (!DocSyncController::instance().AllowSync(param.msgID)) return true;
  if (!PollCloud(param)) return false;
  // Comes after the cloud poll so that a queued download the feed has already delivered is found
  // in the list and not added twice.
  DocSyncProxy::instance().GetLocalSyncData(param.request);
  if (param.request.cloudList.empty() && param.request.localList.empty()) {
    DocSyncController::instance().BuryPoint_W688_10085(true);
    return true;
  }
  return Sync(param);
}

bool DocSync::DoMQTTPoolSyncMsg(Doc_Sync_Param& param) {
  if (!DocSyncController::instance().AllowSync(param.msgID)) return true;
  // This pass looks at the local side first: with no queued download and no local change it ends
  // as a success before PollCloud.
  if (!DocSyncProxy::instance().GetLocalSyncData(param.request)) return true;
  if (!PollCloud(param)) return false;
  return Sync(param);
}

bool DocSync::PollCloud(Doc_Sync_Param& param) {
  // Both counters have to be fresh before the feed is read, because GetCloudSyncData compares them
  // to decide whether and from where to fetch.
  if (!GetCloudUserState()) {
    OLOG_WARN("GetCloudUserState Fail");
    return false;
  }
  if (!GetLocalUserState()) {
    OLOG_WARN("GetLocalUserState Fail");
    return false;
  }
  if (!GetCloudSyncData(param)) {
    OLOG_WARN("GetCloudSyncData Fail");
    return false;
  }
  return true;
}

bool DocSync::GetCloudUserState() {
  if (!m_bServerWorker) throw Poco::NullPointerException("business-server worker");
  long long usn = 0;
  if (!m_bServerWorker->GetSyncState(usn)) return false;
  DocAccountHelper& account = DocAccountHelper::instance();
  // Locked after the server has answered, so other users of the account do not wait for the
  // request.
  Poco::Mutex::ScopedLock lock(account.m_mutex);
  if (!account.m_cloudUser) return false;
  account.m_cloudUser->documentUSN = usn;
  return true;
}

bool DocSync::GetLocalUserState() {
  DocAccountHelper& account = DocAccountHelper::instance();
  std::string query;
  {
    // The user id may change on another thread.
    Poco::Mutex::ScopedLock lock(account.m_mutex);
    if (!account.m_localUser) return false;
    query = account.m_localUser->GetSelectSQL();
  }
  std::vector<std::vector<std::string>> rows;
  if (!DocDBHelper::instance().QuerySql(query, rows) || rows.empty()) return false;
  Poco::Mutex::ScopedLock lock(account.m_mutex);
  return account.m_localUser->FormattingSelect(rows.front());
}

bool DocSync::GetCloudSyncData(Doc_Sync_Param& param) {
  if (!m_bServerWorker) throw Poco::NullPointerException("business-server worker");
  DocAccountHelper& account = DocAccountHelper::instance();
  long long afterUsn = 0;
  int pageSize = 0;
  {
    Poco::Mutex::ScopedLock lock(account.m_mutex);
    if (!account.m_cloudUser || !account.m_localUser) return false;
    // With the cloud at 120 and the local user at 120 nothing is fetched and the pass goes on.
    // With the local user at 100, pages are asked for after 100, then after 110 if the first one
    // ended there, until the mark reaches the update count of 120.
    if (account.m_cloudUser->documentUSN <= account.m_localUser->documentUSN) return true;
    afterUsn = account.m_localUser->documentUSN;
    pageSize = account.m_localUser->maxEntries;
  }
  DocBServerWorker::m_syncGUIDS.clear();
  long long updateCount = 0;
  long long chunkHighUsn = 0;
  do {
    if (!m_bServerWorker->GetSyncChunk(afterUsn, pageSize, updateCount, chunkHighUsn, param.request.cloudList))
      return false;
    // A page that does not move on would page forever.
    if (chunkHighUsn <= afterUsn && chunkHighUsn < updateCount) {
      OLOG_ERROR("document feed stalled at usn %lld of %lld", chunkHighUsn, updateCount);
      // Pages already appended stay in the list, but PollCloud fails on this result, so the pass
      // ends before Sync can use a partial feed.
      return false;
    }
    afterUsn = chunkHighUsn;
  } while (chunkHighUsn < updateCount);
  return true;
}

bool DocSync::GetLocalSyncData(Doc_Sync_Param& param) {
  return DocSyncProxy::instance().GetLocalSyncData(param.request);
}

bool DocSync::Sync(Doc_Sync_Param& param) {
  if (!m_docConflict || !m_docPool || !m_docSyncResult) throw Poco::NullPointerException("pass objects");
  if (param.msgID == DOC_LOGOUT_SYNC) {
    // The sign-out pass downloads nothing, so it must not adopt the cloud's counter: the next
    // sign-in's pass would skip those changes. Only the uploads' own write-backs move it.
    DocAccountHelper& account = DocAccountHelper::instance();
    Poco::Mutex::ScopedLock lock(account.m_mutex);
    if (account.m_cloudUser && account.m_localUser)
      account.m_cloudUser->documentUSN = account.m_localUser->documentUSN;
  }
  m_docConflict->Process(param);
  {
    // A first pass writes one commit per document: they go to a write-ahead log, folded and
    // synced once the transfers end, before the summary reports the pass.
    DatabaseHelper* database =
        param.msgID == DOC_FIRST_SYNC ? NoteControlInfo::GetInstance()->GetDatabaseHelper() : nullptr;
    const bool bulk = database && database->BeginBulkWrites();
    try {
      m_docPool->Start(param);
    } catch (...) {
      // Leaves bulk mode on the error path as well; otherwise the database would stay in it after
      // the pass. It is ended only if BeginBulkWrites succeeded.
      if (bulk) database->EndBulkWrites();
      throw;
    }
    if (bulk) database->EndBulkWrites();
  }
  m_docSyncResult->Process(param);
  return param.response.result;
}

bool DocSync::DoLogOutSyncMsg(Doc_Sync_Param& param) {
  // Transfers are stopped before the wait for the pass lock, so a running pass can end early. The
  // lock is tried first to learn whether a pass is running: only then is the overtake flag set
  // here.
  StopPassesForLogOut();
  std::unique_lock<std::mutex> passes = TryHoldPasses();
  if (!passes.owns_lock()) {
    m_logOutOvertook.store(true);
    passes.lock();
  }
  return LogOutPass(param, passes);
}

void DocSync::StopPassesForLogOut() {
  bool dropped = false;
  // The predicate answers true for each message it is shown, so the queue is emptied, and its
  // assignment records that at least one was dropped.
  queue().RemoveIf([&dropped](const DocMgr_Msg&) { return dropped = true; });
  if (dropped) m_logOutOvertook.store(true);
  StopCurlTask();
}

std::unique_lock<std::mutex> DocSync::TryHoldPasses() {
  return std::unique_lock<std::mutex>(m_passMutex, std::try_to_lock);
}

void DocSync::WaitForRunningPass() {
  m_logOutOvertook.store(true);
  // The lock is released again on return, so another pass may start; the caller still has to get
  // it through TryHoldPasses before LogOutPass.
  std::lock_guard<std::mutex> pass(m_passMutex);
}

bool DocSync::LogOutPass(Doc_Sync_Param& param, const std::unique_lock<std::mutex>& passes) {
  if (!passes.owns_lock() || passes.mutex() != &m_passMutex)
    throw Poco::IllegalStateException("sign-out pass without the pass lock");
  bool ok = false;
  try {
    ok = DoPollSyncMsg(param);
  } catch (...) {
    // The error goes on to the caller, but the transfers must not stay stopped.
    m_logOutOvertook.store(false);
    StartCurlTask();
    throw;
  }
  StartCurlTask();
  // The proxy reads documents joined to their File row, so a document whose fileID matches none
  // would stay out of its reach.
  DocDBHelper::instance().ExecSql("delete from document where fileID not in (select guid from file) ; ");
  // Has to come before ResumeAfterLogOut, whose ResetFailedData refills these caches; in the
  // reverse order that work would be lost. It also drops old guids before ProcessDirtyData
  // replaces them.
  DocSyncProxy::instance().ClearQueue();
  if (!ok && !param.response.failedUploads.empty()) {
    DocSyncProxy::instance().ProcessDirtyData(param.response.failedUploads);
    std::string joined;
    for (const std::string& guid : param.response.failedUploads) joined += (joined.empty() ? "" : ",") + guid;
    OLOG_INFO("guid :%s will sync when user login ", joined);
  }
  ResumeAfterLogOut();
  return ok;
}

// The window sends the sign-out pass to sync now as well, and the user may stay signed in: what
// the stopped pass and the dropped ones would have brought is owed. The stopped transfers rest as
// failed rows past the stored counter, and the skipped ones below it; the next pass takes both.
void DocSync::ResumeAfterLogOut() {
  // Read and cleared in one step, so an overtake leads to at most one follow-up, and it is used up
  // even if the user is no longer signed in.
  if (!m_logOutOvertook.exchange(false)) return;
  if (!DocSyncController::instance().IsLoginAndSwitchOpen()) return;
  OLOG_INFO("the sign-out pass overtook a sync: a pass follows for what it left");
  DocSyncProxy::instance().ResetFailedData();
  // ResetFailedData queues a poll only when it finds failed rows; this one also covers dropped
  // passes that left none, and an equal waiting message is not doubled.
  DocMgr_Msg poll(DOC_POLL_SYNC, std::string());
  AddToQueue(poll);
}

void DocSync::AddToQueue(DocMgr_Msg& msg) { queue().ProduceUnique(DocMgr_Msg(msg)); }

bool DocSync::IsSyncMsg(NOTE_DOC_MSG id) const { return static_cast<bool>(GetCBFunc(id)); }

void DocSync::StartCurlTask() {
  if (!m_docPool) throw Poco::NullPointerException("pool");
  m_docPool->StartCurlTask();
  OLOG_INFO("Start pool curl");
}

void DocSync::StopCurlTask() {
  if (!m_docPool) throw Poco::NullPointerException("pool");
  m_docPool->StopCurlTask();
  OLOG_INFO("Stop pool curl");
}

void DocSync::ExecuteDocWatcher() {
  if (m_docWatcher) m_docWatcher->Run();
}

void DocSync::Stop() {
  if (m_docWatcher) m_docWatcher->Stop();
  // The pool is stopped before the thread, so a running pass is not left to finish its transfers
  // first.
  if (m_docPool) m_docPool->Stop();
  {
    std::lock_guard<std::mutex> lock(m_stopMutex);
    if (m_stopped) return;
    m_stopped = true;
  }
  // Called with m_stopMutex released, so a second Stop can see the flag and return without waiting
  // for the thread.
  StopThread();
  OLOG_INFO("DocSync Stop");
}

}  // namespace SyncService
