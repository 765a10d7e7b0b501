#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <Poco/BasicEvent.h>

namespace SyncService {

class CloudDiskClientModule;
class DocBServerWorker;
class DocRowWriter;
class Document;
class IWorker;

// Carries out the download-side actions of one document: writes the cloud's record into the
// Document table, puts the document's file into its folder (store + guid) and records a failure so
// that a later pass tries again. While a document runs, its Document::localPath holds the path its
// file had before and File::localPath the path the file must end at.
// One instance serves one thread at a time; the clients are borrowed from the owning worker.
class DownloadDoc {
 public:
  DownloadDoc();
  virtual ~DownloadDoc();
  DownloadDoc(const DownloadDoc&) = delete;
  DownloadDoc& operator=(const DownloadDoc&) = delete;

  // Keeps the owner's cloud-disk and business-server clients. True.
  bool Init(IWorker* owner);
  // From now on a document whose checked file is in place is handed to writer for its folder
  // sweep and rows (null: both done here); TakeHandedOver tells whether the last one was.
  void SetRowWriter(DocRowWriter* writer);
  bool TakeHandedOver();
  // The document's and its file's insert or update and the file's id, appended to statements
  // (held rows first); false, with nothing appended, when that cannot be told.
  static bool DocumentStatements(const std::shared_ptr<Document>& document, std::vector<std::string>& statements);

  bool DoNotingMsg(std::shared_ptr<Document> document);
  bool AddMsg(std::shared_ptr<Document> document);
  bool ModifyMsg(std::shared_ptr<Document> document);
  // A recycle-bin document without its cloud-disk reference is completed from the business
  // server first; when that fails nothing is written.
  bool LogicDeleteMsg(std::shared_ptr<Document> document);
  bool PhysicalDeleteMsg(std::shared_ptr<Document> document);

  // Finds the File row to reuse, or makes a new File record.
  bool InitFile(std::shared_ptr<Document> document);
  // Gets the file into its final path, then removes the other files of the document's folder.
  bool DownloadFile(std::shared_ptr<Document> document);
  bool DownloadFileImpl(std::shared_ptr<Document> document);
  // True when a local file can stand in for a transfer: the file in place, or the file under its
  // former name in the same folder, with the cloud's MD5.
  bool NoNeedDownLoad(std::shared_ptr<Document> document) const;
  // Cleans the name, sets the file's paths and creates the folder. False, with nothing on disk
  // changed, when guid or name cannot stand as a path element inside the document store.
  bool FormatDocObject(std::shared_ptr<Document> document);
  void FormatFileName(std::string& name);
  // True, with the row marked as an edit for the next pass, when the local copy holds a change
  // the pass did not settle (a dirty row, or a file whose digest differs from the row's).
  bool KeepsLocalEdit(Document& document);
  bool IsSameParent(const std::string& a, const std::string& b) const;
  // Writes the failed state (the row keeps its action id, the File status 2); the batch result.
  bool ProcessSyncFailed(std::shared_ptr<Document> document);
  // One stored document, ready for a download (action 32) with an empty File; null when there is
  // no readable row.
  std::shared_ptr<Document> GetDocObject(const std::string& guid);

  // Notified, with this object as sender, on the downloading thread when a transfer starts.
  Poco::BasicEvent<void> m_startEvent;

 private:
  // Runs statements of InitFile that must land with the document's own in one transaction.
  bool RunBatch(std::vector<std::string> statements);

  CloudDiskClientModule* m_cloudDiskClient = nullptr;
  DocBServerWorker* m_bServerWorker = nullptr;
  DocRowWriter* m_rowWriter = nullptr;
  bool m_handedOver = false;
  // The document store as last resolved, and the path it was resolved from.
  std::string m_storeResolvedFor;
  std::filesystem::path m_resolvedStore;
  // InitFile's row changes, held for the batch of the same document.
  std::vector<std::string> m_pending;
};

}  // namespace SyncService
