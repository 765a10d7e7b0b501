#pragma once
#include <memory>

#include <Poco/SharedPtr.h>

#include "Plugins/MemoWeave/Doc/DocCommon/IWorker.h"

namespace SyncService {

class Document;
class DownloadDoc;
class UploadDoc;

// One pool thread's dispatcher: hands a document to the upload or download handler its final
// action names, on this client's own cloud-disk and business-server clients.
class DocClient : public IWorker {
 public:
  DocClient();
  ~DocClient() override;

  // The worker's clients, then both handlers bound to them. True.
  bool Init(DocWorker* docWorker);
  // The handler's result; false, with a warning, for an action without handler.
  bool Process(std::shared_ptr<Document> document);

  Poco::SharedPtr<UploadDoc> m_uploadDoc;
  Poco::SharedPtr<DownloadDoc> m_downloadDoc;
};

}  // namespace SyncService
