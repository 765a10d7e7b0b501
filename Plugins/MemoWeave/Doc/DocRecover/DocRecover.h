#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include <Poco/SharedPtr.h>
#include <Poco/Timestamp.h>

#include "Plugins/MemoWeave/Doc/DocCommon/IWorker.h"
#include "Plugins/MemoWeave/Doc/DocMgr_Msg.h"
#include "base/Sync/WorkerThread.h"

namespace SyncService {

class DownloadDoc;
class DocWorker;

// The result of one requested download, sent as "resCode".
enum ActiveDownloadErrCode {
  ActiveDownloadSuccess = 0,
  ActiveDownloadNetworkDisconnect = 1,
  ActiveDownloadAuthError = 2,
  ActiveDownloadUnknownReason = 3,
  ActiveDownloadRequestParamError = 4,
  ActiveDownloadLocalDbRecordError = 5,
};

// Fetches one document on the user's request, outside the sync pass, on a thread of its own; tells
// the window its start, progress and result, and can be cancelled. One download at a time.
class DocRecover : public IWorker {
 public:
  DocRecover();
  ~DocRecover() override;

  bool Init(DocWorker* docWorker);
  // Sends the start message and runs the download unless one runs already. True.
  bool Start(const DocMgr_Msg& msg);
  // Cancels a started download: the cancel message, the transfer aborted and no result; returns
  // once the download's thread has ended (the transfer stops at its next progress report). True.
  bool Stop(const DocMgr_Msg& msg);

  static std::string GetGUID(const std::string& text);
  static std::string BuildResultMsg(const DocMgr_Msg& msg, int code, int progress);
  static const char* ResultText(int code);

  // Progress of the running transfer, on its thread.
  void DownLoadCallback(double total, double done);
  static int DownLoadCallback(void* context, double total, double done);

 private:
  void Download();
  ActiveDownloadErrCode DownloadImpl(const DocMgr_Msg& msg);
  void SendStartMsg(const DocMgr_Msg& msg);
  void SendCancelMsg(const DocMgr_Msg& msg);
  void SendDownloadMsg(const void* sender);
  DocMgr_Msg Request();

  Poco::SharedPtr<DownloadDoc> m_downloadDoc;
  // The download's own thread, joined before anything it uses goes: a pool thread would still be
  // inside the pool's bookkeeping after its end was signalled.
  SystemTool::WorkerThread m_thread;
  std::mutex m_threadMutex;  // Start, Stop and the destructor drive m_thread from different threads
  // Clear from a Start until the next Stop; under m_threadMutex.
  bool m_stopped = true;
  DocMgr_Msg m_request;
  Poco::Timestamp m_progressStamp;
  // The last percentage sent, of the running download only.
  double m_lastProgress = 0;
  std::mutex m_requestMutex;  // m_request is replaced while the download thread reads it
  bool m_subscribed = false;
};

}  // namespace SyncService
