#include "ToolKit/WireFetch/Src/LibCurl.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

#include "ToolKit/WireFetch/Src/CurlGlobal.h"
#include "ToolKit/WireFetch/Src/CurlLog.h"
#include "ToolKit/WireFetch/Src/FileDownloads.h"
#include "ToolKit/WireFetch/Src/FileUploads.h"
#include "ToolKit/WireFetch/Src/LocalFiles.h"
#include "ToolKit/WireFetch/Src/QueryText.h"
#include "ToolKit/WireFetch/Src/ResultCodes.h"
#include "ToolKit/WireFetch/Src/SystemProxy.h"
#include "base/Buffer/Array.h"
#include "base/ModuleExport.h"
#include "base/ModuleSetup.h"
#include "base/Redact.h"

using namespace WireFetch;

namespace {

const char* const kLogComponent = "TOOLKIT/WIREFETCH";
const char* const kLogBaseName = "CURL";

const long kMaxRedirects = 20;      // libcurl itself follows redirects without limit
const long kDnsCacheSeconds = 3600;
const long kRequestConnectSeconds = 5;
const long kFileStallSeconds = 300;

// Results of the progress hook: go on, or abort the transfer (libcurl then fails it with 42).
constexpr int kProgressContinue = 0;
constexpr int kProgressAbort = -1;
constexpr int kProgressStop = -2;

const char* const kTlsCountText = "you must input 1 or 4 capath for verifying the https transfer";
// A path list names the CA file alone, or the CA file, the client certificate, its key and the
// key's pass phrase.
constexpr std::size_t kTlsCaOnly = 1;
constexpr std::size_t kTlsWithClientCert = 4;

const std::string ContentTypeArray[] = {"application/json", "application/x-www-form-urlencoded",
                                        "multipart/form-data", "text/xml", "text/html", "application/octet-stream"};
const std::string ContentCharSetArray[] = {"charset=UNICODE", "charset=UTF-8", "charset=GB2312", "charset=GBK"};
constexpr int kDefaultContentType = CONTENT_TYPE_JSON;
constexpr int kDefaultCharset = CONTENT_CHARSET_UTF8;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Exports

OLMAR_EXPORT ILibCurl* CreateModule() {
  return OLMAR_GUARD(static_cast<ILibCurl*>(nullptr),
                     []() -> ILibCurl* { return std::make_unique<LibCurl>().release(); });
}

OLMAR_EXPORT void DestoryModule(ILibCurl* module) {
  OLMAR_GUARD_VOID([&] { std::unique_ptr<ILibCurl> owned(module); });
}

// ---------------------------------------------------------------------------------------------
// Object, settings and queries

LibCurl::LibCurl() = default;

LibCurl::~LibCurl() {
  m_ftp.Close();  // its handle may still point at the header list
  if (!m_bReleased) {
    m_bReleased = true;
    if (m_pHeadList) curl_slist_free_all(m_pHeadList);
    m_pHeadList = nullptr;
  }
}

std::string LibCurl::LogKey() noexcept {
  try {
    std::lock_guard<std::mutex> guard(m_mtxLogKey);
    return m_strLogKey;
  } catch (...) {
    return std::string();  // the record still goes out, under the default key
  }
}

void LibCurl::SetLogInfo(const std::string& logDir, const std::string& logName, const std::string& moduleSuffix,
                         bool useDefaultKey) {
  CURL_GUARD_VOID([&] {
    std::string key = SystemTool::RegisterToolModuleLog(pSysLog, logDir, logName, kLogComponent, kLogBaseName,
                                                        moduleSuffix, useDefaultKey);
    std::lock_guard<std::mutex> guard(m_mtxLogKey);
    m_strLogKey = key;
  });
}

void LibCurl::SetTimeout(int seconds) {
  CURL_GUARD_VOID([&] { m_nTimeout = seconds; });
}

void LibCurl::SetTryCount(int count) {
  CURL_GUARD_VOID([&] { m_nTryCount = count; });
}

std::string LibCurl::GetCurVersion() {
  return CURL_GUARD(std::string(), [&] {
    if (!CurlGlobal::IsInit()) {
      RecordError(kCodeNotReady, "LibCurl is not initialized!");
      return std::string();
    }
    return CurlGlobal::Version();
  });
}

void LibCurl::SetUploadFunc(CurlProgressFunc fn, void* user) {
  CURL_GUARD_VOID([&] {
    m_pUploadFunc = fn;
    m_pUploadUser = user;
  });
}

void LibCurl::SetDownloadFunc(CurlProgressFunc fn, void* user) {
  CURL_GUARD_VOID([&] {
    m_pDownloadFunc = fn;
    m_pDownloadUser = user;
  });
}

void LibCurl::SetRequestHead(ContentTypeEnum type, ContentChartSetEnum charset,
                             std::map<std::string, std::string>* extra) {
  CURL_GUARD_VOID([&] {
    if (m_pHeadList) {
      curl_slist_free_all(m_pHeadList);
      m_pHeadList = nullptr;
    }
    int t = static_cast<int>(type);
    int c = static_cast<int>(charset);
    if (t < 0 || t >= static_cast<int>(std::size(ContentTypeArray))) t = kDefaultContentType;
    if (c < 0 || c >= static_cast<int>(std::size(ContentCharSetArray))) c = kDefaultCharset;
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
    if (!m_pHeadList) RecordError(kCodeBadInput, "Head list is empty!");
  });
}

void LibCurl::GetErrorInfo(int& code, std::string& text) {
  CURL_GUARD_VOID([&] {
    code = m_nErrorCode;
    text = m_strErrorInfo;
  });
}

bool LibCurl::GetContentValue(const std::string& key, std::string& value) {
  return CURL_GUARD(false, [&] {
    auto it = m_mapContentValue.find(key);
    if (it == m_mapContentValue.end()) return false;
    value = it->second;
    return true;
  });
}

void LibCurl::SetCurlDebug(bool on) {
  CURL_GUARD_VOID([&] { m_bCurlDebug = on; });
}

void LibCurl::SetCurlDebugOn(bool first, bool second, bool third, bool fourth) {
  CURL_GUARD_VOID([&] {
    m_stDebugOn.bFirst = first;
    m_stDebugOn.bSecond = second;
    m_stDebugOn.bThird = third;
    m_stDebugOn.bFourth = fourth;
  });
}

long LibCurl::GetResponseCode() {
  return CURL_GUARD(0L, [&] { return m_nResponseCode; });
}

void LibCurl::SetStopDownload(bool stop) {
  CURL_GUARD_VOID([&] { m_bStopDownload.store(stop); });
}

bool LibCurl::IsStopDownload() {
  return CURL_GUARD(false, [&] { return m_bStopDownload.load(); });
}

long long LibCurl::GetPartSize() {
  return CURL_GUARD(0LL, [&] { return m_nPartSize; });
}

void LibCurl::SetPartSize(long long size) {
  CURL_GUARD_VOID([&] { m_nPartSize = size; });
}

void LibCurl::SetUseSystemProxy(bool use) {
  CURL_GUARD_VOID([&] { m_bUseSystemProxy.store(use); });
}

// ---------------------------------------------------------------------------------------------
// Operations carried out by the transfer parts

bool LibCurl::DownloadFileByGet(const std::string& url, const std::string& path, const std::string& cookie,
                                std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths) {
  return CURL_GUARD(false, [&] { return FileDownloads(*this).DownloadFileByGet(url, path, cookie, query, tlsPaths); });
}

bool LibCurl::DownloadFileByGet(const std::string& url, const std::wstring& path, const std::string& cookie,
                                std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths) {
  return CURL_GUARD(false, [&] { return FileDownloads(*this).DownloadFileByGet(url, path, cookie, query, tlsPaths); });
}

bool LibCurl::DownloadFile(const std::string& url, const std::string& path, const char*) {
  return CURL_GUARD(false, [&] { return FileDownloads(*this).DownloadFile(url, path); });
}

bool LibCurl::DownloadFileExt(const std::string& url, const std::string& path, const char*) {
  return CURL_GUARD(false, [&] { return FileDownloads(*this).DownloadFileExt(url, path); });
}

bool LibCurl::UploadFile(const std::string& url, const std::vector<std::string>& files, std::string& response,
                         const char*) {
  return CURL_GUARD(false, [&] { return FileUploads(*this).UploadFile(url, files, response); });
}

bool LibCurl::PutFile(const std::string& url, const std::string& path, std::string& response,
                      stFileUploadInfo* plan, const char*) {
  return CURL_GUARD(false, [&] { return FileUploads(*this).PutFile(url, path, response, plan); });
}

bool LibCurl::CreateUploadInfo(const std::string& path, stFileUploadInfo* plan) {
  return CURL_GUARD(false, [&] { return FileUploads(*this).CreateUploadInfo(path, plan); });
}

bool LibCurl::FtpConnect(std::string address, std::string user, std::string password, std::string port) {
  return CURL_GUARD(false, [&] { return m_ftp.FtpConnect(address, user, password, port); });
}

bool LibCurl::FtpList(std::string folder, std::vector<FileInfo>& entries) {
  return CURL_GUARD(false, [&] { return m_ftp.FtpList(folder, entries); });
}

bool LibCurl::GetFtpFileInfo(std::string path, FileInfo& entry) {
  return CURL_GUARD(false, [&] { return m_ftp.GetFtpFileInfo(path, entry); });
}

bool LibCurl::FtpUpload(std::string remoteFolder, std::string localFile) {
  return CURL_GUARD(false, [&] { return m_ftp.FtpUpload(remoteFolder, localFile); });
}

bool LibCurl::FtpDownload(std::string remoteFile, std::string localFolder) {
  return CURL_GUARD(false, [&] { return m_ftp.FtpDownload(remoteFile, localFolder); });
}

bool LibCurl::FtpUploadDir(std::string remoteFolder, std::string localFolder) {
  return CURL_GUARD(false, [&] { return m_ftp.FtpUploadDir(remoteFolder, localFolder); });
}

bool LibCurl::FtpDownloadDir(std::string remoteFolder, std::string localFolder) {
  return CURL_GUARD(false, [&] { return m_ftp.FtpDownloadDir(remoteFolder, localFolder); });
}

// ---------------------------------------------------------------------------------------------
// Shared pieces of every transfer

bool LibCurl::IsSucc(long code) { return code == kHttpOk || code == kHttpPartialContent; }

void LibCurl::RecordError(int code, const std::string& text) {
  m_nErrorCode = code;
  m_strErrorInfo = text;
}

void LibCurl::RecordCurlError(CURLcode code) { RecordError(static_cast<int>(code), curl_easy_strerror(code)); }

bool LibCurl::InputsReady(std::initializer_list<InputCheck> checks, bool needInit) {
  for (const InputCheck& check : checks) {
    if (check.missing) {
      RecordError(check.code, check.text);
      return false;
    }
  }
  if (needInit && !CurlGlobal::IsInit()) {
    RecordError(kCodeNotReady, kNotInitializedText);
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
  if (!InputsReady({{url.empty(), kCodeNotReady, kEmptyUrlText}})) return nullptr;
  return NewHandle();
}

FILE* LibCurl::OpenLocalFile(const std::string& path, const char* mode, CURL* handle) {
  FILE* file = std::fopen(path.c_str(), mode);
  if (!file) {
    RecordError(kCodeBadInput, kOpenLocalFileText);
    if (handle) EndHandle(handle);
  }
  return file;
}

bool LibCurl::PrepareLocalFile(const std::string& path, bool& existed) {
  existed = PathExists(path);
  if (existed) return true;
  std::string folder = FolderOf(path);
  if (folder.empty()) {
    RecordError(kCodeBadInput, "Failed to get directory of the local file!");
    return false;
  }
  if (!MakeFolders(folder)) {
    RecordError(kCodeBadInput, "Failed to create directory for the local file!");
    return false;
  }
  return true;
}

void LibCurl::SetShareHandle(CURL* handle) {
  if (CURLSH* share = CurlGlobal::ShareHandle()) {
    curl_easy_setopt(handle, CURLOPT_SHARE, share);
    curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, kDnsCacheSeconds);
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
  if (tlsPaths->size() == kTlsCaOnly) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, (*tlsPaths)[0].c_str());
    return true;
  }
  if (tlsPaths->size() == kTlsWithClientCert) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, (*tlsPaths)[0].c_str());
    curl_easy_setopt(handle, CURLOPT_SSLCERT, (*tlsPaths)[1].c_str());
    curl_easy_setopt(handle, CURLOPT_SSLKEY, (*tlsPaths)[2].c_str());
    curl_easy_setopt(handle, CURLOPT_KEYPASSWD, (*tlsPaths)[3].c_str());
    return true;
  }
  RecordError(kCodeTlsPathCount, kTlsCountText);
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

void LibCurl::SetUploadTotal(double total) {
  m_dUploadTotal = total;
  m_bUseUploadTotal = true;
}

void LibCurl::ClearUploadTotal() {
  m_bUseUploadTotal = false;
  m_dUploadTotal = 0;
}

std::string LibCurl::ProxyText() { return m_bUseSystemProxy.load() ? GetSystemProxy() : std::string(); }

// Records of shared helpers name the operation (func) they run for.
// Written without a formatting stream: failing transfers of many threads log here at once, and a
// stream's first use races on libstdc++'s shared ctype<char> cache.
void LibCurl::RecordTransferFailure(const char* func, CURLcode code, const std::string& proxy) {
  RecordCurlError(code);
  std::string text = "RetCode[" + std::to_string(static_cast<int>(code)) + "] ErrorMessage[" +
                     curl_easy_strerror(code) + "]";
  if (!proxy.empty()) text += " use proxy[" + proxy + "]";
  if (!pSysLog) return;
  try {
    pSysLog->Log(4, LogKey(), __FILE__, func, __LINE__, text, false);
  } catch (...) {
  }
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
  if (code != kHttpOk && !(quietPartial && code == kHttpPartialContent)) LogResponseCode(func, code, proxy);
  return true;
}

bool LibCurl::EndTransfer(const char* func, CURL* handle, CURLcode res, bool quietPartial) {
  long code = 0;
  bool done = CheckTransfer(func, handle, res, std::string(), quietPartial, code);
  EndHandle(handle);
  return done && IsSucc(code);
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
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kFileStallSeconds);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  ApplyTls(handle, nullptr);
  SetProgressHook(handle);
  OpenCurlDebug(handle);  // libcurl's verbose output goes through the trace only
}

// ---------------------------------------------------------------------------------------------
// Callbacks. libcurl is C: nothing may unwind through it, so each callback keeps its exceptions.

size_t LibCurl::OnWriteData(void* data, size_t size, size_t count, void* target) {
  return OLMAR_GUARD(size_t{0}, [&]() -> size_t {
    std::string* text = static_cast<std::string*>(target);
    if (!text) return std::numeric_limits<size_t>::max();
    size_t bytes = size * count;
    if (bytes == 0) return count;
    std::string::size_type old = text->size();
    text->resize(old + bytes);
    SystemTool::Buffer::Array<char>::Copy(static_cast<const char*>(data), static_cast<int>(bytes), &(*text)[old],
                                          static_cast<int>(bytes));
    return count;
  });
}

size_t LibCurl::OnWriteFileData(void* data, size_t size, size_t count, void* stream) {
  if (!stream) return CURL_READFUNC_ABORT;
  return fwrite(data, size, count, static_cast<FILE*>(stream));
}

int LibCurl::ProgressCallback(void* owner, double dlTotal, double dlNow, double ulTotal, double ulNow) {
  LibCurl* self = static_cast<LibCurl*>(owner);
  if (!self) return kProgressAbort;
  // The caller's callbacks run inside libcurl: an exception of theirs is logged here and ends
  // the transfer as a failure (code 42) instead of unwinding through C code.
  int result = OLMAR_GUARD_KEY(self->LogKey(), kProgressAbort, [&] {
    if (self->m_pUploadFunc) {
      double total = self->m_bUseUploadTotal ? self->m_dUploadTotal : ulTotal;
      self->m_pUploadFunc(self->m_pUploadUser, total, ulNow);
    }
    if (self->m_pDownloadFunc) self->m_pDownloadFunc(self->m_pDownloadUser, dlTotal, dlNow);
    return self->IsStopDownload() ? kProgressStop : kProgressContinue;
  });
  if (result == kProgressStop) CURL_LOG(self, 4, "libcurl is stop!");
  return result;
}

int LibCurl::XferInfoCallback(void* owner, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                              curl_off_t ulNow) {
  return ProgressCallback(owner, static_cast<double>(dlTotal), static_cast<double>(dlNow),
                          static_cast<double>(ulTotal), static_cast<double>(ulNow));
}

int LibCurl::CurlTraceInfo(CURL* handle, curl_infotype type, char* data, size_t size, void* owner) {
  LibCurl* self = static_cast<LibCurl*>(owner);
  if (!self) return 0;
  static const char* const kLabels[] = {"== Info",      "<= Recv header",   "=> Send header",   "<= Recv data",
                                        "=> Send data", "<= Recv SSL data", "=> Send SSL data"};
  // The trace never fails a transfer, whatever goes wrong in it.
  return OLMAR_GUARD_KEY(self->LogKey(), 0, [&] {
    LibCurl* logOwner = nullptr;
    {
      std::lock_guard<std::mutex> guard(self->m_mtxCurlDebug);
      auto it = self->m_mapCurlDebug.find(handle);
      if (it == self->m_mapCurlDebug.end()) return 0;
      logOwner = it->second.pOwner;
    }
    if (static_cast<std::size_t>(type) >= std::size(kLabels) || !logOwner) return 0;
    const char* label = kLabels[static_cast<int>(type)];
    std::string text;
    if (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT) {
      // The text stops at the first zero byte of the data; secrets are masked.
      std::string raw(data ? data : "", data ? strnlen(data, size) : 0);
      text = type == CURLINFO_TEXT ? MaskQuery(raw) : MaskHeaders(raw);
    } else {
      // Bodies, plain or TLS, are described by their length only.
      text = DescribeBody(size);
    }
    CURL_TRACE_FN(logOwner, "CurlTraceInfo", "%s %s", label, text);
    return 0;
  });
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
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kRequestConnectSeconds);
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
    CURL_TRACE_FN(this, func, "url:%s reqStr:%s", MaskQuery(url), DescribeBody(tracedBody->size()));
  if (done) response = received;
  EndHandle(handle);
  return done && IsSucc(code);
}

// The request bodies below run inside a guard's lambda, where __func__ would not name the
// operation: each passes its own name on.

bool LibCurl::Get(const std::string& url, std::string& response, const std::string& cookie,
                  std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths) {
  const char* func = __func__;
  return CURL_GUARD(false, [&] {
    CURL* handle = BeginRequest(url);
    if (!handle) return false;
    std::string fullUrl = AppendQuery(url, BuildFields(handle, query));
    std::string proxy = SetRequestOptions(handle, fullUrl, cookie);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    return PerformRequest(func, handle, tlsPaths, proxy, nullptr, fullUrl, response);
  });
}

bool LibCurl::Post(const std::string& url, const std::string& body, std::string& response,
                   const std::string& cookie, std::vector<std::string>* tlsPaths) {
  const char* func = __func__;
  return CURL_GUARD(false, [&] {
    CURL* handle = BeginRequest(url);
    if (!handle) return false;
    std::string proxy = SetRequestOptions(handle, url, cookie);
    if (!body.empty()) curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    return PerformRequest(func, handle, tlsPaths, proxy, &body, url, response);
  });
}

bool LibCurl::Post(const std::string& url, std::string& response, const std::string& cookie,
                   std::map<std::string, std::string>* fields, std::vector<std::string>* tlsPaths) {
  const char* func = __func__;
  return CURL_GUARD(false, [&] {
    CURL* handle = BeginRequest(url);
    if (!handle) return false;
    std::string proxy = SetRequestOptions(handle, url, cookie);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    std::string form = BuildFields(handle, fields);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
    return PerformRequest(func, handle, tlsPaths, proxy, nullptr, url, response);
  });
}

bool LibCurl::CustomRequest(const std::string& url, const std::string& method, const std::string& body,
                            std::string& response, const std::string& cookie,
                            std::vector<std::string>* tlsPaths) {
  const char* func = __func__;
  return CURL_GUARD(false, [&] {
    CURL* handle = BeginRequest(url);
    if (!handle) return false;
    std::string proxy = SetRequestOptions(handle, url, cookie);
    // The caller's method holds with an empty body too.
    if (!method.empty()) curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    return PerformRequest(func, handle, tlsPaths, proxy, &body, url, response);
  });
}
