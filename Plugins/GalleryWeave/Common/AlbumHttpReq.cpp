/*
 * Sends the album's JSON requests to the cloud through a transfer module loaded at run time, and
 * keeps the user's identity, the last server code and a cached STS token between calls. ApiRequest
 * posts, checks the reply's envelope and passes an accepted reply to the caller's data step;
 * TracedPost hands back the raw reply unchecked and tries twice. Both add the identity headers
 * just before posting. A refusal that concerns the token is reported to the host through the
 * controller. Init clears the controller and the identity, so Initialize and UpdateUserInfo must
 * come after it.
 */
#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"

#include <json/json.h>

#include "Plugins/GalleryWeave/Common/AlbumLog.h"
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "base/Clock/DateTime.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/Redact.h"
#include "base/Sync/ClientIdentity.h"
#include "base/Sync/ISyncController.h"
#include "base/Sync/ReplyEnvelope.h"

namespace AlbumSpace {

namespace {

const char* const kChangesPath = "/talbum/api/suite/pc/meta/changes.do";
const char* const kStsTokenPath = "/talbum/api/suite/pc/meta/getStsToken.do";

const char* const kHeaderToken = "token";
const char* const kHeaderOpenId = "openId";
const char* const kHeaderSource = "source";
const char* const kHeaderVersion = "version";

// An STS token is renewed this long before the cloud's own expiry.
constexpr std::int64_t kStsMarginMs = 10000;

using SystemTool::ReplyEnvelope;

// Either code makes SetServerCode tell the host that the login token no longer holds. Other
// refusals are only recorded.
bool IsTokenRefusal(std::int64_t code) {
  return code == AlbumHttpReq::kCodeTokenExpired || code == AlbumHttpReq::kCodeUnauthorized;
}

// A JSON number read as an int; anything else reads as 0.
int IntOf(const Json::Value& v) { return v.isInt() ? v.asInt() : 0; }

}  // namespace

// Each text takes one string argument. The two sets differ only in the leading space of the second
// and third texts, which shows in the log lines.
const AlbumHttpReq::RequestTexts AlbumHttpReq::kPlainTexts = {" %s", " no data[%s]", " Code[%s]"};
const AlbumHttpReq::RequestTexts AlbumHttpReq::kSettingsTexts = {" %s", "no data[%s]", "Code[%s]"};

const char* const AlbumHttpReq::kTransferModuleFile = "libWireFetch.dylib";
const char* const AlbumHttpReq::kCryptoModuleFile = "libCipherLocker.dylib";

// The result of Init is dropped, so an object without its transfer module can exist. The methods
// that use m_curl therefore test it first.
AlbumHttpReq::AlbumHttpReq() { Init(); }

AlbumHttpReq::~AlbumHttpReq() {
  OLOG_INFO("~AlbumHttpReq()");
  // The plain pointers come from the loaders, so they are cleared before the loaders are released
  // and never point into a module that is gone.
  m_curl = nullptr;
  m_crypto = nullptr;
  m_curlLoader.reset();
  m_cryptoLoader.reset();
}

// A loader that already exists is kept, so a second call does not load the modules again but does
// reset the session fields. If either module is missing it returns before that reset. A missing
// crypto module still leaves m_curl set and requests possible.
bool AlbumHttpReq::Init() {
  if (!m_curlLoader)
    m_curlLoader = std::make_unique<SystemTool::ModuleLoader<ILibCurl>>(OLMAR_EXCUTABLE_PATH + kTransferModuleFile);
  m_curl = m_curlLoader->m_module;
  if (!m_curl) {
    OLOG_ERROR("Failed to load libcurl plugin:%s", m_curlLoader->m_errorText);
    return false;
  }
  m_curl->SetLogInfo(AlbumLogFolder(), kAlbumLogName, kAlbumLogSuffix, false);
  if (!m_cryptoLoader)
    m_cryptoLoader =
        std::make_unique<SystemTool::ModuleLoader<ICipherLocker>>(OLMAR_EXCUTABLE_PATH + kCryptoModuleFile);
  m_crypto = m_cryptoLoader->m_module;
  if (!m_crypto) {
    OLOG_ERROR("Failed to load cryptor plugin:%s", m_cryptoLoader->m_errorText);
    return false;
  }
  m_stsExpiry = 0;
  m_stsToken.clear();
  m_token.clear();
  m_openId.clear();
  m_lastServerCode = 0;
  m_controller = nullptr;
  return true;
}

bool AlbumHttpReq::UpdateUserInfo(const std::string& token, const std::string& openId) {
  m_token = token;
  m_openId = openId;
  return true;
}

// Drops what belongs to the user but keeps the modules, the controller and the clock. With the
// expiry at 0, the next unforced SetStsTokenBean fetches a new token.
void AlbumHttpReq::CleanUserInfo() {
  m_token.clear();
  m_openId.clear();
  m_stsToken.clear();
  m_stsExpiry = 0;
  m_lastServerCode = 0;
}

bool AlbumHttpReq::Initialize(ISyncController* controller) {
  m_controller = controller;
  return true;
}

// The code is stored before the host is told. Each token refusal sends its own message; repeats
// are not held back.
void AlbumHttpReq::SetServerCode(int code) {
  m_lastServerCode = code;
  if (IsTokenRefusal(code)) SendTokenExpire();
}

void AlbumHttpReq::SetCurlDebugOn(bool first, bool second, bool third, bool fourth) {
  if (m_curl) m_curl->SetCurlDebugOn(first, second, third, fourth);
}

// The four identity headers replace entries of the same name, and other entries in the map stay.
// The module gets the caller's map by pointer, and both callers here keep that map alive until
// their posts are over.
void AlbumHttpReq::SetHttpHederInfo(std::map<std::string, std::string>* headers, ContentTypeEnum type,
                                    ContentChartSetEnum charset) {
  if (!headers || !m_curl) return;
  (*headers)[kHeaderToken] = m_token;
  (*headers)[kHeaderOpenId] = m_openId;
  (*headers)[kHeaderSource] = SystemTool::kClientSource;
  (*headers)[kHeaderVersion] = SystemTool::kClientVersion;
  m_curl->SetRequestHead(type, charset, headers);
}

void AlbumHttpReq::SendTokenExpire() {
  if (!m_controller) return;
  m_controller->SendMsg(Tool::BuildMsg(CommonMsg::TOKEN_EXPIRE), false, false);
}

void AlbumHttpReq::SetClock(MsClock clock) { m_clock = std::move(clock); }

// A clock set through SetClock takes precedence over the system time; setting an empty one brings
// the system time back. The STS expiry is both written and compared with this reading, so both
// sides use the same clock.
std::int64_t AlbumHttpReq::NowMs() const {
  if (m_clock) return m_clock();
  return SystemTool::Clock::DateTime::Now(true, SystemTool::Clock::DateRegion::Local).ToMsTime_t();
}

bool AlbumHttpReq::IsStopDownload() { return m_curl ? m_curl->IsStopDownload() : false; }

void AlbumHttpReq::StopDownload(bool stop) {
  if (m_curl) m_curl->SetStopDownload(stop);
}

// True means that the post went through, the envelope was accepted and the data step, if there is
// one, agreed. The operation name and the texts serve only the log lines.
bool AlbumHttpReq::ApiRequest(const char* operation, const std::string& path, const std::string& body,
                              const RequestTexts& texts, DataForm form, const DataStep& dataStep,
                              std::string* replyOut) {
  if (!m_curl) return false;
  const std::string url = m_serverUrl + path;
  SetCurlDebugOn(false, false, false, false);
  std::map<std::string, std::string> headers;
  SetHttpHederInfo(&headers, CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8);
  std::string reply;
  // A failed post leaves m_lastServerCode at its former value, since no server answer came in.
  if (!m_curl->Post(url, body, reply, std::string())) return false;
  // The raw reply is copied out before any check, so the caller has it even when the request then
  // fails as refused or unreadable.
  if (replyOut) *replyOut = reply;

  ReplyEnvelope::Options options;
  options.reading = ReplyEnvelope::CodeReading::MissingAsZero;
  options.needData = form == DataForm::Required;
  Json::Value root;
  const ReplyEnvelope::Result result = ReplyEnvelope::Check(reply, options, root);
  switch (result.fault) {
    case ReplyEnvelope::Fault::NotJson:
      OLOG_AT_IN(operation, 4, OLMAR_EMPTY_STRING, false, texts.parse, result.parseErrors);
      return false;
    case ReplyEnvelope::Fault::Refused:
      // Goes through SetServerCode and not a plain assignment, because a token refusal must also
      // reach the host.
      SetServerCode(static_cast<int>(result.code));
      OLOG_AT_IN(operation, 4, OLMAR_EMPTY_STRING, false, texts.refused, SystemTool::MaskReplyForLog(reply));
      return false;
    case ReplyEnvelope::Fault::None: {
      m_lastServerCode = kCodeOk;
      // find takes the start and the end of the key, and 4 is the length of "data". It gives a
      // null pointer for a missing member and adds nothing to the root.
      const Json::Value* data = root.find("data", "data" + 4);
      // With optional data, a missing, null or object "data" is accepted, while something like
      // "data": [1] is turned down, so a data step never meets an array or a plain value there.
      if (form == DataForm::Optional && data && !data->isNull() && !data->isObject()) {
        OLOG_AT_IN(operation, 4, OLMAR_EMPTY_STRING, false, texts.noData, SystemTool::MaskReplyForLog(reply));
        return false;
      }
      // The step's own result becomes the result of the request, so a step can still reject a
      // reply the envelope accepted.
      return dataStep ? dataStep(root, reply) : true;
    }
    default:
      // No object, or an accepted reply without a "data" object.
      m_lastServerCode = kCodeOk;
      OLOG_AT_IN(operation, 4, OLMAR_EMPTY_STRING, false, texts.noData, SystemTool::MaskReplyForLog(reply));
      return false;
  }
}

// The reply is not examined, so a refusal by the server still returns true, and neither the last
// server code nor the host hears of it. The caller must read the envelope itself. Each request
// begins by switching tracing off, so the setting of an earlier one does not carry over.
bool AlbumHttpReq::TracedPost(const std::string& path, const std::string& body, std::string& reply, bool trace) {
  if (!m_curl) return false;
  const std::string url = m_serverUrl + path;
  SetCurlDebugOn(false, false, false, false);
  if (trace) SetCurlDebugOn(true, true, true, true);
  std::map<std::string, std::string> headers;
  SetHttpHederInfo(&headers, CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8);
  if (m_curl->Post(url, body, reply, std::string())) return true;
  // One more try at once, traced.
  SetCurlDebugOn(true, true, true, true);
  const bool ok = m_curl->Post(url, body, reply, std::string());
  SetCurlDebugOn(false, false, false, false);
  return ok;
}

// Version 0 is allowed, but a length below 1 or a negative version is rejected before anything is
// sent.
bool AlbumHttpReq::ChangesReq(long long version, int length, bool forceContainRemoved, std::string& reply, bool trace) {
  if (length < 1 || version < 0 || !m_curl) return false;
  Json::Value body(Json::objectValue);
  body["version"] = static_cast<Json::Int64>(version);
  body["length"] = length;
  // The flag travels as the text "true" or "false", not as a JSON boolean.
  body["forceContainRemoved"] = forceContainRemoved ? "true" : "false";
  return TracedPost(kChangesPath, SystemTool::IO::JsonDocument(body).ToJson(), reply, trace);
}

// Required data means the step runs only with a "data" object present. A missing or non-text token
// still returns true with an empty string, so the caller has to test for that; missing numbers
// read as 0.
bool AlbumHttpReq::GetStsToken(std::string& token, int& duration, int& remaining) {
  return ApiRequest("GetStsToken", kStsTokenPath, std::string(), kPlainTexts, DataForm::Required,
                    [&](const Json::Value& root, const std::string&) {
                      const Json::Value& data = root["data"];
                      const Json::Value& sts = data["stsToken"];
                      token = sts.isString() ? sts.asString() : std::string();
                      duration = IntOf(data["stsDuration"]);
                      remaining = IntOf(data["stsRemaining"]);
                      return true;
                    });
}

// Returns 0 when a token is ready and -1 when none could be fetched. Without force, the cached
// token is kept up to and including its expiry time.
int AlbumHttpReq::SetStsTokenBean(bool force) {
  if (!force && m_stsExpiry >= NowMs()) return 0;
  m_stsToken.clear();
  int duration = 0;
  int remaining = 0;
  // A failed renewal leaves no expiry, so no later unforced call passes with the empty token.
  if (!GetStsToken(m_stsToken, duration, remaining) || m_stsToken.empty()) {
    m_stsToken.clear();
    m_stsExpiry = 0;
    return -1;
  }
  // The remaining life is added as milliseconds, and the total duration plays no part. Fetched at
  // 1000000 with 900000 remaining, the expiry is 1890000: a call at that moment keeps the token,
  // one a millisecond later renews it. With 10000 or less remaining, the expiry is not in the
  // future, so a later call fetches again.
  m_stsExpiry = NowMs() + remaining - kStsMarginMs;
  return 0;
}

}  // namespace AlbumSpace
