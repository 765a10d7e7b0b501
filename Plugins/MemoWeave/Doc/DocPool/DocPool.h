#pragma once
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include <Poco/AtomicCounter.h>
#include <Poco/Event.h>
#include <Poco/NotificationQueue.h>
#include <Poco/SharedPtr.h>

#include "base/Thread/WorkerThreadPool.h"

namespace SyncService {

class DocClient;
class DocRowWriter;
class DocToFrame;
class DocWorker;
class Document;
class Doc_Sync_Param;

// Carries out a settled pass: downloads two at a time on the pool's two clients, the recycle-bin
// moves as their own batch, then the uploads one by one on the first client in the caller's thread.
// A pool thread hands a downloaded document's folder sweep and rows to the row writer and goes on
// with its next document's requests; a batch ends once the writer has finished its documents too.
// One pass at a time: its caller serialises the passes (DocSync's pass lock). The pool takes no
// lock of its own around a pass, since a pass sends messages through the pump, whose lock comes
// first.
class DocPool {
 public:
  static constexpr int kThreads = 2;

  DocPool();
  virtual ~DocPool();
  DocPool(const DocPool&) = delete;
  DocPool& operator=(const DocPool&) = delete;

  // Starts both threads and returns once both clients are registered. True.
  bool Init(DocWorker* docWorker, DocToFrame* frame);
  void Start(Doc_Sync_Param& param);
  // One download batch; live false for the recycle-bin moves. Empties the batch.
  void ProcessCloudData(std::list<std::shared_ptr<Document>>& batch, bool live);
  // One document on one client; true also for a document skipped because syncing is off or the
  // client's transfers are stopped.
  bool Process(Poco::SharedPtr<DocClient> client, std::shared_ptr<Document> document);
  void ThreadFunc(Poco::NotificationQueue* queue);
  void StartCurlTask();
  void StopCurlTask();
  // Drops the queued documents, joins the threads, finishes the documents handed to the row
  // writer, releases a waiting batch and the clients. True.
  bool Stop();

  Poco::SharedPtr<WorkerThreadPool<DocPool, std::shared_ptr<Document>>> m_threadPool;
  DocToFrame* m_frame = nullptr;
  DocWorker* m_docWorker = nullptr;
  Poco::Event m_finishEvent{Poco::Event::EVENT_AUTORESET};
  Poco::AtomicCounter m_batchTotal;
  Poco::AtomicCounter m_batchDone;
  Doc_Sync_Param* m_syncParam = nullptr;

 private:
  // The client at index, null when there is none (before Init, after Stop).
  Poco::SharedPtr<DocClient> Client(std::size_t index) const;
  std::vector<Poco::SharedPtr<DocClient>> Clients() const;
  // Process; on a pool thread (mayHandOver) a download may end with its rows handed to the row
  // writer (handedOver), which then files the result.
  bool ProcessDocument(Poco::SharedPtr<DocClient> client, std::shared_ptr<Document> document, bool mayHandOver,
                       bool& handedOver);
  // The row writer's end of a handed-over document: its result filed, the batch counted.
  void FinishHandedOver(const std::shared_ptr<Document>& document, bool ok);
  // A cloud change that nothing recorded keeps the stored USN below its own.
  void HoldUsn(const Document& document);
  void UpdateUserUSN();

  std::vector<Poco::SharedPtr<DocClient>> m_clients;
  mutable std::mutex m_clientsMutex;
  std::condition_variable m_clientsReady;
  std::mutex m_holdMutex;
  bool m_held = false;
  std::int64_t m_heldUsn = 0;
  bool m_stopped = false;  // under m_clientsMutex
  // Last, so that its thread ends before anything it reports to goes.
  std::unique_ptr<DocRowWriter> m_rowWriter;
};

}  // namespace SyncService
