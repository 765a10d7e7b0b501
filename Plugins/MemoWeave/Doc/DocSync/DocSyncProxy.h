#pragma once
#include <memory>

namespace SyncService {

class Document;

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

 private:
  DocSyncProxy();
  DocSyncProxy(const DocSyncProxy&) = delete;
  DocSyncProxy& operator=(const DocSyncProxy&) = delete;
};

}  // namespace SyncService
