/*
 * Talks to the business server over a transfer module loaded at run time and turns its JSON
 * replies into results for the callers. InitCurl has to succeed first, since Exec sends nothing
 * without the module. Exec does the HTTP exchange with its retries; Post adds the reading of the
 * envelope on top, while the two account calls use Exec directly. The private object holds the
 * URLs, headers and module pointer that the requests share. A rejected token is announced to the
 * rest of the program through the control object.
 */
#include "Plugins/MemoWeave/Common/Business/BusinessClientModule.h"

#include <json/json.h>

#include <functional>
#include <vector>

#include "Plugins/MemoWeave/Common/Business/AccountConfig.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "base/ILibCurl.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleLoader.h"
#include "base/MsgName.h"
#include "base/SFormat.h"
#include "base/Sync/ReplyEnvelope.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

// Appended directly to the host text, so the leading slash is the only separator.
const char* const kSyncStatePath = "/tbusiness/sync/getSyncState";
const char* const kGetConfigPath = "/tbusiness/account/getConfig";
const char* const kSaveConfigPath = "/tbusiness/account/saveConfig";
const char* const kHeaderSource = "source";
const char* const kHeaderVersion = "version";
// Marks that no stop callback is registered; InitCurl and the destructor both test for it.
constexpr int kNoRegistration = -1;
// A reply shorter than this cannot hold an envelope.
constexpr std::size_t kMinEnvelopeLength = 8;

using Envelope = SystemTool::ReplyEnvelope;

}  // namespace

// State shared by the requests of one BusinessClientModule. The module pointer stays null until
// InitCurl has loaded the library.
class BusinessClientModulePrivate {
 public:
  // The open id and token entries are created empty because CheckHTTPHeader only updates entries
  // that exist; a key left out here would never be sent.
  BusinessClientModulePrivate()
      : control(*NoteControlInfo::GetInstance()), accountHelper(control.GetAccountHelper()) {
    headers[kHeaderOpenId] = std::string();
    headers[kHeaderSource] = NoteControlInfo::clientSource;
    headers[kHeaderToken] = std::string();
    headers[kHeaderUserId] = std::string();  // always empty: libcurl then sends no such header
    headers[kHeaderVersion] = NoteControlInfo::clientVersion;
  }

  // The URLs follow the host text they were built from; an unchanged text keeps them.
  void UpdateDN(const std::string& host) {
    // domain starts empty, so an empty host returns here and leaves the URLs empty too.
    if (host == domain) return;
    domain = host;
    syncStateUrl = domain + kSyncStatePath;
    getConfigUrl = domain + kGetConfigPath;
    saveConfigUrl = domain + kSaveConfigPath;
  }

  // Must stay declared before accountHelper: members are initialised in declaration order, and
  // accountHelper is fetched through this reference.
  NoteControlInfo& control;
  std::unique_ptr<SystemTool::ModuleLoader<ILibCurl>> loader;
  // Taken from loader, so it has to be fetched again whenever loader is replaced.
  ILibCurl* curl = nullptr;
  std::int32_t stopRegistration = kNoRegistration;
  std::map<std::string, std::string> headers;
  // Captures the owning BusinessClientModule, which is why the destructor has to remove the
  // registration.
  std::function<void(NoteControlInfo::Control)> stopCallback;
  AccountHelper* accountHelper = nullptr;
  std::string domain;
  std::string syncStateUrl;
  std::string getConfigUrl;
  std::string saveConfigUrl;
  const std::string loadFailure = "plug-in loading failure.";
};

BusinessClientModule::BusinessClientModule() : d(std::make_unique<BusinessClientModulePrivate>()) {}

BusinessClientModule::~BusinessClientModule() {
  OLMAR_GUARD_VOID([&] {
    // Removed before the module goes, so the event never calls into a freed object.
    if (d->stopRegistration != kNoRegistration) {
      d->control.GetStopCurlEvent().Remove(d->stopRegistration);
      d->stopRegistration = kNoRegistration;
    }
  });
}

// Refreshes the URLs, loads the transfer module and, if asked, registers for the stop event. The
// registration comes last, so a failed load never adds one. The host is read only here, so a later
// change of domain needs another call.
bool BusinessClientModule::InitCurl(bool registerStop) {
  return OLMAR_GUARD(false, [&] {
    d->UpdateDN(d->control.GetDomainName());
    d->loader = std::make_unique<SystemTool::ModuleLoader<ILibCurl>>(OLMAR_EXCUTABLE_PATH + kTransferModule);
    d->curl = d->loader->m_module;
    if (!d->curl) {
      OLOG_ERROR("%s%s", d->loadFailure, d->loader->m_errorText);
      return false;
    }
    // A repeated call loads the module anew but keeps the one registration. The callback reads
    // d->curl when it runs, so it reaches the new module.
    if (registerStop && d->stopRegistration == kNoRegistration) {
      d->stopCallback = [this](NoteControlInfo::Control control) { StopCurl(control); };
      d->stopRegistration = d->control.GetStopCurlEvent().Add(d->stopCallback);
    }
    return true;
  });
}

// Sets the module's stop flag whichever control value arrives. An object set up without
// registerStop ignores the call.
void BusinessClientModule::StopCurl(NoteControlInfo::Control control) {
  OLMAR_GUARD_VOID([&] {
    if (d->stopRegistration != kNoRegistration && d->curl) d->curl->SetStopDownload(true);
  });
}

// Brings the open id and token up to date before a request, since both can change between two
// calls. Without an account helper the headers stay as they are. The result is true in either
// case.
bool BusinessClientModule::CheckHTTPHeader() {
  if (!d->accountHelper) return true;
  for (auto& entry : d->headers) {
    if (entry.first == kHeaderOpenId) {
      std::string openId = d->accountHelper->GetOpenID();
      if (entry.second != openId) entry.second = openId;
    } else if (entry.first == kHeaderToken) {
      std::string token = d->accountHelper->GetToken();
      if (entry.second != token) entry.second = token;
    }
  }
  return true;
}

// Sends one request, repeating it only after a time-out. On success code is left untouched, so
// callers set it beforehand. On failure it holds kCodeUnusable, kCodeTimeout, kCodeException or
// the HTTP status, and response may still carry the server's error body.
bool BusinessClientModule::Exec(const std::string& url, const std::string& body, std::int32_t& code,
                                std::string& response) {
  if (!d->curl) {
    // Nothing is sent without a transfer module.
    code = kCodeUnusable;
    OLOG_ERROR("%s%s", d->loadFailure, url);
    return false;
  }
  try {
    // Done once per call, so repeated attempts send the same token.
    CheckHTTPHeader();
    d->curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, &d->headers);
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
      // Drops what a timed-out attempt may have left, so that two answers never run together.
      response.clear();
      if (d->curl->Post(url, body, response, std::string(), nullptr)) return true;
      int transportCode = 0;
      std::string transportText;
      d->curl->GetErrorInfo(transportCode, transportText);
      const long status = d->curl->GetResponseCode();
      OLOG_INFO("curl code:%d err:%s", transportCode, transportText);
      // The module keeps its last transport failure across requests. A failed attempt without an
      // answer, or with a success status, failed in transport, so its code is fresh; one with an
      // error status failed by that status, whatever an earlier time-out left there.
      const bool transportFailed = status == 0 || status == kHttpOk || status == kHttpPartial;
      // Status 0 with a time-out on the first attempt goes round again, and on attempt
      // kMaxAttempts it ends as kCodeTimeout. Status 500 skips this block even if an old time-out
      // is still stored, and is returned as 500 without a repeat.
      if (transportFailed && transportCode == kCodeTimeout) {
        if (attempt < kMaxAttempts) continue;
        code = kCodeTimeout;
        return false;
      }
      // The status is 0 when no answer came, for example after a refused connection. The false
      // result, not the code, therefore marks the failure.
      code = static_cast<std::int32_t>(status);
      return false;
    }
  } catch (...) {
    code = kCodeException;
    return false;
  }
  return false;
}

// The reply is read only when PostText lets it through; otherwise msg and data stay untouched.
bool BusinessClientModule::Post(const std::string& url, const std::string& body, std::int32_t& code,
                                std::string& msg, Json::Value& data) {
  std::string response;
  return PostText(url, body, code, response) && ReadReply(url, response, code, msg, data);
}

// True means there is a reply worth reading, not that the request succeeded. A status 500 with a
// 40-byte body gives true with code 500, and ReadReply then judges the envelope. A body under 8
// bytes or a rejected token ends here.
bool BusinessClientModule::PostText(const std::string& url, const std::string& body, std::int32_t& code,
                                    std::string& response) {
  return OLMAR_GUARD(false, [&] {
    code = 0;
    if (!Exec(url, body, code, response)) {
      // Bodies are logged by length: they carry the user's notes.
      OLOG_ERROR("%s body:%dB %d res:%s", url, body.size(), code, ReplyForLog(response));
      if (response.size() < kMinEnvelopeLength) return false;
      if (code == kCodeTokenRejected) {
        SendTokenExpire();
        return false;
      }
      // An error status with an envelope is read like any reply.
    }
    return true;
  });
}

// Replaces the transport code with the one in the envelope and hands out its "data". On a parse
// failure msg receives the parser's text.
bool BusinessClientModule::ReadReply(const std::string& url, const std::string& response, std::int32_t& code,
                                     std::string& msg, Json::Value& data) {
  return OLMAR_GUARD(false, [&] {
    Json::Value root;
    if (!CheckResJsonStrBody(response, root, msg)) {
      code = kCodeNotJson;
      return false;
    }
    const Envelope::Result reply = Envelope::Read(root, Envelope::Options{});
    // An envelope without a usable code reports kCodeUnusable, so that an earlier HTTP status does
    // not pass for the server's answer.
    code = reply.CodeRead() ? static_cast<std::int32_t>(reply.code) : kCodeUnusable;
    switch (reply.fault) {
      case Envelope::Fault::NotObject:
      case Envelope::Fault::NoCode:
        OLOG_ERROR("not code. %s", ReplyForLog(response));
        return false;
      case Envelope::Fault::CodeNotInteger:
        // A null code counts as none.
        if (root["code"].isNull())
          OLOG_ERROR("not code. %s", ReplyForLog(response));
        else
          OLOG_ERROR("json.code not an integer. %s", ReplyForLog(response));
        return false;
      case Envelope::Fault::Refused:
        // A refusal's "data" is not a payload; callers that need it use Exec and CheckResCode.
        if (reply.hasMsg) msg = reply.msg;
        return false;
      default:
        break;
    }
    // Success without a payload: data keeps what the caller passed in, so a caller that needs
    // members has to test for them.
    if (!root.isMember("data") || root["data"].isNull()) {
      OLOG_ERROR("not data. %s %s", url, ReplyForLog(response));
      return true;
    }
    data.swap(root["data"]);  // the reply can be large: hand the tree over instead of copying it
    return true;
  });
}

// Logs only the length of an unreadable text, because it may carry the user's notes.
bool BusinessClientModule::CheckResJsonStrBody(const std::string& text, Json::Value& root, std::string& errors) {
  const bool parsed = Envelope::Parse(text, root, errors);
  if (!parsed) OLOG_ERROR("Failed to format json: %dB", text.size());
  return parsed;
}

std::string BusinessClientModule::ReplyForLog(const std::string& reply) { return Envelope::ForLog(reply); }

// Judges an envelope that is already parsed, for callers that keep the whole root. A missing or
// non-integer code gives kCodeUnusable with a fixed text; a refusal gives the server's code and
// message. On success msg is left as it was.
bool BusinessClientModule::CheckResCode(const Json::Value& root, std::int32_t& code, std::string& msg) {
  return OLMAR_GUARD(false, [&] {
    const Envelope::Result reply = Envelope::Read(root, Envelope::Options{});
    if (reply.fault == Envelope::Fault::NotObject || reply.fault == Envelope::Fault::NoCode) {
      code = kCodeUnusable;
      msg = "json has not code";
      return false;
    }
    if (reply.fault == Envelope::Fault::CodeNotInteger) {
      code = kCodeUnusable;
      msg = "json.code not an integer";
      return false;
    }
    code = static_cast<std::int32_t>(reply.code);
    if (reply.fault != Envelope::Fault::Refused) return true;
    // Cleared first, so a refusal without a message does not return an older text.
    msg.clear();
    if (reply.hasMsg) {
      msg = reply.msg;
      if (code == kCodeTokenRejected) {
        OLOG_INFO("token rejected by the business server");
        OLOG_SENSITIVE("token rejected, openId:%s",
                       d->accountHelper ? d->accountHelper->GetOpenID() : std::string());
        SendTokenExpire();
      }
    }
    return false;
  });
}

// Used both for a rejection by HTTP status in PostText and for one inside an envelope in
// CheckResCode, so listeners get the same notice either way.
void BusinessClientModule::SendTokenExpire() {
  const std::string notice = SocketMsg::Formatting(CommonMsg::TOKEN_EXPIRE, " ", std::vector<std::string>(), " ", 0);
  d->control.SendMsg(notice, false);
}

// Passes a reply only if it parses, is accepted and has an object as "data". A refusal keeps the
// server's code; the other two failures report kCodeUnusable.
bool BusinessClientModule::CheckUploadReply(const std::string& response, Json::Value& root, std::int32_t& code) {
  std::string errors;
  if (!CheckResJsonStrBody(response, root, errors)) {
    code = kCodeUnusable;
    return false;
  }
  std::string msg;
  if (!CheckResCode(root, code, msg)) {
    OLOG_ERROR("res:%s", ReplyForLog(response));
    return false;
  }
  // Indexing by name is possible here because CheckResCode has already turned away a root that is
  // no object. A missing "data" reads as null and fails the test.
  if (!root["data"].isObject()) {
    OLOG_ERROR("no data");
    code = kCodeUnusable;
    return false;
  }
  return true;
}

// updateCount is the one required value: it is zeroed before the request, and a reply without it
// fails the call. The results of the other three reads are not checked, so their absence does not
// fail it.
bool BusinessClientModule::SyncGetSyncState(std::int32_t type, std::int64_t& updateCount, std::int64_t& fullSyncBefore,
                                            bool& hisSyncComplete, std::int32_t& hisSyncType) {
  return OLMAR_GUARD(false, [&] {
    const std::string body = SFormat("{{ \"type\": {0} }", type);
    updateCount = 0;
    std::int32_t code = 0;
    std::string msg;
    Json::Value data;
    if (!Post(d->syncStateUrl, body, code, msg, data)) {
      OLOG_ERROR("%s", requestFailure);
      return false;
    }
    if (!Tool::GetInt64Json(&data, "updateCount", updateCount)) {
      OLOG_ERROR("Unable to get 'updateCount'");
      return false;
    }
    Tool::GetInt64Json(&data, "fullSyncBefore", fullSyncBefore);
    Tool::GetBoolJson(&data, "hisSyncComplete", hisSyncComplete);
    Tool::GetIntJson(&data, "hisSyncType", hisSyncType);
    return true;
  });
}

// Uses Exec instead of Post because Format takes the whole reply and unpacks "data" itself.
// Success here rests on a readable config, not on the envelope's code.
bool BusinessClientModule::AccountGetConfig(AccountConfig* config) {
  return OLMAR_GUARD(false, [&] {
    if (!config) {
      OLOG_ERROR("no config record to fill");
      return false;
    }
    std::int32_t code = 0;
    std::string response;
    if (!Exec(d->getConfigUrl, "{}", code, response)) {
      OLOG_ERROR("%s", requestFailure);
      return false;
    }
    // Read into a copy: a reply without a readable config leaves the record as it was.
    AccountConfig read = *config;
    // Format clears the two switches before it parses, so running it on *config directly would
    // lose them on a bad reply.
    if (!read.Format(response)) {
      OLOG_ERROR("getConfig reply without a readable config:%dB", response.size());
      return false;
    }
    *config = read;
    return true;
  });
}

// Sends the body as given, normally the text of AccountConfig::ToString. True means that the
// transfer succeeded; the reply's envelope is not read here.
bool BusinessClientModule::AccountSaveConfig(const std::string& body) {
  return OLMAR_GUARD(false, [&] {
    std::int32_t code = 0;
    std::string response;
    if (!Exec(d->saveConfigUrl, body, code, response)) {
      OLOG_ERROR("%s", requestFailure);
      OLOG_INFO("body:%dB %s", body.size(), response);
      return false;
    }
    return true;
  });
}

// May be null, as CheckHTTPHeader and CheckResCode allow for. The pointer comes from the control
// object, so the caller must not delete it.
AccountHelper* BusinessClientModule::GetAccountHelper() { return d->accountHelper; }

// A copy, with the open id and token of the last CheckHTTPHeader; both are empty before the first
// one. It contains the token, so keep it out of logs.
std::map<std::string, std::string> BusinessClientModule::GetRequestHeaders() const { return d->headers; }

}  // namespace SyncService
