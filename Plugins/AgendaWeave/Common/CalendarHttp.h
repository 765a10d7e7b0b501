#pragma once
// The calendar's one client of the calendar cloud: the five request addresses, the signed-in
// user sent in the headers and the body of every request, time-out retries, the checks made
// before a request with their result codes, and the shared reaction to a refused reply.
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/ILibCurl.h"
#include "base/ModuleLoader.h"
#include "base/Sync/ReplyEnvelope.h"

class CalendarHttp {
 public:
  // Result codes of a sync step.
  static constexpr int kResultOk = 100;
  static constexpr int kResultTransfer = 101;
  static constexpr int kResultDatabase = 102;
  static constexpr int kResultRefused = 103;
  static constexpr int kResultNoUser = 104;
  // The envelope code of an expired token.
  static constexpr int kCodeTokenExpired = 401;
  // The transport's time-out, the only failure sent again.
  static constexpr int kTimeoutError = 28;
  static constexpr int kMaxAttempts = 3;

  static const char* const kTransferModuleFile;
  static const char* const kPullMappingPath;
  static const char* const kPullDataPath;
  static const char* const kPushDataPath;
  static const char* const kOldToNewPath;
  static const char* const kMigratedPath;

  // The process-wide client. Its end may come among the exit handlers, when the transfer module's
  // own statics and the logger's per-thread state are gone: it leaves the module as it is,
  // untouched. Release, while the plug-in goes, is what frees it.
  static CalendarHttp& GetInstance();
  // Longer replies are logged by their length: masking a large download costs as much as reading it.
  static constexpr std::size_t kLoggedReplyLimit = 16 * 1024;
  // A reply text for the log: JSON with its secrets masked, anything else (or anything longer than
  // kLoggedReplyLimit) by its length.
  static std::string ReplyForLog(const std::string& reply);
  // How the calendar cloud's envelope is read: "code" must be there, and one that is no whole
  // number reads as 0.
  static constexpr SystemTool::ReplyEnvelope::Options kEnvelope{SystemTool::ReplyEnvelope::CodeReading::PresentAsZero,
                                                                false};

  // A client over the transfer module at modulePath (GetInstance uses the host's folder); its end
  // frees the module.
  explicit CalendarHttp(std::string modulePath);
  ~CalendarHttp();
  CalendarHttp(const CalendarHttp&) = delete;
  CalendarHttp& operator=(const CalendarHttp&) = delete;

  bool Config();
  // The plug-in's end: the transfer module freed; a later Config loads it again.
  void Release();
  void UpdateUrl();
  bool SetUserInfo(const std::string& openid, const std::string& token);
  bool GetUserStatus();
  bool CheckStatus(int& code, std::string& text);
  bool CheckStatus();
  std::string AppendUserInfo(const std::string& body);
  bool PostJsonString(const std::string& url, const std::string& body, std::string& reply, int& code,
                      std::string& text);
  bool Pullmapping(std::string body, std::string& reply, int& code, std::string& text);
  bool PullData(std::string body, std::string& reply, int& code, std::string& text);
  bool PushData(std::string body, std::string& reply, int& code, std::string& text);
  bool OldToNew(std::string& reply);
  bool MIGRATED(std::string& reply);
  void ExcptionRespond(int code);
  void SetMqttStatus(bool status);

  std::atomic<bool> logoutConfirmed{false};
  std::atomic<bool> firstSyncPending{true};
  std::atomic<bool> loginRunning{false};
  std::atomic<bool> mqttStatus{false};

 private:
  CalendarHttp(std::string modulePath, bool processWide);
  ILibCurl* Curl() const;
  // One attempt with the migration body.
  bool PostMigration(const std::string& url, std::string& reply);
  std::string& UserField(const char* name);

  const std::string m_modulePath;
  const bool m_processWide;
  std::unique_ptr<SystemTool::ModuleLoader<ILibCurl>> curlLoader;
  std::mutex urlMutex;  // the addresses, rebuilt by the host's thread while the worker reads them
  std::string pullmappingUrl;
  std::string pulldataUrl;
  std::string pushdataUrl;
  std::string oldtonewUrl;
  std::string migratedUrl;
  std::mutex userMutex;
  std::map<std::string, std::string> userHeaders;
};
