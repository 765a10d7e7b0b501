/*
 * Runs one sync pass: the cloud changes go through the pool threads in up to two batches, then the
 * local changes run in the caller's thread. Pool threads and the row writer both count finished
 * documents into m_batchDone, and whichever reaches m_batchTotal wakes the waiting batch.
 * Downloads that failed without a record, or were skipped, lower a held USN, which is applied to
 * the user before the USN is updated. Init must precede Start, and on shutdown the pool threads
 * end before the writer they feed.
 */
#include "Plugins/MemoWeave/Doc/DocPool/DocPool.h"

#include <algorithm>
#include <exception>

#include <Poco/AutoPtr.h>
#include <Poco/Error.h>
#include <Poco/Exception.h>
#include <Poco/Thread.h>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocSyncController.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"
#include "Plugins/MemoWeave/Doc/DocPool/DocClient.h"
#include "Plugins/MemoWeave/Doc/DocPool/DocRowWriter.h"
#include "Plugins/MemoWeave/Doc/DocPool/DownloadDoc.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocToFrame.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "base/LogHeader.h"

namespace SyncService {

namespace {

constexpr long kPoolSettleMs = 100;

using PoolDocumentWork = WorkNotification<std::shared_ptr<Document>>;

// Logs the exception being handled, in the form every document job uses.
void LogPoolException() {
  // Rethrows the exception in flight to sort it by type, so this may be called only from inside a
  // catch block; with no active exception the bare throw ends the process.
  try {
    throw;
  } catch (const Poco::Exception& e) {
    OLOG_WARN("Poco exception :%s ", e.displayText());
  } catch (const std::exception& e) {
    OLOG_WARN("Std exception :%s ", e.what());
  } catch (...) {
    OLOG_WARN("Unknown exception :%d-%s", Poco::Error::last(), Poco::Error::getMessage(Poco::Error::last()));
  }
}

}  // namespace

DocPool::DocPool()
    : m_rowWriter(std::make_unique<DocRowWriter>(
          [this](const std::shared_ptr<Document>& document, bool ok) { FinishHandedOver(document, ok); })) {}

DocPool::~DocPool() {
  // The pool threads hand documents to the writer: they end first.
  if (m_threadPool) m_threadPool->Stop();
  m_rowWriter->Stop();
  std::lock_guard<std::mutex> lock(m_clientsMutex);
  m_clients.clear();
}

// The engine pointer and the frame are set and the writer is started before the threads, because
// ThreadFunc reads m_docWorker at once and uses the writer after each document.
bool DocPool::Init(DocWorker* docWorker, DocToFrame* frame) {
  m_docWorker = docWorker;
  m_frame = frame;
  m_rowWriter->Start();
  m_threadPool = new WorkerThreadPool<DocPool, std::shared_ptr<Document>>(this, &DocPool::ThreadFunc, kThreads);
  m_threadPool->Start();
  {
    // Start and the transfer switches use the clients; both threads register theirs first.
    std::unique_lock<std::mutex> lock(m_clientsMutex);
    m_clientsReady.wait(lock, [this] { return m_clients.size() >= static_cast<std::size_t>(kThreads); });
  }
  OLOG_INFO("DocPool start");
  Poco::Thread::sleep(kPoolSettleMs);
  return true;
}

void DocPool::ThreadFunc(Poco::NotificationQueue* queue) {
  OLOG_INFO("Thread start");
  Poco::SharedPtr<DocClient> client(new DocClient());
  client->Init(m_docWorker);
  {
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    m_clients.push_back(client);
  }
  m_clientsReady.notify_all();
  for (;;) {
    // AutoPtr takes over the reference the queue hands out, so the notification is released at the
    // end of each round. A null item means the wait was woken without work, and the loop waits
    // again.
    Poco::AutoPtr<Poco::Notification> item(queue->waitDequeueNotification());
    if (!item) continue;
    if (dynamic_cast<StopNotification*>(item.get())) break;
    bool handedOver = false;
    if (const auto* work = dynamic_cast<PoolDocumentWork*>(item.get()))
      ProcessDocument(client, work->value(), true, handedOver);
    // With nothing more queued the batch is ending: its rows need not wait for others.
    if (queue->empty()) m_rowWriter->Flush();
    // A document is counted exactly once: here when this thread finished it, or in
    // FinishHandedOver when the row writer did. Counting a handed-over one here would end the
    // batch before its rows are written.
    if (!handedOver && ++m_batchDone >= m_batchTotal.value()) m_finishEvent.set();
  }
  OLOG_INFO("Thread end");
}

void DocPool::Start(Doc_Sync_Param& param) {
  // Kept as a pointer that pool threads and the row writer read, so param must stay alive for the
  // whole pass.
  m_syncParam = &param;
  {
    std::lock_guard<std::mutex> lock(m_holdMutex);
    m_held = false;
  }
  m_frame->SyncStart(param);
  std::list<std::shared_ptr<Document>>& cloud = param.request.cloudList;
  if (!cloud.empty()) {
    std::list<std::shared_ptr<Document>> others, recycled;
    // Null entries land in others, where they are still queued and counted. With five changes of
    // which two are recycle-bin moves, a batch of three runs to its end before the batch of two
    // starts.
    for (const std::shared_ptr<Document>& d : cloud)
      (d && d->localDataStatus == DOWNLOAD_LOGIC_DELETE ? recycled : others).push_back(d);
    ProcessCloudData(others, true);
    ProcessCloudData(recycled, false);
    UpdateUserUSN();
  }
  std::list<std::shared_ptr<Document>>& local = param.request.localList;
  if (!local.empty()) {
    // A log-out pass may find the transfers stopped, and ProcessDocument skips every document on a
    // stopped client. Only the first client is started again, since the uploads use no other.
    if (param.msgID == DOC_LOGOUT_SYNC) {
      if (Poco::SharedPtr<DocClient> first = Client(0)) first->StartCurlTask();
    }
    m_frame->InitLocalProgress(local);
    m_frame->SendUploadBeginMsg();
    for (const std::shared_ptr<Document>& d : local) {
      if (d) d->dispatchAction = d->localDataStatus;
      Process(Client(0), d);
    }
    m_frame->SendUploadEndMsg();
    UpdateUserUSN();
  }
  m_frame->SyncFinish(param);
}

void DocPool::ProcessCloudData(std::list<std::shared_ptr<Document>>& batch, bool live) {
  if (batch.empty()) return;
  m_frame->InitCloudProgress(batch, live);
  // Both counters are set before anything is queued; a thread finishing its first document early
  // would otherwise compare against the previous batch's total.
  m_batchTotal = static_cast<int>(batch.size());
  m_batchDone = 0;
  m_frame->SendDownloadBeginMsg(live);
  bool stopped = false;
  {
    // The stop flag is tested and the documents are queued under the one lock Stop takes to set
    // the flag. Either this batch sees the stop and queues nothing, or its documents are queued
    // before the stop empties the queue.
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    stopped = m_stopped || !m_threadPool;
    if (!stopped) {
      for (const std::shared_ptr<Document>& d : batch) {
        if (d) d->dispatchAction = d->localDataStatus;
        m_threadPool->AddtoQueue(d);
      }
    }
  }
  if (!stopped) m_finishEvent.wait();
  // Documents a stop dropped were never handled.
  {
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    stopped = m_stopped;
  }
  // After a stop it is not known here which documents were handled, so the whole batch is held.
  if (stopped)
    for (const std::shared_ptr<Document>& d : batch)
      if (d) HoldUsn(*d);
  m_frame->SendDownloadEndMsg(live);
  batch.clear();
}

bool DocPool::Process(Poco::SharedPtr<DocClient> client, std::shared_ptr<Document> document) {
  bool handedOver = false;
  return ProcessDocument(std::move(client), std::move(document), false, handedOver);
}

bool DocPool::ProcessDocument(Poco::SharedPtr<DocClient> client, std::shared_ptr<Document> document,
                              bool mayHandOver, bool& handedOver) {
  handedOver = false;
  // False for a null document, so the later HoldUsn calls guarded by it can dereference the
  // pointer.
  const bool download = document && DocUtil::IsDownloadMsg(document->dispatchAction);
  try {
    if (!client || !client->m_cloudDiskClient || !document || !m_syncParam || !m_frame)
      throw Poco::NullPointerException("document, client or pass missing");
    // A skipped download reports true but still holds its USN, so the change is not passed over.
    // It leaves m_passRemaining untouched and files no result.
    if (!DocSyncController::instance().AllowSync(m_syncParam->msgID) ||
        client->m_cloudDiskClient->IsStopDownload()) {
      if (download) HoldUsn(*document);
      return true;
    }
    const int remaining = --m_frame->m_passRemaining;
    OLOG_SENSITIVE("process msg:[%d][%s][%s][%s][%s][%lld][%d/%d]", document->dispatchAction,
                   DocUtil::GetMsgIDDesc(static_cast<NOTE_DOC_MSG>(document->dispatchAction)), document->guid,
                   document->documentKey, document->name, document->updateSequenceNum, remaining,
                   m_frame->m_passTotal.value());
    bool ok = false;
    bool threw = false;
    document->failureRecorded = false;
    DownloadDoc* const downloads = client->m_downloadDoc.get();
    try {
      // Uploads and other direct calls to Process pass no writer, so nothing can be handed over
      // there. The setting is renewed for each document because the handler is reused.
      if (downloads) downloads->SetRowWriter(mayHandOver ? m_rowWriter.get() : nullptr);
      ok = client->Process(document);
    } catch (...) {
      // A handler that throws has failed: the pass must not report success over it.
      LogPoolException();
      threw = true;
    }
    // Handed over, the document is the writer's: it files the result once the rows are written.
    handedOver = downloads && downloads->TakeHandedOver();
    if (handedOver) return true;
    // A failure the handler recorded needs no hold. After an exception the hold is made regardless
    // of failureRecorded.
    if (download && !ok && (threw || !document->failureRecorded)) HoldUsn(*document);
    m_frame->SetResult(document, ok, *m_syncParam);
    return ok;
  } catch (...) {
    LogPoolException();
  }
  if (download) HoldUsn(*document);
  return false;
}

void DocPool::StartCurlTask() {
  // Works on a copy of the list, so m_clientsMutex is not held during the calls and the clients
  // stay alive until the loop ends.
  for (Poco::SharedPtr<DocClient>& client : Clients()) client->StartCurlTask();
}

void DocPool::StopCurlTask() {
  for (Poco::SharedPtr<DocClient>& client : Clients()) client->StopCurlTask();
}

bool DocPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    m_stopped = true;
  }
  if (m_threadPool) m_threadPool->Stop();
  // Stopped after the pool threads are joined, so documents they handed over last are still
  // written and filed.
  m_rowWriter->Stop();
  // A batch waiting for documents the stop dropped ends now.
  m_finishEvent.set();
  {
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    while (!m_clients.empty()) m_clients.pop_back();
  }
  OLOG_INFO("DocPool stop");
  return true;
}

Poco::SharedPtr<DocClient> DocPool::Client(std::size_t index) const {
  std::lock_guard<std::mutex> lock(m_clientsMutex);
  return index < m_clients.size() ? m_clients[index] : Poco::SharedPtr<DocClient>();
}

std::vector<Poco::SharedPtr<DocClient>> DocPool::Clients() const {
  std::lock_guard<std::mutex> lock(m_clientsMutex);
  return m_clients;
}

void DocPool::FinishHandedOver(const std::shared_ptr<Document>& document, bool ok) {
  if (document) {
    if (!ok && !document->failureRecorded) HoldUsn(*document);
    if (m_frame && m_syncParam) m_frame->SetResult(document, ok, *m_syncParam);
  }
  // Counts a null document or a failed write too; otherwise the batch would wait forever.
  if (++m_batchDone >= m_batchTotal.value()) m_finishEvent.set();
}

void DocPool::HoldUsn(const Document& document) {
  std::lock_guard<std::mutex> lock(m_holdMutex);
  // The lowest failed change decides. If changes 118 and 115 fail, the held value goes from 117 to
  // 114, which leaves both above the stored USN.
  const std::int64_t below = document.updateSequenceNum - 1;
  m_heldUsn = m_held ? std::min(m_heldUsn, below) : below;
  m_held = true;
}

void DocPool::UpdateUserUSN() {
  DocAccountHelper& account = DocAccountHelper::instance();
  {
    std::lock_guard<std::mutex> hold(m_holdMutex);
    Poco::Mutex::ScopedLock lock(account.m_mutex);
    // The USN is only ever lowered here: with 114 held, 130 becomes 114 while 110 stays. Both
    // locks are released before the account's own update is called.
    if (m_held && account.m_cloudUser && account.m_cloudUser->documentUSN > m_heldUsn)
      account.m_cloudUser->documentUSN = m_heldUsn;
  }
  account.UpdateUserUSN();
}

}  // namespace SyncService
