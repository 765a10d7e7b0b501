#pragma once
#include <list>
#include <map>
#include <memory>
#include <string>

#include <Poco/AtomicCounter.h>
#include <Poco/Mutex.h>
#include <Poco/Stopwatch.h>

#include "Plugins/MemoWeave/Common/Foundation/NoteDocMsg.h"

namespace SyncService {

class Document;
class Doc_Sync_Param;

// Turns what happens in a document pass into window messages and usage events, and files each
// document's result by the action it was dispatched with.
class DocToFrame {
 public:
  // Action id to the guids of that action, in the order their results arrived.
  using GuidMap = std::map<int, std::list<std::string>>;

  DocToFrame();
  virtual ~DocToFrame();

  // Restarts the pass timer, keeps the pass's message id and counts its documents.
  void SyncStart(const Doc_Sync_Param& param);
  // Counters of a download phase: live counts every document but those deleted for good.
  void InitCloudProgress(std::list<std::shared_ptr<Document>>& documents, bool live);
  void SendDownloadBeginMsg(bool live);
  // Files one document's result, reports its error codes and sends its progress. Any thread.
  void SetResult(std::shared_ptr<Document> document, bool success, Doc_Sync_Param& param);
  // The end messages of a download phase; empties both download maps.
  void SendDownloadEndMsg(bool live);
  void SendDownloadEndMsg(const std::string& doneName, const std::string& failedName);
  void InitLocalProgress(std::list<std::shared_ptr<Document>>& documents);
  void SendUploadBeginMsg();
  // The end messages of the upload phase; without results none.
  void SendUploadEndMsg();
  // The pass failed when any document failed; its whole seconds.
  void SyncFinish(Doc_Sync_Param& param);
  void SendProgressMsg(std::shared_ptr<Document> document, const Doc_Sync_Param& param);
  // Downloads report progress; uploads only in a pass without cloud changes; 34 and 24 never.
  bool IsProgressMsg(int action, const Doc_Sync_Param& param);
  // A window message with the map as list exdata; empty when the map names no guid.
  std::string GenerateMsg(const std::string& name, const GuidMap& map);
  // "documents", "remove" (23, 33) and "delete" (24, 34) with lastUpdateCount; empty without guids.
  std::string GenerateExdata(const GuidMap& map, long long lastUpdateCount);

  // The notices and the failure event of one error code: 23000 tells the window the cloud is
  // full, 401 that the token expired; every code but 0 becomes a "W688|10259" event with detail,
  // or the code's own text when detail is empty. Any thread.
  static void ProcessErrorCode(int code, const std::string& detail);
  // The error codes of a document and of its file.
  void SendErrorCodeMsg(std::shared_ptr<Document> document);
  // Tells the window that the local file of this document changed.
  void SendRefreshGuidUIMsg(const std::string& guid);

  NOTE_DOC_MSG m_passId = DOC_MSG_UNKNOWN;
  GuidMap m_uploadsDone;
  GuidMap m_uploadsFailed;
  GuidMap m_downloadsDone;
  GuidMap m_downloadsFailed;
  std::list<std::string> m_outbox;
  GuidMap m_progressMap;
  Poco::AtomicCounter m_total;
  Poco::AtomicCounter m_finish;
  std::string m_lastProgressText;
  Poco::Stopwatch m_passTimer;
  GuidMap m_refreshMap;
  std::string m_lastRefreshText;
  Poco::Mutex m_resultMutex;
  // Documents of the pass, both lists, and those not yet handed to a handler.
  Poco::AtomicCounter m_passTotal;
  Poco::AtomicCounter m_passRemaining;

 private:
  void SendOutbox();
};

}  // namespace SyncService
