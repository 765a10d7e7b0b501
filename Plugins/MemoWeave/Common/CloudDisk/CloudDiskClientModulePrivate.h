#pragma once
// State of one cloud-disk client: its transfer module, header map, URL table and token cache.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "base/ILibCurl.h"
#include "base/ModuleLoader.h"
#include "base/Sync/ReplyEnvelope.h"

namespace Json {
class Value;
}

namespace SyncService {

class AccountHelper;

class CloudDiskClientModulePrivate {
 public:
  static constexpr std::int32_t kNoRegistration = -1;

  explicit CloudDiskClientModulePrivate(AccountHelper* helper);

  // Builds the URL table; an unchanged host text keeps it.
  void UpdateDN(const std::string& host);
  // Brings "openId" and "token" up to date; true while syncing is allowed.
  bool CheckCurlHeader();

  // How a meta POST ended: not sent (no module, or syncing not allowed), failed in transport
  // (code holds the transfer module's code), or answered (response holds the reply).
  enum class PostResult { NotSent, Failed, Answered };
  // Sets the request head and posts up to `attempts` times, repeating only after a time-out.
  // lastCode, when given, takes the code of each failed attempt. CheckCurlHeader runs first.
  PostResult PostMeta(const std::string& url, const std::string& body, ContentTypeEnum type, int attempts,
                      std::string& response, std::int32_t& code, std::int32_t* lastCode);
  // The code of a failed transfer: the HTTP status when the answer carried an error status (the
  // module then keeps an older transport code), else the module's own code.
  std::int32_t FailureCode();
  // Reads JSON in the reader's default settings; errors holds the reader's text on failure.
  static bool ParseJson(const std::string& text, Json::Value& root, std::string& errors);
  // What the record of a reply that is no JSON adds to the client's text.
  enum class NotJsonDetail { ReplyLength, ParserText };
  // Checks the envelope of a reply. A reply that is no JSON, has no integer "code" or, when
  // asked for, no "data" object is logged with the client's texts and sets code to -1. A refusal
  // sets code to the cloud's and is left to the caller to log, since each request words that
  // record its own way. The result keeps the code as read.
  SystemTool::ReplyEnvelope::Result ReadReply(const std::string& response,
                                              const SystemTool::ReplyEnvelope::Options& options,
                                              NotJsonDetail detail, Json::Value& root, std::int64_t& code) const;
  static std::int64_t NowMs();

  AccountHelper* accountHelper = nullptr;
  std::map<std::string, std::string> headers;
  std::unique_ptr<SystemTool::ModuleLoader<ILibCurl>> curlLoader;
  ILibCurl* curl = nullptr;
  // The owner's progress callback: a download puts its digest step in front of it for the
  // length of the transfer, then hands the slot back.
  CurlProgressFunc downloadFunc = nullptr;
  void* downloadContext = nullptr;
  std::int32_t stopCurlId = kNoRegistration;
  std::function<void(NoteControlInfo::Control)> stopCurlFunc;
  std::string stsToken;
  std::int64_t stsTokenTime = 0;
  std::int64_t stsRemaining = 0;
  // The account the cached upload token was issued for; another account must not reuse it.
  std::string stsTokenOpenId;
  std::string deviceModel;
  NoteControlInfo* controlInfo = nullptr;
  std::string domain;

  std::string getStsTokenUrl;
  std::string deferStsTokenUrl;
  std::string preUploadUrl;
  std::string confirmRangeUploadUrl;
  std::string confirmUploadUrl;
  std::string fileInfoUrl;
  std::string abortUploadUrl;

  const std::string thumbUploadPath = "/api/file/thumbUpload.do";
  const std::string uploadPath = "/api/file/upload.do";
  const std::string rangeUploadPath = "/api/file/rangeUpload.do";
  const std::string webdiskThumbPath = "/api/file/webdisk/thumb/";
  const std::string downloadPath = "/api/file/download.do";

  const std::string requestFailedMsg = "http request header or request failed.";
  const std::string timeoutMsg = "timeout...";
  const std::string pluginLoadFailedMsg = "plug-in loading failure.";
  const std::string jsonFormatFailedMsg = "Failed to format json: ";
  const std::string codeMsg = "code:";
  const std::string noReturnCodeMsg = "No return code";
  const std::string noDataMsg = "No data";
  const std::string dataExceptionMsg = "Data exception";
  const std::string obtainTokenFailedMsg = "Failed to obtain token";
};

}  // namespace SyncService
