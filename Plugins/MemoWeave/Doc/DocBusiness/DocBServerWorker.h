#pragma once
#include <functional>
#include <map>
#include <set>
#include <string>

#include <Poco/SharedPtr.h>

#include "base/ILibCurl.h"
#include "base/ModuleLoader.h"

namespace Json {
class Value;
}

namespace SyncService {

// The document engine's client of the business server. Each worker thread owns one, with its own
// transfer module instance, so it serves one request at a time.
class DocBServerWorker {
 public:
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

  Poco::SharedPtr<SystemTool::ModuleLoader<ILibCurl>> m_curlLoader;
  ILibCurl* m_curl = nullptr;

  static std::set<std::string> m_syncGUIDS;
  static std::map<int, std::string> m_errcodeMap;

 private:
  // Sets the account's headers and posts body; may throw.
  bool PostBody(const std::string& url, const std::string& body, std::string& reply);
};

}  // namespace SyncService
