#include "ToolKit/WireFetch/Src/LibCurl.h"

#include <openssl/opensslv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <limits>

#include <boost/locale/encoding_utf.hpp>

#include "ToolKit/WireFetch/Src/FtpListing.h"
#include "ToolKit/WireFetch/Src/Redact.h"
#include "ToolKit/WireFetch/Src/SystemProxy.h"
#include "base/BSException.h"
#include "base/Buffer/Array.h"
#include "base/Encoding/GBK.h"
#include "base/IO/Directory.h"
#include "base/LogHeader.h"
#include "base/ModuleExport.h"

// Log calls of this module carry the object's log key.
#define CURL_LOG(obj, level, ...) OLOG_AT((level), (obj)->LogKey(), false, __VA_ARGS__)
#define CURL_TRACE(obj, ...) OLOG_AT(0, (obj)->LogKey(), true, __VA_ARGS__)
// For shared helpers that log on behalf of the operation named by func.
#define CURL_LOG_FN(obj, level, func, ...) \
  ::SystemTool::LogDetail::Write(pSysLog, (level), (obj)->LogKey(), __FILE__, (func), __LINE__, false, __VA_ARGS__)

namespace {

const long kMaxRedirects = 20;  // libcurl itself follows redirects without limit
const long kFileBufferSize = 256 * 1024;  // fewer, larger writes for file bodies
const char* const kTlsCountText = "you must input 1 or 4 capath for verifying the https transfer";
const char* const kEmptyUrlText = "Input url is empty !";

std::mutex gShareMutex;

// Local file helpers: paths are UTF-8 texts; "\" counts as "/".
std::string SlashForm(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(std::filesystem::u8path(path), ec);
}

unsigned long long PathSize(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(std::filesystem::u8path(path), ec);
  return ec ? 0 : static_cast<unsigned long long>(size);
}

std::string FolderOf(const std::string& path) {
  std::string p = SlashForm(path);
  std::string::size_type pos = p.rfind('/');
  return pos == std::string::npos ? std::string() : p.substr(0, pos);
}

bool MakeFolders(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::u8path(folder);
  std::filesystem::create_directories(p, ec);
  return std::filesystem::is_directory(p, ec);
}

// Query or form text: key=escaped-value pairs joined with "&", in key order; keys unescaped.
std::string BuildFields(CURL* handle, const std::map<std::string, std::string>* fields) {
  std::string text;
  if (!fields) return text;
  for (const auto& kv : *fields) {
    char* escaped = curl_easy_escape(handle, kv.second.c_str(), static_cast<int>(kv.second.size()));
    text += kv.first + "=" + (escaped ? escaped : "") + "&";
    if (escaped) curl_free(escaped);
  }
  if (!text.empty() && text.back() == '&') text.pop_back();
  return text;
}

// A URL that already holds a query is continued with "&", not given a second "?".
std::string AppendQuery(const std::string& url, const std::string& query) {
  if (query.empty()) return url;
  if (url.find('?') == std::string::npos) return url + "?" + query;
  char last = url.back();
  if (last == '?' || last == '&') return url + query;
  return url + "&" + query;
}

// Write target of a ranged download: refuses a whole-resource answer to a range request.
struct RangeTarget {
  FILE* file = nullptr;
  CURL* handle = nullptr;
  bool rangeSent = false;
  bool refused = false;
  bool checked = false;
};

size_t OnWriteRangeData(void* data, size_t size, size_t count, void* user) {
  RangeTarget* target = static_cast<RangeTarget*>(user);
  if (!target || !target->file) return CURL_READFUNC_ABORT;
  if (target->rangeSent && !target->checked) {
    target->checked = true;
    long code = 0;
    curl_easy_getinfo(target->handle, CURLINFO_RESPONSE_CODE, &code);
    if (code == 200) {
      target->refused = true;
      return 0;  // stop before the whole resource lands in the file
    }
  }
  return fwrite(data, size, count, target->file);
}

}  // namespace

bool LibCurl::m_bIsInit = false;
CURLSH* LibCurl::m_ShareHandle = nullptr;
int LibCurl::m_nMutexCount = 0;
std::mutex* LibCurl::m_pOpensslLockList = nullptr;

// Set up once when the module loads (after the logging globals above).
static LibCurl::GlobalCurl g_GlobalCurl;

static const std::string ContentTypeArray[6] = {"application/json", "application/x-www-form-urlencoded",
                                                "multipart/form-data", "text/xml", "text/html",
                                                "application/octet-stream"};
static const std::string ContentCharSetArray[4] = {"charset=UNICODE", "charset=UTF-8", "charset=GB2312",
                                                   "charset=GBK"};

// ---------------------------------------------------------------------------------------------
// Process set-up

#if OPENSSL_VERSION_NUMBER < 0x10100000L
#include <openssl/crypto.h>
#include "base/CommonTool.h"
static void OpensslCryptoLockingCallback(int mode, int index, const char*, int) {
  if (index >= LibCurl::m_nMutexCount) return;
  if (mode & CRYPTO_LOCK)
    LibCurl::m_pOpensslLockList[index].lock();
  else
    LibCurl::m_pOpensslLockList[index].unlock();
}
static unsigned long GetThreadId() {
  return static_cast<unsigned long>(SystemTool::CommonTool::GetCurThreadID());
}
#endif

void LibCurl::InitCurl() {
  if (m_bIsInit) return;
  CURLcode res = curl_global_init(CURL_GLOBAL_ALL);
  m_ShareHandle = curl_share_init();
  if (m_ShareHandle) {
    curl_share_setopt(m_ShareHandle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(m_ShareHandle, CURLSHOPT_LOCKFUNC, &LibCurl::CurlLock);
    curl_share_setopt(m_ShareHandle, CURLSHOPT_UNLOCKFUNC, &LibCurl::CurlUnlock);
  }
#if OPENSSL_VERSION_NUMBER < 0x10100000L
  m_nMutexCount = CRYPTO_num_locks();
  m_pOpensslLockList = new std::mutex[m_nMutexCount];
  CRYPTO_set_locking_callback(OpensslCryptoLockingCallback);
  CRYPTO_set_id_callback(GetThreadId);
#endif
  // OpenSSL 1.1 and later lock by themselves: nothing to install.
  m_bIsInit = res != CURLE_FAILED_INIT;
}

void LibCurl::CurlLock(CURL*, curl_lock_data, curl_lock_access, void*) { gShareMutex.lock(); }
void LibCurl::CurlUnlock(CURL*, curl_lock_data, void*) { gShareMutex.unlock(); }

LibCurl::GlobalCurl::GlobalCurl() { LibCurl::InitCurl(); }

LibCurl::GlobalCurl::~GlobalCurl() {
  if (!LibCurl::m_bIsInit) return;
#if OPENSSL_VERSION_NUMBER < 0x10100000L
  CRYPTO_set_locking_callback(nullptr);
  CRYPTO_set_id_callback(nullptr);
#endif
  LibCurl::m_bIsInit = false;
}

// ---------------------------------------------------------------------------------------------
// Exports

OLMAR_EXPORT ILibCurl* CreateModule() {
  try {
    return new LibCurl();
  } catch (...) {
    return nullptr;
  }
}

OLMAR_EXPORT void DestoryModule(ILibCurl* module) { delete module; }

// ---------------------------------------------------------------------------------------------
// Object

LibCurl::LibCurl() = default;

LibCurl::~LibCurl() {
  if (!m_bReleased) {
    m_bReleased = true;
    if (m_pHeadList) curl_slist_free_all(m_pHeadList);
    m_pHeadList = nullptr;
  }
  if (m_pFtpCurl) {
    curl_easy_cleanup(m_pFtpCurl);
    m_pFtpCurl = nullptr;
  }
}

std::string LibCurl::LogKey() {
  std::lock_guard<std::mutex> guard(m_mtxLogKey);
  return m_strLogKey;
}

void LibCurl::SetLogInfo(const std::string& logDir, const std::string& logName, const std::string& moduleSuffix,
                         bool useDefaultKey) {
  std::string key;
  std::string moduleName = "CURL";
  if (!useDefaultKey) {
    key = logDir + "/" + logName;
    moduleName += "-" + moduleSuffix;
  }
  {
    std::lock_guard<std::mutex> guard(m_mtxLogKey);
    m_strLogKey = key;
  }
  if (!pSysLog) return;
  try {
    pSysLog->Init(logDir, logName, "TOOLKIT/WIREFETCH", moduleName, 10485760, 104857600, 1, false);
  } catch (const SystemTool::BSException& e) {
    std::cout << "Error:" << e.ErrorMsg() << std::endl;
  } catch (const std::exception& e) {
    std::cout << "Error:" << e.what() << std::endl;
  } catch (...) {
    std::cout << "Error:unknown exception from the logger" << std::endl;
  }
}

void LibCurl::SetTimeout(int seconds) { m_nTimeout = seconds; }
void LibCurl::SetTryCount(int count) { m_nTryCount = count; }

std::string LibCurl::GetCurVersion() {
  if (!m_bIsInit) {
    RecordError(2, "LibCurl is not initialized!");
    return std::string();
  }
  return curl_version();
}

void LibCurl::SetUploadFunc(CurlProgressFunc fn, void* user) {
  m_pUploadFunc = fn;
  m_pUploadUser = user;
}

void LibCurl::SetDownloadFunc(CurlProgressFunc fn, void* user) {
  m_pDownloadFunc = fn;
  m_pDownloadUser = user;
}

void LibCurl::SetRequestHead(ContentTypeEnum type, ContentChartSetEnum charset,
                             std::map<std::string, std::string>* extra) {
  if (m_pHeadList) {
    curl_slist_free_all(m_pHeadList);
    m_pHeadList = nullptr;
  }
  int t = static_cast<int>(type);
  int c = static_cast<int>(charset);
  if (t < 0 || t > 5) t = 0;
  if (c < 0 || c > 3) c = 1;
  std::string first = "Content-Type:" + ContentTypeArray[t] + ";" + ContentCharSetArray[c];
  curl_slist* list = curl_slist_append(nullptr, first.c_str());
  if (list && extra) {
    for (const auto& kv : *extra) {
      std::string line = kv.first + ":" + kv.second;
      curl_slist* next = curl_slist_append(list, line.c_str());
      if (!next) {
        curl_slist_free_all(list);
        list = nullptr;
        break;
      }
      list = next;
    }
  }
  m_pHeadList = list;
  if (!m_pHeadList) RecordError(48, "Head list is empty!");
}

void LibCurl::GetErrorInfo(int& code, std::string& text) {
  code = m_nErrorCode;
  text = m_strErrorInfo;
}

bool LibCurl::GetContentValue(const std::string& key, std::string& value) {
  auto it = m_mapContentValue.find(key);
  if (it == m_mapContentValue.end()) return false;
  value = it->second;
  return true;
}

void LibCurl::SetCurlDebug(bool on) { m_bCurlDebug = on; }

void LibCurl::SetCurlDebugOn(bool first, bool second, bool third, bool fourth) {
  m_stDebugOn.bFirst = first;
  m_stDebugOn.bSecond = second;
  m_stDebugOn.bThird = third;
  m_stDebugOn.bFourth = fourth;
}

long LibCurl::GetResponseCode() { return m_nResponseCode; }
void LibCurl::SetStopDownload(bool stop) { m_bStopDownload.store(stop); }
bool LibCurl::IsStopDownload() { return m_bStopDownload.load(); }
long long LibCurl::GetPartSize() { return m_nPartSize; }
void LibCurl::SetPartSize(long long size) { m_nPartSize = size; }
void LibCurl::SetUseSystemProxy(bool use) { m_bUseSystemProxy.store(use); }

// ---------------------------------------------------------------------------------------------
// Shared pieces of every transfer

void LibCurl::RecordError(int code, const std::string& text) {
  m_nErrorCode = code;
  m_strErrorInfo = text;
}

void LibCurl::RecordCurlError(CURLcode code) { RecordError(static_cast<int>(code), curl_easy_strerror(code)); }

// The first missing input is recorded; then, where asked, an uninitialised library.
bool LibCurl::InputsReady(std::initializer_list<InputCheck> checks, bool needInit) {
  for (const InputCheck& check : checks) {
    if (check.missing) {
      RecordError(check.code, check.text);
      return false;
    }
  }
  if (needInit && !m_bIsInit) {
    RecordError(2, "LibCurl is not initialized yet !");
    return false;
  }
  return true;
}

CURL* LibCurl::NewHandle() {
  CURL* handle = curl_easy_init();
  if (!handle) RecordCurlError(CURLE_FAILED_INIT);
  return handle;
}

CURL* LibCurl::BeginRequest(const std::string& url) {
  if (!InputsReady({{url.empty(), 2, kEmptyUrlText}})) return nullptr;
  return NewHandle();
}

// Checks a download's inputs and makes its handle and the local file's folder.
CURL* LibCurl::BeginDownload(const std::string& url, const std::string& path, bool& existed) {
  m_mapContentValue.clear();
  if (!InputsReady({{url.empty(), 2, kEmptyUrlText}, {path.empty(), 2, "Local save file path is empty !"}}))
    return nullptr;
  CURL* handle = NewHandle();
  if (!handle) return nullptr;
  if (!PrepareLocalFile(path, existed)) {
    EndHandle(handle);
    return nullptr;
  }
  return handle;
}

// A file that cannot be opened is recorded and ends the transfer's handle, if there is one.
FILE* LibCurl::OpenLocalFile(const std::string& path, const char* mode, CURL* handle) {
  FILE* file = std::fopen(path.c_str(), mode);
  if (!file) {
    RecordError(48, "Failed to open local file!");
    if (handle) EndHandle(handle);
  }
  return file;
}

void LibCurl::SetShareHandle(CURL* handle) {
  if (m_ShareHandle) {
    curl_easy_setopt(handle, CURLOPT_SHARE, m_ShareHandle);
    curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, 3600L);
  } else {
    CURL_LOG(this, 4, "ShareHandle faild");
  }
}

void LibCurl::SetProgressHook(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &LibCurl::XferInfoCallback);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
}

bool LibCurl::ApplyTls(CURL* handle, std::vector<std::string>* tlsPaths) {
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!tlsPaths) return true;
  if (tlsPaths->size() == 1) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, (*tlsPaths)[0].c_str());
    return true;
  }
  if (tlsPaths->size() == 4) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, (*tlsPaths)[0].c_str());
    curl_easy_setopt(handle, CURLOPT_SSLCERT, (*tlsPaths)[1].c_str());
    curl_easy_setopt(handle, CURLOPT_SSLKEY, (*tlsPaths)[2].c_str());
    curl_easy_setopt(handle, CURLOPT_KEYPASSWD, (*tlsPaths)[3].c_str());
    return true;
  }
  RecordError(77, kTlsCountText);
  return false;
}

void LibCurl::OpenCurlDebug(CURL* handle) {
  if (!m_bCurlDebug) return;
  {
    std::lock_guard<std::mutex> guard(m_mtxCurlDebug);
    m_stDebugOn.pOwner = this;
    m_mapCurlDebug[handle] = m_stDebugOn;
  }
  curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &LibCurl::CurlTraceInfo);
  curl_easy_setopt(handle, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
}

void LibCurl::CloseCurlDebug(CURL* handle) {
  std::lock_guard<std::mutex> guard(m_mtxCurlDebug);
  m_mapCurlDebug.erase(handle);
}

void LibCurl::EndHandle(CURL* handle) {
  SetPartSize(0);
  CloseCurlDebug(handle);
  curl_easy_cleanup(handle);
}

void LibCurl::ClearUploadTotal() {
  m_bUseUploadTotal = false;
  m_dUploadTotal = 0;
}

std::string LibCurl::ProxyText() { return m_bUseSystemProxy.load() ? GetSystemProxy() : std::string(); }

// Records of shared helpers name the operation (func) they run for.
void LibCurl::RecordTransferFailure(const char* func, CURLcode code, const std::string& proxy) {
  RecordCurlError(code);
  if (!proxy.empty())
    CURL_LOG_FN(this, 4, func, "RetCode[%1%] ErrorMessage[%2%] use proxy[%3%]", static_cast<int>(code),
                curl_easy_strerror(code), proxy);
  else
    CURL_LOG_FN(this, 4, func, "RetCode[%d] ErrorMessage[%s]", static_cast<int>(code), curl_easy_strerror(code));
}

void LibCurl::LogResponseCode(const char* func, long code, const std::string& proxy) {
  if (!proxy.empty())
    CURL_LOG_FN(this, 4, func, "http response code[%1%] use proxy[%2%]", code, proxy);
  else
    CURL_LOG_FN(this, 4, func, "http response code[%d]", code);
}

// Takes the answer code; false when the transfer failed. quietPartial: 206 is expected, not logged.
bool LibCurl::CheckTransfer(const char* func, CURL* handle, CURLcode res, const std::string& proxy,
                            bool quietPartial, long& code) {
  code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  m_nResponseCode = code;
  if (res != CURLE_OK) {
    RecordTransferFailure(func, res, proxy);
    return false;
  }
  if (code != 200 && !(quietPartial && code == 206)) LogResponseCode(func, code, proxy);
  return true;
}

bool LibCurl::EndTransfer(const char* func, CURL* handle, CURLcode res, bool quietPartial) {
  long code = 0;
  bool done = CheckTransfer(func, handle, res, std::string(), quietPartial, code);
  EndHandle(handle);
  return done && IsSucc(code);
}

// ---------------------------------------------------------------------------------------------
// Callbacks

size_t LibCurl::OnWriteData(void* data, size_t size, size_t count, void* target) {
  std::string* text = static_cast<std::string*>(target);
  if (!text) return std::numeric_limits<size_t>::max();
  size_t bytes = size * count;
  if (bytes == 0) return count;
  std::string::size_type old = text->size();
  text->resize(old + bytes);
  SystemTool::Buffer::Array<char>::Copy(static_cast<const char*>(data), static_cast<int>(bytes), &(*text)[old],
                                        static_cast<int>(bytes));
  return count;
}

size_t LibCurl::OnWriteFileData(void* data, size_t size, size_t count, void* stream) {
  if (!stream) return CURL_READFUNC_ABORT;
  return fwrite(data, size, count, static_cast<FILE*>(stream));
}

size_t LibCurl::OnReadData(void* buffer, size_t size, size_t count, void* stream) {
  if (!stream) return CURL_READFUNC_ABORT;
  return fread(buffer, size, count, static_cast<FILE*>(stream));
}

int LibCurl::ProgressCallback(void* owner, double dlTotal, double dlNow, double ulTotal, double ulNow) {
  LibCurl* self = static_cast<LibCurl*>(owner);
  if (!self) return -1;
  if (self->m_pUploadFunc) {
    double total = self->m_bUseUploadTotal ? self->m_dUploadTotal : ulTotal;
    self->m_pUploadFunc(self->m_pUploadUser, total, ulNow);
  }
  if (self->m_pDownloadFunc) self->m_pDownloadFunc(self->m_pDownloadUser, dlTotal, dlNow);
  if (!self->IsStopDownload()) return 0;
  CURL_LOG(self, 4, "libcurl is stop!");
  return -2;
}

int LibCurl::XferInfoCallback(void* owner, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                              curl_off_t ulNow) {
  return ProgressCallback(owner, static_cast<double>(dlTotal), static_cast<double>(dlNow),
                          static_cast<double>(ulTotal), static_cast<double>(ulNow));
}

size_t LibCurl::GetHeaderContent(char* line, size_t size, size_t count, void* table) {
  size_t bytes = size * count;
  auto* values = static_cast<std::map<std::string, std::string>*>(table);
  if (!line || !values || bytes == 0) return bytes;
  std::string text(line, bytes);
  static const struct {
    const char* name;
    const char* pattern;
    const char* key;
  } kFields[] = {{"x-yun-md5:", "x-yun-md5: %1023s\n", "x-yun-md5"},
                 {"code:", "code: %1023s\n", "code"},
                 {"msg:", "msg: %1023s\n", "msg"}};
  for (const auto& field : kFields) {
    if (text.find(field.name) == std::string::npos) continue;
    char value[1024];
    std::memset(value, 0, sizeof value);
    if (std::sscanf(text.c_str(), field.pattern, value) == 1) (*values)[field.key] = value;
    break;  // the first name found decides
  }
  return bytes;
}

size_t LibCurl::GetContentLength(void* line, size_t size, size_t count, void* out) {
  size_t bytes = size * count;
  if (!line || !out || bytes == 0) return bytes;
  std::string text(static_cast<const char*>(line), bytes);
  long value = 0;
  if (std::sscanf(text.c_str(), "Content-Length: %ld\n", &value) == 1) *static_cast<long*>(out) = value;
  return bytes;
}

int LibCurl::CurlTraceInfo(CURL* handle, curl_infotype type, char* data, size_t size, void* owner) {
  LibCurl* self = static_cast<LibCurl*>(owner);
  if (!self) return 0;
  LibCurl* logOwner = nullptr;
  {
    std::lock_guard<std::mutex> guard(self->m_mtxCurlDebug);
    auto it = self->m_mapCurlDebug.find(handle);
    if (it == self->m_mapCurlDebug.end()) return 0;
    logOwner = it->second.pOwner;
  }
  if (static_cast<int>(type) > 6 || !logOwner) return 0;
  static const char* const kLabels[] = {"== Info",      "<= Recv header",   "=> Send header",   "<= Recv data",
                                        "=> Send data", "<= Recv SSL data", "=> Send SSL data"};
  const char* label = kLabels[static_cast<int>(type)];
  std::string text;
  if (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT) {
    // The text stops at the first zero byte of the data; secrets are masked.
    std::string raw(data ? data : "", data ? strnlen(data, size) : 0);
    text = type == CURLINFO_TEXT ? WireFetch::MaskQuery(raw) : WireFetch::MaskHeaders(raw);
  } else {
    // Bodies, plain or TLS, are described by their length only.
    text = WireFetch::DescribeBody(size);
  }
  CURL_TRACE(logOwner, "%s %s", label, text);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// HTTP requests

// Options every HTTP request shares; returns the proxy text in use.
std::string LibCurl::SetRequestOptions(CURL* handle, const std::string& url, const std::string& cookie) {
  SetShareHandle(handle);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, m_pHeadList);
  std::string proxy = ProxyText();
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
  if (!cookie.empty()) curl_easy_setopt(handle, CURLOPT_COOKIE, cookie.c_str());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, nullptr);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(m_nTimeout));
  SetProgressHook(handle);
  return proxy;
}

// Runs the request and ends its handle; the answer body is handed over only from a completed
// transfer. A failure of a request with a body (tracedBody) also traces the URL and the body's size.
bool LibCurl::PerformRequest(const char* func, CURL* handle, std::vector<std::string>* tlsPaths,
                             const std::string& proxy, const std::string* tracedBody, const std::string& url,
                             std::string& response) {
  std::string received;
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &LibCurl::OnWriteData);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  if (!ApplyTls(handle, tlsPaths)) {
    EndHandle(handle);
    return false;
  }
  OpenCurlDebug(handle);
  CURLcode res = curl_easy_perform(handle);
  long code = 0;
  bool done = CheckTransfer(func, handle, res, proxy, false, code);
  if (!done && tracedBody)
    ::SystemTool::LogDetail::Write(pSysLog, 0, LogKey(), __FILE__, func, __LINE__, true, "url:%s reqStr:%s",
                                   WireFetch::MaskQuery(url), WireFetch::DescribeBody(tracedBody->size()));
  if (done) response = received;
  EndHandle(handle);
  return done && IsSucc(code);
}

bool LibCurl::Get(const std::string& url, std::string& response, const std::string& cookie,
                  std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths) {
  CURL* handle = BeginRequest(url);
  if (!handle) return false;
  std::string fullUrl = AppendQuery(url, BuildFields(handle, query));
  std::string proxy = SetRequestOptions(handle, fullUrl, cookie);
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  return PerformRequest(__func__, handle, tlsPaths, proxy, nullptr, fullUrl, response);
}

bool LibCurl::Post(const std::string& url, const std::string& body, std::string& response,
                   const std::string& cookie, std::vector<std::string>* tlsPaths) {
  CURL* handle = BeginRequest(url);
  if (!handle) return false;
  std::string proxy = SetRequestOptions(handle, url, cookie);
  if (!body.empty()) curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  return PerformRequest(__func__, handle, tlsPaths, proxy, &body, url, response);
}

bool LibCurl::Post(const std::string& url, std::string& response, const std::string& cookie,
                   std::map<std::string, std::string>* fields, std::vector<std::string>* tlsPaths) {
  CURL* handle = BeginRequest(url);
  if (!handle) return false;
  std::string proxy = SetRequestOptions(handle, url, cookie);
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  std::string form = BuildFields(handle, fields);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
  return PerformRequest(__func__, handle, tlsPaths, proxy, nullptr, url, response);
}

bool LibCurl::CustomRequest(const std::string& url, const std::string& method, const std::string& body,
                            std::string& response, const std::string& cookie,
                            std::vector<std::string>* tlsPaths) {
  CURL* handle = BeginRequest(url);
  if (!handle) return false;
  std::string proxy = SetRequestOptions(handle, url, cookie);
  // The caller's method holds with an empty body too.
  if (!method.empty()) curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  return PerformRequest(__func__, handle, tlsPaths, proxy, &body, url, response);
}

// ---------------------------------------------------------------------------------------------
// Downloads

bool LibCurl::PrepareLocalFile(const std::string& path, bool& existed) {
  existed = PathExists(path);
  if (existed) return true;
  std::string folder = FolderOf(path);
  if (folder.empty()) {
    RecordError(48, "Failed to get directory of the local file!");
    return false;
  }
  if (!MakeFolders(folder)) {
    RecordError(48, "Failed to create directory for the local file!");
    return false;
  }
  return true;
}

bool LibCurl::PrepareWideLocalFile(const std::wstring& path, std::string& narrow) {
  narrow = boost::locale::conv::utf_to_utf<char>(path);
  namespace fs = std::filesystem;
  try {
    fs::path p = fs::u8path(narrow);
    if (fs::exists(p)) return true;
    fs::path parent = p.parent_path();
    if (parent.empty() || fs::exists(parent)) return true;
    if (!fs::create_directories(parent) && !fs::is_directory(parent)) {
      RecordError(48, "Failed to create download folder!");
      return false;
    }
    return true;
  } catch (const fs::filesystem_error& e) {
    RecordError(48, "Failed to create download folder![" + e.path1().u8string() + "][" + e.code().message() + "]");
    return false;
  }
}

bool LibCurl::DownloadByGetImpl(const std::string& url, const std::string& narrowPath, bool wide,
                                const std::wstring& widePath, const std::string& cookie,
                                std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths) {
  CURL* handle = BeginRequest(url);
  if (!handle) return false;
  std::string path = narrowPath;
  bool ready;
  if (wide) {
    ready = PrepareWideLocalFile(widePath, path);
  } else {
    bool existed = false;
    ready = PrepareLocalFile(path, existed);
  }
  if (!ready) {
    EndHandle(handle);
    return false;
  }
  FILE* file = OpenLocalFile(path, "wb+", handle);
  if (!file) return false;
  std::string fullUrl = AppendQuery(url, BuildFields(handle, query));
  curl_easy_setopt(handle, CURLOPT_URL, fullUrl.c_str());
  if (!cookie.empty()) curl_easy_setopt(handle, CURLOPT_COOKIE, cookie.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &LibCurl::OnWriteFileData);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kFileBufferSize);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 30L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 120L);
  SetProgressHook(handle);
  if (!ApplyTls(handle, tlsPaths)) {
    std::fclose(file);
    EndHandle(handle);
    return false;
  }
  OpenCurlDebug(handle);
  CURLcode res = curl_easy_perform(handle);
  std::fclose(file);
  return EndTransfer("DownloadFileByGet", handle, res);
}

bool LibCurl::DownloadFileByGet(const std::string& url, const std::string& path, const std::string& cookie,
                                std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths) {
  return DownloadByGetImpl(url, path, false, std::wstring(), cookie, query, tlsPaths);
}

bool LibCurl::DownloadFileByGet(const std::string& url, const std::wstring& path, const std::string& cookie,
                                std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths) {
  return DownloadByGetImpl(url, std::string(), true, path, cookie, query, tlsPaths);
}

// Options the file transfers share: no proxy, the object's time-out for connecting, and a cut-off
// for a stalled transfer.
void LibCurl::SetFileTransferOptions(CURL* handle, const std::string& url, WriteFunc writer, void* target) {
  SetShareHandle(handle);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, m_pHeadList);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writer);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, target);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_nTimeout));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 30L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 300L);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  ApplyTls(handle, nullptr);
  SetProgressHook(handle);
  OpenCurlDebug(handle);  // libcurl's verbose output goes through the trace only
}

// Downloads also keep the result headers and write the file in large blocks.
void LibCurl::SetDownloadOptions(CURL* handle, const std::string& url, WriteFunc writer, void* target) {
  SetFileTransferOptions(handle, url, writer, target);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kFileBufferSize);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &LibCurl::GetHeaderContent);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &m_mapContentValue);
}

bool LibCurl::DownloadFile(const std::string& url, const std::string& path, const char*) {
  bool resuming = false;
  CURL* handle = BeginDownload(url, path, resuming);
  if (!handle) return false;
  curl_off_t offset = resuming ? static_cast<curl_off_t>(PathSize(path)) : 0;
  FILE* file = OpenLocalFile(path, resuming ? "rb+" : "wb+", handle);
  if (!file) return false;
  SetDownloadOptions(handle, url, &LibCurl::OnWriteFileData, file);
  curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, offset);

  CURLcode res = CURLE_GOT_NOTHING;  // no attempt made yet
  for (int attempt = 1; attempt <= m_nTryCount && res != CURLE_OK; ++attempt) {
    if (resuming) {
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
      res = curl_easy_perform(handle);
      if (res != CURLE_OK) {
        RecordTransferFailure(__func__, res);
        continue;
      }
      long probeCode = 0;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &probeCode);
      // A server that applies the range to HEAD answers 206: the download goes on as after 200.
      if (probeCode != 200 && probeCode != 206) {
        LogResponseCode(__func__, probeCode);
        break;
      }
      curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    // Each download request writes from the resume offset: bytes of a failed attempt go.
    // Cut only when there is something to cut: a truncate makes the file system flush on close.
    std::fflush(file);
    struct stat st;
    bool cutFailed = fstat(fileno(file), &st) != 0 ||
                     (st.st_size > static_cast<off_t>(offset) && ftruncate(fileno(file), static_cast<off_t>(offset)) != 0);
    if (cutFailed || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
      res = CURLE_WRITE_ERROR;
      RecordTransferFailure(__func__, res);
      break;
    }
    res = curl_easy_perform(handle);
    if (res != CURLE_OK) RecordTransferFailure(__func__, res);
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) LogResponseCode(__func__, code);
  }
  std::fclose(file);
  return EndTransfer(__func__, handle, res);
}

bool LibCurl::DownloadFileExt(const std::string& url, const std::string& path, const char*) {
  bool existed = false;
  CURL* handle = BeginDownload(url, path, existed);
  if (!handle) return false;
  unsigned long long start = existed ? PathSize(path) : 0;
  FILE* file = OpenLocalFile(path, "ab+", handle);
  if (!file) return false;
  RangeTarget target;
  target.file = file;
  target.handle = handle;
  SetDownloadOptions(handle, url, &OnWriteRangeData, &target);
  long long partSize = GetPartSize();
  if (partSize > 0) {
    char range[128];
    std::snprintf(range, sizeof range, "%llu-%lld", start, static_cast<long long>(start) + partSize - 1);
    curl_easy_setopt(handle, CURLOPT_RANGE, range);
    target.rangeSent = true;
  }
  CURLcode res = curl_easy_perform(handle);
  if (target.refused) {
    // The server sent the whole resource for a range: keep the file as it was before the call.
    std::fflush(file);
    if (ftruncate(fileno(file), static_cast<off_t>(start)) != 0)
      CURL_LOG(this, 4, "cannot cut the local file back to %llu bytes", start);
    res = CURLE_RANGE_ERROR;
  }
  std::fclose(file);
  return EndTransfer(__func__, handle, res, true);
}

// ---------------------------------------------------------------------------------------------
// Uploads

namespace {

// Body reader of PutFile: copies from the send buffer's read position.
size_t read_callback(char* buffer, size_t size, size_t count, void* user) {
  stSendBuf* buf = static_cast<stSendBuf*>(user);
  if (!buffer || !buf || size == 0 || count == 0 || size * count == 0) return 0;
  if (!buf->pCur || buf->pCur >= buf->pEnd) return 0;
  size_t left = static_cast<size_t>(buf->pEnd - buf->pCur);
  size_t n = std::min(size * count, left);
  std::memcpy(buffer, buf->pCur, n);
  buf->pCur += n;
  return n;
}

// Lets libcurl send the body again (after a redirect or an authentication round).
int seek_callback(void* user, curl_off_t offset, int origin) {
  stSendBuf* buf = static_cast<stSendBuf*>(user);
  if (!buf || !buf->pData || origin != SEEK_SET || offset < 0 || offset > buf->pEnd - buf->pData)
    return CURL_SEEKFUNC_CANTSEEK;
  buf->pCur = buf->pData + offset;
  return CURL_SEEKFUNC_OK;
}

void FreeSendBuf(stFileUploadInfo* plan) {
  if (!plan->pSendBuf) return;
  if (plan->pSendBuf->pData) std::free(plan->pSendBuf->pData);
  std::free(plan->pSendBuf);
  plan->pSendBuf = nullptr;
}

}  // namespace

bool LibCurl::UploadFile(const std::string& url, const std::vector<std::string>& files, std::string& response,
                         const char*) {
  if (!InputsReady({{url.empty(), 2, kEmptyUrlText}, {files.empty(), 2, "Input file table is empty !"}}))
    return false;
  CURL* handle = NewHandle();
  if (!handle) return false;
  curl_mime* form = curl_mime_init(handle);
  for (const auto& file : files) {
    std::string path = SlashForm(file);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "uploading");
    // The file name sent is the last component; a file that cannot be read fails the transfer.
    curl_mime_filedata(part, path.c_str());
    curl_mime_type(part, "application/octet-stream");
  }
  SetFileTransferOptions(handle, url, &LibCurl::OnWriteData, &response);
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(handle, CURLOPT_HEADER, 1L);
  CURLcode res = curl_easy_perform(handle);
  long code = 0;
  bool done = CheckTransfer(__func__, handle, res, std::string(), false, code);
  curl_mime_free(form);
  EndHandle(handle);
  ClearUploadTotal();
  return done && IsSucc(code);
}

bool LibCurl::CreateUploadInfo(const std::string& path, stFileUploadInfo* plan) {
  if (!plan) {
    CURL_LOG(this, 4, "create faild: no upload plan");
    return false;
  }
  // The previous data block is kept aside and resized for the next part rather than freed and
  // allocated anew: part after part, the same pages are filled again.
  char* previous = nullptr;
  if (plan->pSendBuf) {
    previous = plan->pSendBuf->pData;
    plan->pSendBuf->pData = nullptr;
    FreeSendBuf(plan);
  }
  plan->pSendBuf = static_cast<stSendBuf*>(std::malloc(sizeof(stSendBuf)));
  if (!plan->pSendBuf) {
    std::free(previous);
    CURL_LOG(this, 4, "create faild 1");
    return false;
  }
  plan->pSendBuf->pData = plan->pSendBuf->pCur = plan->pSendBuf->pEnd = nullptr;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    int err = errno;
    std::free(previous);
    CURL_LOG(this, 4, "create faild [%d][%s]", err, std::strerror(err));
    return false;
  }
  long long size = static_cast<long long>(PathSize(path));
  long long start = 0;
  long long length = size;
  if (plan->bPart) {
    start = plan->llPartSize * static_cast<long long>(plan->nPartIndex);
    long long end = (static_cast<long long>(plan->nPartIndex) + 1) * plan->llPartSize;
    length = plan->llPartSize;
    if (static_cast<unsigned long long>(end) > static_cast<unsigned long long>(size)) length = size - start;
  }
  plan->nSendSize = length;
  // A part past the end has a negative length and cannot be planned; an empty part still gets
  // a data block, so that an empty plan is told apart from a failed one.
  char* data = nullptr;
  if (length >= 0) {
    data = static_cast<char*>(std::realloc(previous, static_cast<size_t>(length > 0 ? length : 1)));
    if (data) previous = nullptr;
  }
  std::free(previous);
  if (!data) {
    std::fclose(file);
    CURL_LOG(this, 4, "create faild 3");
    return false;
  }
  long long got = 0;
  if (fseeko(file, static_cast<off_t>(start), SEEK_SET) == 0 && length > 0)
    got = static_cast<long long>(std::fread(data, 1, static_cast<size_t>(length), file));
  std::fclose(file);
  if (got != length) {
    CURL_LOG(this, 4, "RealNum[%lld] ReadSize[%llu]", length, static_cast<unsigned long long>(got));
    std::free(data);
    return false;
  }
  plan->pSendBuf->pData = data;
  plan->pSendBuf->pCur = data;
  plan->pSendBuf->pEnd = data + length;
  return true;
}

bool LibCurl::PutFile(const std::string& url, const std::string& path, std::string& response,
                      stFileUploadInfo* plan, const char*) {
  // A plan whose preparation failed has no data block: refused rather than sent empty.
  if (!InputsReady({{url.empty(), 2, kEmptyUrlText},
                    {path.empty(), 2, "Input file table is empty !"},
                    {!plan || !plan->pSendBuf || !plan->pSendBuf->pData, 2, "Send Buffer is empty !"}}))
    return false;
  CURL* handle = NewHandle();
  if (!handle) return false;
  stSendBuf* buf = plan->pSendBuf;
  buf->pCur = buf->pData;  // every call sends the whole planned range, also a retried part
  SetFileTransferOptions(handle, url, &LibCurl::OnWriteData, &response);
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, &read_callback);
  curl_easy_setopt(handle, CURLOPT_READDATA, buf);
  curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &seek_callback);
  curl_easy_setopt(handle, CURLOPT_SEEKDATA, buf);
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(buf->pEnd - buf->pData));
  // Parts are tens of MiB already in memory: larger send blocks mean far fewer read callbacks.
  curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, 1024L * 1024L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  CURLcode res = curl_easy_perform(handle);
  return EndTransfer(__func__, handle, res);
}

// ---------------------------------------------------------------------------------------------
// FTP: one handle per object, made by FtpConnect and kept between calls.

void LibCurl::EndFtpHandle() {
  if (!m_pFtpCurl) return;
  EndHandle(m_pFtpCurl);
  m_pFtpCurl = nullptr;
}

void LibCurl::FtpTransferFailed(const char* func, CURLcode res) {
  RecordTransferFailure(func, res);
  EndFtpHandle();
}

// Options one FTP operation sets and another must not inherit.
void LibCurl::ResetFtpOptions() {
  CURL* h = m_pFtpCurl;
  curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(h, CURLOPT_HEADER, 0L);
  curl_easy_setopt(h, CURLOPT_APPEND, 0L);
  curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, nullptr);
  curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  OpenCurlDebug(h);  // verbose output only through the trace, where the password is masked
}

// Runs the command set up on the FTP handle with its answer collected in text.
bool LibCurl::FtpReadText(const char* func, const std::string& url, std::string& text) {
  curl_easy_setopt(m_pFtpCurl, CURLOPT_HTTPHEADER, m_pHeadList);
  curl_easy_setopt(m_pFtpCurl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(m_pFtpCurl, CURLOPT_WRITEFUNCTION, &LibCurl::OnWriteData);
  curl_easy_setopt(m_pFtpCurl, CURLOPT_WRITEDATA, &text);
  CURLcode res = curl_easy_perform(m_pFtpCurl);
  curl_easy_setopt(m_pFtpCurl, CURLOPT_WRITEDATA, nullptr);
  if (res != CURLE_OK) {
    FtpTransferFailed(func, res);
    return false;
  }
  return true;
}

std::string LibCurl::FtpBaseUrl() const {
  return "ftp://" + m_ftpInfo.strAddress + ":" + std::to_string(m_ftpInfo.nPort);
}

std::string LibCurl::FtpUrl(const std::string& path) const {
  std::string remote = SlashForm(path);
  if (remote.front() != '/') remote = "/" + remote;
  return FtpBaseUrl() + remote;
}

bool LibCurl::BuildFilePath(const std::string& file, const std::string& folder, std::string& out) {
  if (file.empty() || folder.empty()) return false;
  std::string f = SlashForm(file);
  if (!f.empty() && f.back() == '/') f.pop_back();
  std::string::size_type pos = f.rfind('/');
  if (pos == std::string::npos) return false;
  std::string dir = SlashForm(folder);
  if (dir.back() != '/') dir += "/";
  out = dir + f.substr(pos + 1);
  return true;
}

bool LibCurl::FtpConnect(std::string address, std::string user, std::string password, std::string port) {
  if (!InputsReady({{address.empty(), 48, "remote ip address is empty !"}, {user.empty(), 48, "user name is empty !"}}))
    return false;
  if (!m_pFtpCurl) m_pFtpCurl = NewHandle();
  if (!m_pFtpCurl) return false;
  ResetFtpOptions();
  std::string login = user + ":" + password;
  std::string listing;  // the login folder's listing is not wanted: kept off the console
  curl_easy_setopt(m_pFtpCurl, CURLOPT_USERPWD, login.c_str());
  if (!FtpReadText(__func__, "ftp://" + address + ":" + port, listing)) return false;
  m_ftpInfo.strAddress = address;
  m_ftpInfo.strUser = user;
  m_ftpInfo.strPassword = password;
  m_ftpInfo.nPort = std::atoi(port.c_str());
  return true;
}

bool LibCurl::FtpList(std::string folder, std::vector<FileInfo>& entries) {
  if (!InputsReady({{folder.empty(), 48, "remote directory path is empty !"}})) return false;
  if (!m_pFtpCurl) return false;
  if (m_ftpInfo.strAddress.empty() || m_ftpInfo.strUser.empty()) {
    RecordError(2, "Please connect to FTP at first !");
    return false;
  }
  folder = SlashForm(folder);
  if (folder.front() != '/') folder = "/" + folder;
  if (folder.back() != '/') folder += "/";
  ResetFtpOptions();
  std::string listing;
  curl_easy_setopt(m_pFtpCurl, CURLOPT_CUSTOMREQUEST, "MLSD");
  if (!FtpReadText(__func__, FtpBaseUrl() + folder, listing)) return false;
  // Servers that leave out the "." and ".." lines answer an empty folder with nothing at all.
  if (listing.find_first_not_of("\r\n") == std::string::npos) return true;
  return GetFileInfo(folder, listing, entries);
}

bool LibCurl::GetFileInfo(std::string folder, const std::string& listing, std::vector<FileInfo>& entries) {
  return WireFetch::ParseMlsdListing(std::move(folder), listing, entries);
}

bool LibCurl::GetFileInfo(const std::string& fact, std::string& value) { return WireFetch::FactValue(fact, value); }

bool LibCurl::GetFileInfoByName(FileInfo& entry, const std::string& name) {
  return !name.empty() && entry.strName == name;
}

bool LibCurl::GetFtpFileInfo(std::string path, FileInfo& entry) {
  if (path.empty()) {
    RecordError(48, "Input remote directory path is empty !");
    return false;
  }
  if (path.back() == '/') path.pop_back();
  std::string::size_type pos = path.rfind('/');
  if (pos == std::string::npos) {
    RecordError(48, "Input remote directory path is invalid !");
    return false;
  }
  std::string name = path.substr(pos + 1);
  std::string parent = path.substr(0, pos + 1);
  std::vector<FileInfo> list;
  if (!FtpList(parent, list)) return false;
  for (auto& item : list) {
    if (GetFileInfoByName(item, name)) {
      entry = item;
      return true;
    }
  }
  return false;
}

bool LibCurl::FtpUpload(std::string remoteFolder, std::string localFile) {
  if (!InputsReady({{remoteFolder.empty(), 48, "Input remote directory path is empty !"},
                    {localFile.empty(), 48, "Local file path is empty !"}}))
    return false;
  if (!m_pFtpCurl) {
    ClearUploadTotal();
    return false;
  }
  std::string remote;
  if (!BuildFilePath(localFile, remoteFolder, remote)) {
    RecordError(48, "Failed to build the remote file path by local file path:" + localFile);
    return false;
  }
  std::string url = FtpUrl(remote);
  if (!PathExists(localFile)) {
    RecordError(48, "Local file is not existed!");
    return false;
  }
  long long localSize = static_cast<long long>(PathSize(localFile));
  m_dUploadTotal = static_cast<double>(localSize);
  m_bUseUploadTotal = true;
  FILE* file = OpenLocalFile(localFile, "rb", nullptr);
  if (!file) {
    ClearUploadTotal();
    return false;
  }
  SetRequestHead(CONTENT_TYPE_OCTET_STREAM, CONTENT_CHARSET_UTF8, nullptr);
  ResetFtpOptions();
  long remoteSize = 0;
  std::string answer;
  CURL* h = m_pFtpCurl;
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_pHeadList);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_FTP_RESPONSE_TIMEOUT, static_cast<long>(m_nTimeout));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &LibCurl::GetContentLength);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &remoteSize);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &LibCurl::OnWriteData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &LibCurl::OnReadData);
  curl_easy_setopt(h, CURLOPT_READDATA, file);
  curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR));
  SetProgressHook(h);

  // Size probe: how much of the file the server holds. A file the server does not have yet is
  // answered "not found", which means size 0 here.
  auto probe = [&]() {
    remoteSize = 0;
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_HEADER, 1L);
    CURLcode r = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_HEADER, 0L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);  // switching the body back on made it a download again
    if (r == CURLE_REMOTE_FILE_NOT_FOUND) r = CURLE_OK;
    return r;
  };
  auto release = [&]() {
    std::fclose(file);
    curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    ClearUploadTotal();
  };
  auto finish = [&](CURLcode r) {
    release();
    if (r != CURLE_OK) {
      FtpTransferFailed("FtpUpload", r);
      return false;
    }
    return true;
  };

  CURLcode res = probe();
  if (res != CURLE_OK) return finish(res);
  res = CURLE_GOT_NOTHING;
  for (int attempt = 1; attempt <= m_nTryCount && res != CURLE_OK; ++attempt) {
    if (attempt > 1) {
      res = probe();
      if (res != CURLE_OK) {
        RecordCurlError(res);
        continue;
      }
    }
    if (remoteSize > localSize) {
      // Appending nothing would leave a remote file that is not the local one.
      release();
      RecordError(48, "Remote file is larger than the local file!");
      CURL_LOG(this, 4, "remote file is larger than the local file [%lld][%lld]", static_cast<long long>(remoteSize),
               localSize);
      return false;
    }
    if (remoteSize > 0) {
      m_dUploadTotal = static_cast<double>(localSize - remoteSize);
      curl_easy_setopt(h, CURLOPT_APPEND, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_APPEND, 0L);
    }
    if (fseeko(file, static_cast<off_t>(remoteSize), SEEK_SET) != 0) {
      res = CURLE_READ_ERROR;
      break;
    }
    res = curl_easy_perform(h);
    if (res != CURLE_OK) RecordCurlError(res);
  }
  return finish(res);
}

bool LibCurl::FtpDownload(std::string remoteFile, std::string localFolder) {
  if (!InputsReady({{localFolder.empty(), 48, "Input local directory is empty !"},
                    {remoteFile.empty(), 48, "Remote file path is empty !"}}))
    return false;
  if (!m_pFtpCurl) {
    ClearUploadTotal();
    return false;
  }
  std::string local;
  std::string trimmed = SlashForm(remoteFile);
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  std::string name = trimmed.substr(trimmed.rfind('/') == std::string::npos ? 0 : trimmed.rfind('/') + 1);
  // The local name comes from the server: it must stay one entry of the local folder.
  if (!BuildFilePath(remoteFile, localFolder, local) || !WireFetch::IsSafeEntryName(name)) {
    RecordError(48, "Failed to build the local file path by remote file path:" + remoteFile);
    return false;
  }
  std::string url = FtpUrl(remoteFile);
  bool existed = false;
  if (!PrepareLocalFile(local, existed)) return false;
  FILE* file = OpenLocalFile(local, "ab+", nullptr);
  if (!file) return false;
  ResetFtpOptions();
  CURL* h = m_pFtpCurl;
  std::string answer;
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_pHeadList);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_nTimeout));
  SetProgressHook(h);
  CURLcode res = CURLE_GOT_NOTHING;
  for (int attempt = 1; attempt <= m_nTryCount && res != CURLE_OK; ++attempt) {
    std::fflush(file);
    curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(PathSize(local)));
    if (existed) {
      // The probe's answer lines go to a scratch text, never into the file.
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &LibCurl::OnWriteData);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
      curl_easy_setopt(h, CURLOPT_HEADER, 1L);
      res = curl_easy_perform(h);
      curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
      curl_easy_setopt(h, CURLOPT_HEADER, 0L);
      if (res != CURLE_OK) {
        RecordCurlError(res);
        continue;
      }
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &LibCurl::OnWriteFileData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, file);
    res = curl_easy_perform(h);
    if (res != CURLE_OK) RecordCurlError(res);
  }
  std::fclose(file);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  if (res != CURLE_OK) {
    FtpTransferFailed(__func__, res);
    return false;
  }
  return true;
}

bool LibCurl::FtpUploadDir(std::string remoteFolder, std::string localFolder) {
  if (!InputsReady({{remoteFolder.empty(), 48, "Remote directory path is empty !"},
                    {localFolder.empty(), 48, "Local directory path is empty !"}},
                   false))
    return false;
  if (!SystemTool::IO::Directory::IsDirectory(localFolder)) {
    RecordError(48, "It is not a valid local directory[" + localFolder + "]");
    return false;
  }
  std::vector<std::string> files;
  if (!SystemTool::IO::Directory::GetAllFiles(localFolder, files)) {
    RecordError(48, "Failed to get any file under the directory[" + localFolder + "]");
    return false;
  }
  bool result = true;
  for (const auto& file : files) {
    if (!FtpUpload(remoteFolder, file)) {
      m_nErrorCode = 48;
      result = false;
    }
  }
  return result;
}

bool LibCurl::FtpDownloadDir(std::string remoteFolder, std::string localFolder) {
  if (!InputsReady({{remoteFolder.empty(), 48, "Remote directory path is empty !"},
                    {localFolder.empty(), 48, "Local directory path is empty !"}},
                   false))
    return false;
  std::vector<FileInfo> entries;
  if (!FtpList(remoteFolder, entries)) {
    RecordError(48, "Failed to list remote directory's file[" + remoteFolder + "]");
    return false;
  }
  auto gbk = [](const std::string& text) {
    return SystemTool::Encoding::GBK::GetString(text, EncodeType::Utf8);
  };
  bool result = true;
  for (const auto& entry : entries) {
    if (entry.bIsDir && (entry.strName == "." || entry.strName == "..")) continue;
    if (!WireFetch::IsSafeEntryName(entry.strName)) {
      // A server-given name that would leave the local folder is refused, the walk goes on.
      RecordError(48, "Refused remote name that leaves the local folder:" + entry.strName);
      CURL_LOG(this, 4, "refused remote name [%s] under [%s]", entry.strName, remoteFolder);
      result = false;
      continue;
    }
    if (entry.bIsDir) {
      if (!FtpDownloadDir(gbk(entry.strPath), SystemTool::IO::Directory::AddEnding(localFolder) + gbk(entry.strName)))
        return false;
    } else if (!FtpDownload(gbk(entry.strPath), localFolder)) {
      m_nErrorCode = 48;
      result = false;
    }
  }
  return result;
}
