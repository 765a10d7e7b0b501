#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <Poco/SharedPtr.h>

#include "base/ILibCurl.h"
#include "base/ModuleLoader.h"

namespace Json {
class Value;
}

namespace SyncService {

class Document;
using DocumentList = std::list<std::shared_ptr<Document>>;

// The document engine's client of the business server. Each worker thread owns one, with its own
// transfer module instance, so it serves one request at a time.
class DocBServerWorker {
 public:
  // The business server's data type of documents.
  static constexpr int kDocumentSyncType = 2;
  // Reply codes after which a record call is not repeated: the server will answer the same.
  static constexpr int kCodeRequestRefused = 10002;
  static constexpr int kCodeRecordRefused = 10004;
  static constexpr int kCodeServerFailure = 50000;
  static constexpr int kCodeAlreadyApplied = 50300;

  DocBServerWorker();
  virtual ~DocBServerWorker();
  DocBServerWorker(const DocBServerWorker&) = delete;
  DocBServerWorker& operator=(const DocBServerWorker&) = delete;

  // Loads this worker's own transfer module; false, logged, when it cannot be loaded.
  bool Init();

  // The reply envelope: true only for code 0. Otherwise code is the reply's code with its "msg"
  // (when a text) in text, or -1 with "json has not code" or "json.code not an integer".
  static bool CheckResCode(const Json::Value& reply, int& code, std::string& text);
  // The same, logging a refusal with the request's URL.
  static bool CheckResCode(const Json::Value& reply, const std::string& url);

  // The cloud's document counter; updateCount is left as it is when the reply has none.
  bool GetSyncState(long long& updateCount);
  // After a failed getSyncState: repeats it once with the transfer traced, at most once per
  // transport code and local day. False only for code 0.
  bool DiagnosticLibcurl(int code);

  // The local date ("%Y-%m-%d") the diagnosis goes by; the system's when not set.
  static void SetDiagnosisDay(std::function<std::string()> today);
  // Now, in milliseconds since 1970, for the age of recycle-bin entries; the system's when not set.
  static void SetClock(std::function<int64_t()> nowMs);

  // One page of the cloud's document changes after afterUsn: the taken elements are appended to
  // out (live, then deleted for good, then recycle bin), and the counters say where the feed ends
  // and where the next page starts. On false nothing of the caller's changes.
  bool GetSyncChunk(long long afterUsn, int maxEntries, long long& updateCount, long long& chunkHighUsn,
                    DocumentList& out);
  // The array parent[key] as elements of that deleted state; false when there is no such array.
  bool FormattingCloudElementArray(const Json::Value& parent, const std::string& key, int deleted,
                                   DocumentList& out);
  // Whether the paging run takes element: not taken already, a guid usable as a folder name, and
  // not a recycle-bin entry of 60 local days or more.
  static bool IsValidElement(std::shared_ptr<Document> element);
  // Every document below beforeUsn, newest first, page by page; true when any was listed.
  bool GetBeforeSyncChunk(long long beforeUsn, int maxEntries, DocumentList& out);
  // One page of that listing; next takes the page's smallest USN. True when the page held one.
  bool GetBeforeSyncChunkImpl(long long beforeUsn, int maxEntries, DocumentList& out, long long& next);

  // Fills one element from document/get; its errorCode takes the reply's code.
  bool GetDocumentInfo(std::shared_ptr<Document> element);
  // Overwrites the selected elements with the cloud's records in one getBatch request: those in
  // the recycle bin (or being restored from it) with repairRecycled, else all but the deleted.
  bool GetCloudDocInfos(DocumentList& elements, bool repairRecycled);

  // Tells the cloud of a new (action 21) or changed document; the account's count follows the
  // reply only when no other change came between.
  bool SyncCreateSync(std::shared_ptr<Document> element);
  // Tells the cloud of a document moved to the recycle bin (23) or deleted for good (24).
  bool SyncDeleteSync(std::shared_ptr<Document> element);

  Poco::SharedPtr<SystemTool::ModuleLoader<ILibCurl>> m_curlLoader;
  ILibCurl* m_curl = nullptr;

  static std::set<std::string> m_syncGUIDS;
  static std::map<int, std::string> m_errcodeMap;

 private:
  // Sets the account's headers and posts body; may throw.
  bool PostBody(const std::string& url, const std::string& body, std::string& reply);
  // The same, catching: an exception is logged as "http fail" and sets threw.
  bool TryPost(const std::string& url, const std::string& body, std::string& reply, bool& threw);
  // Posts a getBatch or getList request and reads its reply ("code" missing reads as 0), whose
  // "data" must be an array. False, logged, on any failure.
  bool PostForList(const std::string& url, const Json::Value& request, Json::Value& reply);
  // The log lines of one upload call.
  struct UploadTexts {
    const char* failed;
    const char* notJson;
    const char* noData;
  };
  // Posts an upload call and checks its envelope (the code lands in errorCode); true when "data"
  // is an object.
  bool PostUploadCall(const std::string& url, const Json::Value& body, const UploadTexts& texts,
                      int32_t& errorCode, Json::Value& reply);
};

}  // namespace SyncService
