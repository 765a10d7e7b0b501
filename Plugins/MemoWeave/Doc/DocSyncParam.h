#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteDocMsg.h"

namespace SyncService {

class Document;

// What one sync pass has to do: the cloud side to download, the local side to upload.
struct Doc_Sync_Request {
  // Declared in this order so that localList goes first on destruction.
  std::list<std::shared_ptr<Document>> cloudList;
  std::list<std::shared_ptr<Document>> localList;

  void clear() {
    cloudList.clear();
    localList.clear();
  }
};

// What one sync pass did.
struct Doc_Sync_Respsone {
  bool result = false;
  int elapsedSeconds = 0;
  std::set<std::string> conflictGuids;
  std::list<std::string> failedDownloads;
  std::list<std::string> failedUploads;
  std::uint64_t totalFileSize = 0;

  void clear() {
    result = false;
    elapsedSeconds = 0;
    conflictGuids.clear();
    failedDownloads.clear();
    failedUploads.clear();
    totalFileSize = 0;
  }
};

// Everything one sync pass reads and writes; built on the stack of the thread that runs it.
class Doc_Sync_Param {
 public:
  explicit Doc_Sync_Param(NOTE_DOC_MSG id = DOC_POLL_SYNC) : msgID(id) {
    request.clear();
    response.clear();
  }
  virtual ~Doc_Sync_Param() {
    request.clear();
    response.clear();
  }

  NOTE_DOC_MSG msgID;
  Doc_Sync_Request request;
  Doc_Sync_Respsone response;
};

}  // namespace SyncService
