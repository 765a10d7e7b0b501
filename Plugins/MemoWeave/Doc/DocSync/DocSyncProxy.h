#pragma once
#include <memory>

namespace SyncService {

class Document;
class DownloadDoc;

// The document engine's meeting point between a sync pass and the store-wide jobs on the
// Document and File tables and the document files on disk. One per process.
class DocSyncProxy {
 public:
  static DocSyncProxy& instance();
  virtual ~DocSyncProxy();

  // Removes one document completely: its Document and File rows in one batch, then the folder
  // that holds its file. A document without a File row removes nothing and gives true. A failed
  // batch keeps the folder, so no row is left pointing at a removed file.
  bool DeleteDbAndFile(const std::shared_ptr<Document>& document);
  // Fetches one document back from the cloud (action 32), stores the account's document count and
  // leaves the document as a modify (22) whose record alone goes up. False, with the action still
  // 32, when the download failed.
  bool UploadDownload(const std::shared_ptr<Document>& document);

  // The pass's download handler, not owned; set by the sync pass that owns it.
  DownloadDoc* m_downloadDoc = nullptr;

 private:
  DocSyncProxy();
  DocSyncProxy(const DocSyncProxy&) = delete;
  DocSyncProxy& operator=(const DocSyncProxy&) = delete;
};

}  // namespace SyncService
