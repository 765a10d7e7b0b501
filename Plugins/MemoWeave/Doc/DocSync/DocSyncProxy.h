#pragma once
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Plugins/MemoWeave/Doc/DocMgr_Msg.h"

namespace SyncService {

class Document;
class DocSync;
class DocWorker;
class DownloadDoc;
class UploadDoc;
struct Doc_Sync_Request;

// The document engine's meeting point between a sync pass and the store-wide jobs on the
// Document and File tables and the document files on disk. One per process.
class DocSyncProxy {
 public:
  static DocSyncProxy& instance();
  virtual ~DocSyncProxy();

  // Binds the proxy to the sync pass: its message entry, handlers, frame and server client. True.
  bool Init(DocSync* docSync);

  // Removes one document completely: its Document and File rows in one batch, then the folder
  // that holds its file. A document without a File row removes nothing and gives true. A failed
  // batch keeps the folder, so no row is left pointing at a removed file.
  bool DeleteDbAndFile(const std::shared_ptr<Document>& document);
  // Fetches one document back from the cloud (action 32), stores the account's document count and
  // leaves the document as a modify (22) whose record alone goes up. False, with the action still
  // 32, when the download failed.
  bool UploadDownload(const std::shared_ptr<Document>& document);

  // Takes the cached documents and the dirty rows into the request; true when either list holds
  // one.
  bool GetLocalSyncData(Doc_Sync_Request& request);
  // Appends the stored records of the cached guids not yet in the list, then empties the cache.
  bool GetDownloadQueueData(std::list<std::shared_ptr<Document>>& cloudList);
  // Appends the cached changes not yet in the list with their local action, then empties the
  // cache. False, with the cache kept, at a message that names no upload action.
  bool GetUploadQueueData(std::list<std::shared_ptr<Document>>& localList);
  void AddToUploadQueue(const DocMgr_Msg& msg);
  void AddToDownloadQueue(const std::string& guid);
  void ClearQueue();
  // Removes every synced document with its file. Documents waiting to go up (dirty, a failed
  // upload, or set aside) stay with their files. The batch result.
  bool ClearFinishData();
  // Compares the document files first (edits on disk get marked), then marks the documents of the
  // upload cache dirty and empties it, whatever the marking gave. True.
  bool SetDirtyData();
  // Gives the local-only documents new identities for the next account. True.
  bool CleanDirtyData();
  // Turns each listed document that has a File row and a USN into a new, never-uploaded document
  // in the current store: file moved to the new guid's folder, rows re-keyed in one batch. When
  // the batch fails the file goes back, so row and file always agree. True.
  bool ProcessDirtyData(const std::list<std::string>& guids);
  // Refills the caches from live documents whose transfer failed or whose file is gone, and
  // queues a poll when it cached any; the number of cached entries.
  std::size_t ResetFailedData();
  // Completes the recycle-bin records of the list from the server; its result.
  bool RepairCloudLogicDeleteData(std::list<std::shared_ptr<Document>>& cloudList);
  // Tells the window that the document's local file changed.
  void NotifyUIRefresh(const std::string& guid);

  DocSync* m_docSync = nullptr;
  // The engine's message entry, not owned: store-wide jobs post file removals through it; without
  // one they run at once.
  DocWorker* m_docWorker = nullptr;
  // The pass's handlers, not owned; set by the sync pass that owns them.
  UploadDoc* m_uploadDoc = nullptr;
  DownloadDoc* m_downloadDoc = nullptr;

 private:
  DocSyncProxy();
  DocSyncProxy(const DocSyncProxy&) = delete;
  DocSyncProxy& operator=(const DocSyncProxy&) = delete;

  // Queues msg on the engine's thread, or runs it here without one.
  void PostFileJob(const DocMgr_Msg& msg);

  std::set<DocMgr_Msg> m_uploadCache;
  std::set<std::string> m_downloadCache;
  std::mutex m_mutex;  // guards both caches
};

}  // namespace SyncService
