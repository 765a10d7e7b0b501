#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace SyncService {

class CloudDiskClientModule;
class DocBServerWorker;
class Document;
class IWorker;

// Carries the local side of a document pass towards the cloud: reads the changed rows with their
// local action, and carries out a document's final action (send, move to the recycle bin, delete
// for good), writing every failure into the row so that a later pass tries again. A File's
// localPath holds the path the file lives at while its path may point at a transfer copy.
// One instance serves one thread at a time; the clients are borrowed from the owning worker.
class UploadDoc {
 public:
  UploadDoc();
  virtual ~UploadDoc();
  UploadDoc(const UploadDoc&) = delete;
  UploadDoc& operator=(const UploadDoc&) = delete;

  // Keeps the owner's cloud-disk and business-server clients. True.
  bool Init(IWorker* owner);

  // Appends every changed row (live first, then recycle bin, then deleted) with its File; false
  // when the query fails or finds no row.
  bool CheckDocTable(std::list<std::shared_ptr<Document>>& documents);
  // The record and File of one changed row; null when the row or its File row cannot be read.
  std::shared_ptr<Document> GetDocObject(const std::vector<std::string>& row);

  bool DoNotingMsg(std::shared_ptr<Document> document);
  bool AddMsg(std::shared_ptr<Document> document);
  bool ModifyMsg(std::shared_ptr<Document> document);
  bool LocalFileContentModifyMsg(std::shared_ptr<Document> document);
  bool LogicDeleteMsg(std::shared_ptr<Document> document);
  bool PhysicalDeleteMsg(std::shared_ptr<Document> document);

  // Sends the record to the business server, up to four times.
  bool SyncServiceData(std::shared_ptr<Document> document);
  // Writes the failed state; the batch result.
  bool ProcessSyncFailed(std::shared_ptr<Document> document);

  // The file step of the add, modify and changed actions.
  bool UploadFile(std::shared_ptr<Document> document);
  // Refreshes the file's size; an empty file the cloud holds is fetched again first.
  bool UploadDownload(std::shared_ptr<Document> document);
  bool GetUploadAction(std::shared_ptr<Document> document, std::string& transferPath, bool& removeCopy,
                       bool& sendFile);
  // A copy beside source named by the current time in milliseconds.
  bool CopyDocFile(const std::string& source, std::string& destination);
  // One attempt: pre-upload, then the whole file or its parts, confirmed.
  bool UploadFileImpl(std::shared_ptr<Document> document);

 private:
  bool UploadParts(std::shared_ptr<Document> document, std::int64_t partSize);

  CloudDiskClientModule* m_cloudDiskClient = nullptr;
  DocBServerWorker* m_bServerWorker = nullptr;
};

}  // namespace SyncService
