#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace SyncService {

class Document;
class DocumentDBModulePrivate;

// Creates table Document and serves the usage report and the recycle-bin purge.
class DocumentDBModule {
 public:
  DocumentDBModule();
  virtual ~DocumentDBModule();
  DocumentDBModule(const DocumentDBModule&) = delete;
  DocumentDBModule& operator=(const DocumentDBModule&) = delete;

  bool InitDB();
  int GetDocNumW688_10076();
  bool GetRecyclebinDocuments(std::list<std::shared_ptr<Document>>& documents);
  bool DocumentSetPhysicallyDelete(const std::string& guid);

 private:
  std::unique_ptr<DocumentDBModulePrivate> d;
};

}  // namespace SyncService
