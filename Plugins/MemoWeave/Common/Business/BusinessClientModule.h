#pragma once
// Base of every client of the business server: owns one libWireFetch instance, keeps the request
// headers in step with the signed-in account, posts JSON with up to three attempts on time-outs
// and checks the reply envelope {"code","msg","data"}.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"

namespace Json {
class Value;
}

namespace SyncService {

class AccountHelper;
class AccountConfig;
class BusinessClientModulePrivate;

class BusinessClientModule {
 public:
  // The value of the request member "type".
  enum SyncType : std::int32_t { NoteSync = 0, ToDoSync = 1 };

  // Codes the frame reports besides the cloud's own and the transfer module's.
  static constexpr std::int32_t kCodeUnusable = -1;    // no module, unusable reply
  static constexpr std::int32_t kCodeException = -3;   // the transfer module threw
  static constexpr std::int32_t kCodeNotJson = -4;     // the reply does not parse
  static constexpr std::int32_t kCodeTimeout = 28;     // libcurl's operation time-out
  static constexpr std::int32_t kCodeTokenRejected = 401;
  static constexpr int kMaxAttempts = 3;

  BusinessClientModule();
  virtual ~BusinessClientModule();
  BusinessClientModule(const BusinessClientModule&) = delete;
  BusinessClientModule& operator=(const BusinessClientModule&) = delete;

  bool InitCurl(bool registerStop);
  void StopCurl(NoteControlInfo::Control control);
  bool CheckHTTPHeader();

  bool Exec(const std::string& url, const std::string& body, std::int32_t& code, std::string& response);
  bool Post(const std::string& url, const std::string& body, std::int32_t& code, std::string& msg, Json::Value& data);
  // Post in two halves, for callers that read the reply text their own way first. PostText is
  // false (logged, code set) when no reply worth reading came; an error status carrying an
  // envelope is a reply. ReadReply is what Post does with the reply text.
  bool PostText(const std::string& url, const std::string& body, std::int32_t& code, std::string& response);
  bool ReadReply(const std::string& url, const std::string& response, std::int32_t& code, std::string& msg,
                 Json::Value& data);
  bool CheckResJsonStrBody(const std::string& text, Json::Value& root, std::string& errors);
  bool CheckResCode(const Json::Value& root, std::int32_t& code, std::string& msg);
  // The reply of an upload: JSON (else code -1), an accepted code (CheckResCode; a refusal is
  // logged as "res:" with ReplyForLog) and a "data" object (else "no data", code -1). True
  // leaves the reply in root with root["data"] an object.
  bool CheckUploadReply(const std::string& response, Json::Value& root, std::int32_t& code);
  // What a log record tells of a reply: the envelope's code and msg, when it has them, and the
  // body's length, never the body itself, which can carry the user's notes and to-dos.
  static std::string ReplyForLog(const std::string& reply);

  bool SyncGetSyncState(std::int32_t type, std::int64_t& updateCount, std::int64_t& fullSyncBefore,
                        bool& hisSyncComplete, std::int32_t& hisSyncType);
  bool AccountGetConfig(AccountConfig* config);
  bool AccountSaveConfig(const std::string& body);

  AccountHelper* GetAccountHelper();
  // The headers the next request sends (as last refreshed).
  std::map<std::string, std::string> GetRequestHeaders() const;

  const std::string requestFailure = "http request header or request failed.";

 private:
  void SendTokenExpire();

  std::unique_ptr<BusinessClientModulePrivate> d;
};

}  // namespace SyncService
