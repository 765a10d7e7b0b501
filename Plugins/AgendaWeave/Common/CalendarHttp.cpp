/*
 * Sends the calendar's JSON requests through a transfer module loaded at run time, adding the
 * signed-in user to headers and body. Config loads the module and builds the addresses from the
 * controller's host; SetUserInfo stores the user, and a request is refused until both have been
 * done. The three data requests go through PostJsonString with its retries and result codes, while
 * the two migration requests go through PostMigration in a single attempt without a code. urlMutex
 * guards the addresses and userMutex the user fields, and neither is held during a transfer.
 */
#include "Plugins/AgendaWeave/Common/CalendarHttp.h"

#include <json/json.h>

#include <utility>

#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "base/CommonTool.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/Redact.h"

namespace {

const char* const kOpenIdKey = "openid";
const char* const kTokenKey = "token";
const char* const kNoUser = "openid or token empty";
const char* const kNoTransfer = "libcurl not inited";
const char* const kLogFolderBelowUserData = "/tessary/log/sync_service_log/";
const char* const kLogFileName = "SystemLog_Calendar.log";
const char* const kLogSuffix = "CALENDAR";

std::string MigrationBody() {
  Json::Value body(Json::objectValue);
  body["from"] = "PC";
  return SystemTool::IO::WriteJson(body);
}

// The module the process-wide client still held at its end: never called again, kept reachable
// until the process is gone.
SystemTool::ModuleLoader<ILibCurl>* g_transferLeftAtEnd = nullptr;

}  // namespace

const char* const CalendarHttp::kTransferModuleFile = "libWireFetch.dylib";
const char* const CalendarHttp::kPullMappingPath = "/tcalendar/suite/pc/calendar/pullmapping";
const char* const CalendarHttp::kPullDataPath = "/tcalendar/suite/pc/calendar/pulldata";
const char* const CalendarHttp::kPushDataPath = "/tcalendar/suite/pc/calendar/pushdata";
const char* const CalendarHttp::kOldToNewPath = "/tcalendar/suite/calendar/oldtonew";
const char* const CalendarHttp::kMigratedPath = "/tcalendar/suite/calendar/migrated";

CalendarHttp& CalendarHttp::GetInstance() {
  static CalendarHttp instance(OLMAR_EXCUTABLE_PATH + kTransferModuleFile, true);
  return instance;
}

std::string CalendarHttp::ReplyForLog(const std::string& reply) {
  // The limit itself still counts as short: 16384 bytes are masked, 16385 are described by length.
  // A text that cannot be masked is never returned as it came.
  if (reply.size() > kLoggedReplyLimit) return SystemTool::DescribeBody(reply.size());
  std::string masked;
  return SystemTool::MaskJsonSecrets(reply, masked) ? masked : SystemTool::DescribeBody(reply.size());
}

CalendarHttp::CalendarHttp(std::string modulePath) : CalendarHttp(std::move(modulePath), false) {}

CalendarHttp::CalendarHttp(std::string modulePath, bool processWide)
    : m_modulePath(std::move(modulePath)), m_processWide(processWide) {}

// No call into the module and no record here.
CalendarHttp::~CalendarHttp() {
  if (m_processWide && curlLoader) g_transferLeftAtEnd = curlLoader.release();
}

void CalendarHttp::Release() { curlLoader.reset(); }

ILibCurl* CalendarHttp::Curl() const { return curlLoader ? curlLoader->m_module : nullptr; }

bool CalendarHttp::Config() {
  if (!curlLoader) {
    // The loader is kept even when its module is missing, so a later Config makes no second
    // attempt until Release has cleared it.
    curlLoader = std::make_unique<SystemTool::ModuleLoader<ILibCurl>>(m_modulePath);
    if (!Curl()) {
      OLOG_ERROR("Failed to load libcurl plugin:%s", curlLoader->m_errorText);
      return false;
    }
  }
  if (ILibCurl* curl = Curl()) {
    std::string folder;
    // An unknown user data folder costs the module its log settings but not its use: folder stays
    // empty, SetLogInfo is skipped and the set-up goes on.
    try {
      folder = SystemTool::CommonTool::GetUserDataDir() + kLogFolderBelowUserData;
    } catch (const std::exception& e) {
      OLOG_ERROR("user data folder unknown: %s", e.what());
    }
    if (!folder.empty()) curl->SetLogInfo(folder, kLogFileName, kLogSuffix, false);
  }
  UpdateUrl();
  return Curl() != nullptr;
}

void CalendarHttp::UpdateUrl() {
  std::string host;
  // The host is asked for before the lock is taken, so requests reading an address do not wait on
  // the controller.
  CalendarController::GetInstance().GetHost(host);
  std::lock_guard<std::mutex> guard(urlMutex);
  pullmappingUrl = host + kPullMappingPath;
  pulldataUrl = host + kPullDataPath;
  pushdataUrl = host + kPushDataPath;
  oldtonewUrl = host + kOldToNewPath;
  migratedUrl = host + kMigratedPath;
}

// Creates the field empty when it is not there yet, so even a read can change the map: callers
// hold userMutex.
std::string& CalendarHttp::UserField(const char* name) { return userHeaders[name]; }

bool CalendarHttp::SetUserInfo(const std::string& openid, const std::string& token) {
  std::lock_guard<std::mutex> guard(userMutex);
  const std::string previous = UserField(kOpenIdKey);
  UserField(kOpenIdKey) = openid;
  UserField(kTokenKey) = token;
  OLOG_SENSITIVE("user info set [openid:%s]", openid);
  // A change needs an id on both sides: "a" then "b" gives true, while a first sign-in, a change
  // to "" or the same id again gives false. The sequence "a", "", "b" gives false as well, because
  // only the value just replaced is compared.
  if (!previous.empty() && !openid.empty() && previous != openid) {
    OLOG_INFO("Login user changed");
    return true;
  }
  return false;
}

bool CalendarHttp::GetUserStatus() {
  std::lock_guard<std::mutex> guard(userMutex);
  return !UserField(kOpenIdKey).empty() && !UserField(kTokenKey).empty();
}

bool CalendarHttp::CheckStatus(int& code, std::string& text) {
  // The user is checked first, so with both missing the caller gets 104 and not 101.
  if (!GetUserStatus()) {
    OLOG_ERROR(kNoUser);
    code = kResultNoUser;
    text = kNoUser;
    return false;
  }
  if (!Curl()) {
    OLOG_ERROR(kNoTransfer);
    code = kResultTransfer;
    text = kNoTransfer;
    return false;
  }
  return true;
}

bool CalendarHttp::CheckStatus() {
  int code = 0;
  std::string text;
  return CheckStatus(code, text);
}

std::string CalendarHttp::AppendUserInfo(const std::string& body) {
  Json::Value document;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string error;
  // A body that is no JSON object is returned as it came, without user fields and without new
  // request headers.
  if (!reader->parse(body.data(), body.data() + body.size(), &document, &error) || !document.isObject()) {
    if (error.empty()) error = "not a JSON object";
    OLOG_ERROR("reqest str formate error, %s", error);
    return body;
  }
  std::lock_guard<std::mutex> guard(userMutex);
  document[kOpenIdKey] = UserField(kOpenIdKey);
  document[kTokenKey] = UserField(kTokenKey);
  // The module is given the address of userHeaders itself, so userMutex stays held through the
  // call.
  if (ILibCurl* curl = Curl()) curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, &userHeaders);
  return SystemTool::IO::WriteJson(document);
}

bool CalendarHttp::PostMigration(const std::string& url, std::string& reply) {
  ILibCurl* curl = Curl();
  return curl && curl->Post(url, AppendUserInfo(MigrationBody()), reply, std::string(), nullptr);
}

bool CalendarHttp::PostJsonString(const std::string& url, const std::string& body, std::string& reply, int& code,
                                  std::string& text) {
  if (!CheckStatus(code, text)) return false;
  ILibCurl* curl = Curl();
  int error = 0;
  std::string errorText;
  // Up to three sends: error 28 goes round again, any other error ends the loop at once. Three
  // time-outs therefore leave error at 28, and the text below begins with "error code:28".
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    // The user fields are added anew each time, so a repeat carries the user stored by then.
    const std::string sent = AppendUserInfo(body);
    // Drops what a timed-out attempt may have left, so two replies cannot run together.
    reply.clear();
    if (curl->Post(url, sent, reply, std::string(), nullptr)) {
      OLOG_INFO("post [%s] body %s, reply %s", url, SystemTool::DescribeBody(sent.size()),
                ReplyForLog(reply));
      return true;
    }
    curl->GetErrorInfo(error, errorText);
    if (error != kTimeoutError) break;
  }
  code = kResultTransfer;
  text = "error code:" + std::to_string(error) + " " + errorText;
  OLOG_ERROR("post [%s] failed: %s", url, text);
  return false;
}

bool CalendarHttp::Pullmapping(std::string body, std::string& reply, int& code, std::string& text) {
  std::string url;
  {
    // The address is copied and the lock released before the post, which can last several
    // attempts; UpdateUrl would otherwise wait for the network. The other requests below do the
    // same.
    std::lock_guard<std::mutex> guard(urlMutex);
    url = pullmappingUrl;
  }
  return PostJsonString(url, body, reply, code, text);
}

bool CalendarHttp::PullData(std::string body, std::string& reply, int& code, std::string& text) {
  std::string url;
  {
    std::lock_guard<std::mutex> guard(urlMutex);
    url = pulldataUrl;
  }
  return PostJsonString(url, body, reply, code, text);
}

bool CalendarHttp::PushData(std::string body, std::string& reply, int& code, std::string& text) {
  std::string url;
  {
    std::lock_guard<std::mutex> guard(urlMutex);
    url = pushdataUrl;
  }
  return PostJsonString(url, body, reply, code, text);
}

bool CalendarHttp::OldToNew(std::string& reply) {
  // The check's code and text are thrown away in this form, so the caller learns only that the
  // request failed.
  if (!CheckStatus()) return false;
  std::string url;
  {
    std::lock_guard<std::mutex> guard(urlMutex);
    url = oldtonewUrl;
  }
  return PostMigration(url, reply);
}

bool CalendarHttp::MIGRATED(std::string& reply) {
  if (!CheckStatus()) return false;
  std::string url;
  {
    std::lock_guard<std::mutex> guard(urlMutex);
    url = migratedUrl;
  }
  return PostMigration(url, reply);
}

void CalendarHttp::ExcptionRespond(int code) {
  if (code == kCodeTokenExpired) CalendarController::GetInstance().SendMsg(CallendarMsg::TOKEN_EXPIRE, "", 0);
}

void CalendarHttp::SetMqttStatus(bool status) {
  mqttStatus.store(status);
  OLOG_INFO("set mqtt status [%d]", status ? 1 : 0);
}
