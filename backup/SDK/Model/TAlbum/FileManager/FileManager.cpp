/*
 * Talks HTTP to the phone's server through a transfer module loaded at run time. Config turns the
 * device's address and port into the request URLs and has to succeed before a query makes sense.
 * The Get methods go through Request, which sends by Exec, parses the answer and hands out its
 * "data" member. Download first announces a file to the phone by the same route, then fetches it
 * with a separate module call under the same id. Download and the progress callback share one
 * DownLoadInfo with atomic fields. Without the module the object still exists, but its requests
 * fail.
 */
#include "backup/SDK/Model/TAlbum/FileManager/FileManager.h"

#include <json/json.h>

#include "backup/SDK/Common/Clock.h"
#include "backup/SDK/Common/CommonFunc.h"
#include "backup/SDK/Common/DeviceInfo.h"
#include "backup/SDK/Common/JsonWriter.h"
#include "backup/SDK/Common/PhoneBaseInfo.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackInfoData.h"
#include "backup/SDK/Model/TAlbum/TPhoto/ThumbInfo.h"
#include "base/CommonTool.h"
#include "base/IO/Directory.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/Uuid.h"

#ifndef VAULTKIT_PC_DEVICE_ID
#error "VAULTKIT_PC_DEVICE_ID (64 lowercase hex digits) comes from the build"
#endif

namespace TBackup {

namespace {
constexpr const char* kLogSubFolder = "/tessary/log/backup_log";
constexpr const char* kLogFileName = "VaultKit.log";
constexpr const char* kLogSuffix = "SDK";
constexpr const char* kClientVersionKey = "clientVersion";
constexpr const char* kClientVersion = "4.0.0";
constexpr const char* kUrlTemplate = "{0}://{1}:{2}{3}";
constexpr const char* kAlbumPageTemplate = "{0}?size={1}&pageIndex={2}";
constexpr const char* kDownloadInfoTemplate = "{0}?id={1}";
constexpr const char* kDataKey = "data";
constexpr const char* kNoModule = "libWireFetch is not loaded";
constexpr std::int64_t kSampleIntervalMs = 1000;
constexpr long kHttpOk = 200;
constexpr long kHttpPartial = 206;
// The order is shared with UrlIndex and with the fixed indexes in the header's URL getters, the
// length with kPathCount. A path put in the middle would send the later requests to the wrong
// place.
const char* const kRequestPaths[] = {"/base-info", "/pc_back/thumb_info", "/pc_back/album_info",
                                     "/pc_file_manager/download_info", "/pc_file_manager/download"};
enum UrlIndex { kBaseInfo = 0, kThumbInfo, kAlbumInfo, kDownloadInfo, kDownload };

// Copies the uuid text without its hyphens: "1b4e-28ba" would become "1b4e28ba".
std::string NewDownloadId() {
  std::string text = SystemTool::Uuid::ToString(SystemTool::Uuid::GenerateByRandom());
  std::string id;
  for (char c : text)
    if (c != '-') id += c;
  return id;
}
}  // namespace

// A value of 0 switches sampling off for the coming transfer, because the callback returns early
// on a zero total. The other counters start over, so the first difference counts from byte 0 and
// not from the previous file's position.
void DownLoadInfo::Init(std::int64_t value) {
  total.exchange(value);
  lastBytes.exchange(0);
  lastTime.exchange(0);
  bytesSinceLast.exchange(0);
}

// Turns the running byte count into the growth since the last sample, at most one sample per
// second. With lastBytes at 3000000 and now at 5500000, bytesSinceLast becomes 2500000 and
// lastBytes 5500000. It returns 0 on every path; stopping a transfer goes through CancelDownload.
int DownLoadCallback(void* context, double /*total*/, double now) {
  auto* info = static_cast<DownLoadInfo*>(context);
  if (!info) return 0;
  // Nothing received yet, or sampling is off for this file: the growth shows 0 instead of an older
  // figure.
  if (now == 0 || info->total.load() == 0) {
    info->bytesSinceLast.exchange(0);
    return 0;
  }
  const std::int64_t t = NowMs();
  // A call that comes too early leaves lastBytes alone, so its bytes count in the next sample.
  if (t - info->lastTime.load() < kSampleIntervalMs) return 0;
  info->lastTime.exchange(t);
  const auto current = static_cast<std::int64_t>(now);
  info->bytesSinceLast.exchange(static_cast<std::int32_t>(current - info->lastBytes.load()));
  info->lastBytes.exchange(current);
  return 0;
}

// The paths are fixed here, but the URLs stay empty until Config knows the phone's address. A
// module that fails to load does not stop construction; the methods test m_curl instead.
FileManager::FileManager() {
  m_headers = std::make_unique<std::map<std::string, std::string>>();
  (*m_headers)[kClientVersionKey] = kClientVersion;
  for (int i = 0; i < kPathCount; ++i) m_paths[i] = kRequestPaths[i];
  Initialize();
}

FileManager::~FileManager() { Destroy(); }

// m_curl belongs to m_loader, so it is cleared before the loader goes. The headers go last because
// Exec gives the module a raw pointer to them.
void FileManager::Destroy() {
  m_curl = nullptr;
  m_loader.reset();
  m_headers.reset();
}

void FileManager::Initialize() {
  m_loader = std::make_unique<SystemTool::ModuleLoader<ILibCurl>>(
      SystemTool::IO::Directory::GetExcutableDirectory() + kCurlModuleName);
  m_curl = m_loader->m_module;
  if (!m_curl) {
    OLOG_ERROR("failed to load %s: %s", kCurlModuleName, m_loader->m_errorText);
    return;
  }
  m_curl->SetLogInfo(SystemTool::CommonTool::GetUserDataDir() + kLogSubFolder, kLogFileName, kLogSuffix, true);
  // A test setting: without it the module keeps its own whole-request time-out.
  int timeout = 0;
  if (ReadSetting(kIniHttpTimeout, timeout) && timeout > 0) m_curl->SetTimeout(timeout);
  bool flag = false;
  if (!ReadSetting(kIniOutputHttpResOnDebug, flag)) {
    OLOG_WARN("Failed to get outputHttpResOnDebug from ini file");
    return;
  }
  outputHttpResOnDebug = flag;
  m_curl->SetDownloadFunc(&DownLoadCallback, &m_downLoadInfo);
}

// Builds the request URLs as plain text, so a phone that changes its address needs another Config
// call. With port 8080 the thumbnail URL ends in ":8080/pc_back/thumb_info". The info pointer is
// borrowed, and a failed call leaves the former URLs in place.
bool FileManager::Config(DeviceInfo* info) {
  if (!info) {
    OLOG_ERROR("Device info is empty");
    return false;
  }
  if (!m_curl) {
    OLOG_ERROR("phone link not configured: %s", kNoModule);
    return false;
  }
  m_info = info;
  const std::string address = info->GetPhoneIp();
  const int port = info->GetPhonePort();
  for (int i = 0; i < kPathCount; ++i)
    m_urls[i] = SFormat(kUrlTemplate, m_scheme, address, std::to_string(port), m_paths[i]);
  return true;
}

// Rebuilds the map if Destroy has dropped it, so that Exec has headers to pass.
bool FileManager::CheckHTTPHeader() {
  if (!m_headers) {
    m_headers = std::make_unique<std::map<std::string, std::string>>();
    (*m_headers)[kClientVersionKey] = kClientVersion;
  }
  return true;
}

// Sends one request and repeats it only after a time-out, up to kRequestAttempts times in all. The
// code means something only when the result is false: a success on the second attempt leaves the
// 28 of the first in it.
bool FileManager::Exec(HTTPMethod method, const std::string& url, const std::string& body, int& code,
                       std::string& answer) {
  if (!m_curl) {
    OLOG_ERROR("request to %s not sent: %s", url, kNoModule);
    return false;
  }
  CheckHTTPHeader();
  m_curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, m_headers.get());
  for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
    bool ok = false;
    if (method == POST) {
      ok = m_curl->Post(url, body, answer, std::string(), nullptr);
    } else if (method == GET) {
      ok = m_curl->Get(url, answer, std::string(), nullptr, nullptr);
    }
    if (ok) return true;
    std::string text;
    m_curl->GetErrorInfo(code, text);
    const long status = m_curl->GetResponseCode();
    // An HTTP status outranks the module's code. A 404 ends the loop as 404, while a 28 with
    // status 0 stays 28 and leads to another attempt.
    if (status != 0) code = static_cast<int>(status);
    if (code != kCurlTimeoutCode) break;
  }
  return false;
}

// Parses into the caller's value, or into a scratch one when value is null and only the validity
// matters. The parser's complaint lands in error; an exception leaves just a log entry and false.
bool FileManager::CheckResJsonStrBody(const std::string& answer, Json::Value* value, std::string& error) {
  error.clear();
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value scratch;
    return reader->parse(answer.data(), answer.data() + answer.size(), value ? value : &scratch, &error);
  } catch (const std::exception& e) {
    OLOG_ERROR("Failed to format json: %s", e.what());
    return false;
  }
}

// Common path of the Get methods and of Download's first step. False means that sending failed or
// that the answer was not JSON; for the latter code is kCodeNotJson, which is negative and so
// distinct from an HTTP status.
bool FileManager::Request(HTTPMethod method, const std::string& url, const std::string& body, int& code,
                          std::string& error, Json::Value* data, bool needData) {
  code = 0;
  std::string answer;
  if (!Exec(method, url, body, code, answer)) {
    // Bodies may hold phone paths: only their length goes to the log.
    OLOG_ERROR("%s %s %d %s", url, "<" + std::to_string(body.size()) + " bytes>", code, answer);
    return false;
  }
  OLOG_DEBUG("Res from phone:%s", answer);
  Json::Value root;
  if (!CheckResJsonStrBody(answer, &root, error)) {
    code = kCodeNotJson;
    return false;
  }
  if (needData) {
    // The isObject() test comes first because jsoncpp refuses a member lookup on an array or a
    // string. An answer such as [1] ends in the log branch, where *data stays untouched and the
    // request still counts as done.
    if (root.isObject() && root.isMember(kDataKey) && !root[kDataKey].isNull()) {
      if (data) *data = root[kDataKey];
    } else {
      OLOG_ERROR("not data. %s", answer);
    }
  }
  return true;
}

std::string FileManager::BaseInfoBody() {
  return std::string("{ pcHostname='null', pcDeviceId='") + VAULTKIT_PC_DEVICE_ID +
         "',  pcLoginAccount='', mobileDeviceId='null', mobileDeviceName='null', olmarAccount='null', "
         "totalStorage='null', availableStorage='null', isLogin=false, autoConnect=false, widthPixels=0, "
         "heightPixels=0, naviState=false, p2pFrequency='-1', wlanFrequency='-1' }";
}

// QuoteJsonString supplies the surrounding quotes too, hence none are written around id and
// phoneFile.
std::string FileManager::DownloadInfoBody(const std::string& id, std::int64_t totalSize,
                                          const std::string& phoneFile) {
  // Built by concatenation: the positional formatter takes braces for its own.
  return "{ \"id\":" + QuoteJsonString(id) + ", \"iTotalSize\":" + std::to_string(totalSize) +
         ", \"downloadList\":[" + QuoteJsonString(phoneFile) + "], \"type\":\"FROM_PC_OPEN_FILE\" }";
}

// The flag is written only on success; after false it still holds the caller's value.
bool FileManager::GetBaseInfo(bool& hasAlbumBackupInfo) {
  OLOG_INFO("%s", m_urls[kBaseInfo]);
  int code = 0;
  std::string error;
  Json::Value data;
  if (!Request(POST, m_urls[kBaseInfo], BaseInfoBody(), code, error, &data, true)) {
    OLOG_ERROR("http request header or request failed");
    return false;
  }
  PhoneBaseInfo info;
  info.Formatting(&data);
  hasAlbumBackupInfo = info.hasAlbumBackupInfo;
  return true;
}

bool FileManager::GetThumbInfo(ThumbInfo* thumbs) {
  int code = 0;
  std::string error;
  Json::Value data;
  if (!Request(GET, m_urls[kThumbInfo], std::string(), code, error, &data, true)) {
    OLOG_ERROR("http request header or request failed");
    return false;
  }
  if (!thumbs) return false;
  thumbs->Formatting(&data);
  return true;
}

// Fetches one page and leaves pageIndex as it is, so stepping on is up to the caller. Size 1000
// and index 2 put "?size=1000&pageIndex=2" behind the album URL.
bool FileManager::GetAlbumInfo(int pageSize, int& pageIndex, BackInfoData* page) {
  const std::string url =
      SFormat(kAlbumPageTemplate, m_urls[kAlbumInfo], std::to_string(pageSize), std::to_string(pageIndex));
  int code = 0;
  std::string error;
  Json::Value data;
  if (!Request(GET, url, std::string(), code, error, &data, true)) {
    OLOG_ERROR("http request header or request failed");
    // A failed page also marks the end, so a caller that pages until isEnd stops asking.
    if (page) page->isEnd = true;
    return false;
  }
  if (!page) return false;
  return page->Formatting(data);
}

// Works in two steps under one new id: a POST that names the phone file and its size, then a GET
// that writes to localPath. The error argument is set only when the result is false.
bool FileManager::Download(const Path& localPath, std::int64_t totalSize, const std::string& phoneFile,
                           int& error) {
  m_downloadId = NewDownloadId();
  const std::string url = SFormat(kDownloadInfoTemplate, m_urls[kDownloadInfo], m_downloadId);
  int code = 0;
  std::string text;
  if (!Request(POST, url, DownloadInfoBody(m_downloadId, totalSize, phoneFile), code, text, nullptr, false)) {
    error = code;
    OLOG_ERROR("http request header or request failed");
    return false;
  }
  std::map<std::string, std::string> query{{"id", m_downloadId}, {"pos", "0"}};
  // A file of exactly 20971520 bytes passes 0 and gets no sample; one byte more turns sampling on.
  // This has to precede the transfer, whose callback reads these fields.
  m_downLoadInfo.Init(totalSize > kProgressSampleThreshold ? totalSize : 0);
  // m_curl needs no test here: without a module, Request has already failed.
  const bool ok = m_curl->DownloadFileByGet(m_urls[kDownload], localPath.ToWString(), std::string(), &query, nullptr);
  if (!ok) {
    std::string moduleText;
    int moduleCode = 0;
    m_curl->GetErrorInfo(moduleCode, moduleText);
    long status = m_curl->GetResponseCode();
    // A transfer cut after a success status (cancel, stall) failed in the module: its code tells why.
    if (status == kHttpOk || status == kHttpPartial) status = 0;
    // A 404 is passed on as 404. A cancelled transfer with status 200 had its status zeroed above
    // and yields the module's code.
    error = status != 0 ? static_cast<int>(status) : moduleCode;
    OLOG_ERROR("Failed to download file by get and err code = %d and err msg = %s", error,
               status != 0 ? std::string() : moduleText);
  }
  // Ends sampling after success and failure alike; a callback that still came would only set the
  // growth to 0.
  m_downLoadInfo.total.exchange(0);
  return ok;
}

// TAlbum::HandleJob passes false at the start of a run, so that an earlier cancel does not stop
// the new downloads.
void FileManager::CancelDownload(bool value) {
  if (m_curl) m_curl->SetStopDownload(value);
}

bool FileManager::GetCancelDownload() { return m_curl ? m_curl->IsStopDownload() : false; }

}  // namespace TBackup
