#pragma once
#include <atomic>
#include <functional>
#include <mutex>

#include <Poco/SharedPtr.h>

#include "Plugins/MemoWeave/Common/Foundation/NoteDocMsg.h"
#include "Plugins/MemoWeave/Doc/DocCommon/IWorker.h"
#include "Plugins/MemoWeave/Doc/DocMgr_Msg.h"
#include "base/Thread/StdTaskerExt.h"

namespace SyncService {

class DocConflict;
class DocPool;
class DocSyncResult;
class DocToFrame;
class DownloadDoc;
class NoteDocWatcher;
class UploadDoc;
class Doc_Sync_Param;

using DocPassHandler = std::function<bool(Doc_Sync_Param&)>;

// Runs the document sync passes on its own thread, one per queued pass message: the cloud's
// counter and pages, the local changes, the settled actions, the transfers and the summary.
// A stop leaves the waiting passes unhandled.
class DocSync : public StdTaskerExt<DocMgr_Msg, NOTE_DOC_MSG, DocPassHandler, true>, public IWorker {
 public:
  DocSync();
  ~DocSync() override;
  DocSync(const DocSync&) = delete;
  DocSync& operator=(const DocSync&) = delete;

  // Builds the pass's objects, binds the proxy to them and starts the thread. True.
  bool Init(DocWorker* worker);
  void Consume(const DocMgr_Msg& msg) override;

  bool DoPollSyncMsg(Doc_Sync_Param& param);
  bool DoMQTTPoolSyncMsg(Doc_Sync_Param& param);
  // The sign-out pass in the caller's thread: drops the waiting passes, stops the running
  // transfers and waits for a pass on the sync thread to end before it starts. When it overtook
  // one of them and the user is still signed in with sync on, a poll follows it.
  bool DoLogOutSyncMsg(Doc_Sync_Param& param);
  // The same in pieces, for a caller that must not hold its own locks while a pass on the sync
  // thread ends: first the drop and the stop, then the pass lock (taken only if free, or waited
  // for), then the pass itself with that lock held.
  void StopPassesForLogOut();
  std::unique_lock<std::mutex> TryHoldPasses();
  void WaitForRunningPass();
  bool LogOutPass(Doc_Sync_Param& param, const std::unique_lock<std::mutex>& passes);

  // Queues a pass unless an equal message already waits.
  void AddToQueue(DocMgr_Msg& msg);
  bool IsSyncMsg(NOTE_DOC_MSG id) const;
  bool IsExistSync() const { return m_inSync.load(); }

  // One comparison of the document files now, in the caller's thread.
  void ExecuteDocWatcher();

  void StartCurlTask() override;
  void StopCurlTask() override;
  void Stop();

  bool Sync(Doc_Sync_Param& param);
  bool GetLocalUserState();
  bool GetCloudSyncData(Doc_Sync_Param& param);
  bool GetCloudUserState();
  bool GetLocalSyncData(Doc_Sync_Param& param);

  Poco::SharedPtr<DocConflict> m_docConflict;
  Poco::SharedPtr<DocToFrame> m_docToFrame;
  Poco::SharedPtr<DocPool> m_docPool;
  Poco::SharedPtr<DocSyncResult> m_docSyncResult;
  Poco::SharedPtr<UploadDoc> m_uploadDoc;
  Poco::SharedPtr<DownloadDoc> m_downloadDoc;
  Poco::SharedPtr<NoteDocWatcher> m_docWatcher;
  std::atomic<bool> m_inSync{false};

 private:
  // The steps of the poll pass after the permission check, from the cloud's counter on.
  bool PollCloud(Doc_Sync_Param& param);
  // After a sign-out pass that stopped a running pass or dropped waiting ones, while the user is
  // still signed in with sync on: the failed rows are taken up again and a poll is queued.
  void ResumeAfterLogOut();

  // Held while a pass runs, so the sign-out pass never overlaps one on the sync thread.
  std::mutex m_passMutex;
  // Set by a sign-out that dropped waiting passes or waited for a running one.
  std::atomic<bool> m_logOutOvertook{false};
  std::mutex m_stopMutex;
  bool m_started = false;
  bool m_stopped = false;
};

}  // namespace SyncService
