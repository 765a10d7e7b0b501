/*
 * Creates and destroys the module object and carries out its operations. Public calls run inside a
 * guard macro that is given a fallback result. HTTP requests share one path: BeginRequest supplies
 * the handle, SetRequestOptions fills in the common options, the method adds its own, and
 * PerformRequest runs the transfer and ends the handle. File transfers go to a temporary helper
 * built on the shared context, while FTP goes to a session that lives as long as the object.
 * Settings, response code and error state are kept in that one context, so a later call sees what
 * earlier calls left there.
 */
#include "ToolKit/WireFetch/Src/LibCurl.h"

#include <memory>
#include <utility>

#include "ToolKit/WireFetch/Src/CurlGlobal.h"
#include "ToolKit/WireFetch/Src/CurlLog.h"
#include "ToolKit/WireFetch/Src/FileDownloads.h"
#include "ToolKit/WireFetch/Src/FileUploads.h"
#include "ToolKit/WireFetch/Src/QueryText.h"
#include "ToolKit/WireFetch/Src/ResultCodes.h"
#include "base/ModuleExport.h"
#include "base/ModuleSetup.h"
#include "base/Redact.h"

using namespace WireFetch;

namespace {

const char* const kLogComponent = "TOOLKIT/WIREFETCH";
const char* const kLogBaseName = "CURL";

// Limit for the connection phase alone, apart from the limit for the whole transfer. With a
// timeout of 30 seconds, a host that has not connected after 5 seconds already ends the request.
const long kRequestConnectSeconds = 5;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Exports

OLMAR_EXPORT ILibCurl* CreateModule() {
  // release() hands ownership to the caller, who gives the object back through DestoryModule. The
  // fallback result is a null pointer.
  return OLMAR_GUARD(static_cast<ILibCurl*>(nullptr),
                     []() -> ILibCurl* { return std::make_unique<LibCurl>().release(); });
}

// Takes ownership back: the unique_ptr deletes the object at the end of the lambda, through the
// virtual destructor of the interface. A null module is a no-op.
OLMAR_EXPORT void DestoryModule(ILibCurl* module) {
  OLMAR_GUARD_VOID([&] { std::unique_ptr<ILibCurl> owned(module); });
}

// ---------------------------------------------------------------------------------------------
// Object, settings and queries

LibCurl::LibCurl() = default;

LibCurl::~LibCurl() {
  m_ftp.Close();  // its handle may still point at the context's header list
}

// Not guarded like the other calls: it is noexcept, so an exception leaving it would end the
// program.
std::string LibCurl::LogKey() noexcept { return m_context.LogKey(); }

void LibCurl::SetLogInfo(const std::string& logDir, const std::string& logName, const std::string& moduleSuffix,
                         bool useDefaultKey) {
  CURL_GUARD_VOID([&] {
    // The key that registration returns is stored in the context, where this object's log records
    // get theirs.
    m_context.SetLogKey(SystemTool::RegisterToolModuleLog(pSysLog, logDir, logName, kLogComponent, kLogBaseName,
                                                          moduleSuffix, useDefaultKey));
  });
}

void LibCurl::SetTimeout(int seconds) {
  CURL_GUARD_VOID([&] { m_context.SetTimeout(seconds); });
}

void LibCurl::SetTryCount(int count) {
  CURL_GUARD_VOID([&] { m_context.SetTryCount(count); });
}

std::string LibCurl::GetCurVersion() {
  return CURL_GUARD(std::string(), [&] {
    // Without an initialized library the result is an empty string, and the recorded error is what
    // tells the caller why.
    if (!CurlGlobal::IsInit()) {
      m_context.RecordError(kCodeNotReady, "LibCurl is not initialized!");
      return std::string();
    }
    return CurlGlobal::Version();
  });
}

void LibCurl::SetUploadFunc(CurlProgressFunc fn, void* user) {
  CURL_GUARD_VOID([&] { m_context.SetUploadFunc(fn, user); });
}

void LibCurl::SetDownloadFunc(CurlProgressFunc fn, void* user) {
  CURL_GUARD_VOID([&] { m_context.SetDownloadFunc(fn, user); });
}

void LibCurl::SetRequestHead(ContentTypeEnum type, ContentChartSetEnum charset,
                             std::map<std::string, std::string>* extra) {
  CURL_GUARD_VOID([&] { m_context.SetRequestHead(type, charset, extra); });
}

void LibCurl::GetErrorInfo(int& code, std::string& text) {
  CURL_GUARD_VOID([&] { m_context.GetErrorInfo(code, text); });
}

bool LibCurl::GetContentValue(const std::string& key, std::string& value) {
  return CURL_GUARD(false, [&] {
    const auto& values = m_context.ContentValues();
    auto it = values.find(key);
    // A missing key leaves value as the caller passed it, so only the return value tells whether
    // it was set.
    if (it == values.end()) return false;
    value = it->second;
    return true;
  });
}

void LibCurl::SetCurlDebug(bool on) {
  CURL_GUARD_VOID([&] { m_context.SetCurlDebug(on); });
}

void LibCurl::SetCurlDebugOn(bool first, bool second, bool third, bool fourth) {
  CURL_GUARD_VOID([&] { m_context.SetCurlDebugOn(first, second, third, fourth); });
}

long LibCurl::GetResponseCode() {
  return CURL_GUARD(0L, [&] { return m_context.ResponseCode(); });
}

void LibCurl::SetStopDownload(bool stop) {
  CURL_GUARD_VOID([&] { m_context.SetStopDownload(stop); });
}

bool LibCurl::IsStopDownload() {
  return CURL_GUARD(false, [&] { return m_context.IsStopDownload(); });
}

long long LibCurl::GetPartSize() {
  return CURL_GUARD(0LL, [&] { return m_context.GetPartSize(); });
}

void LibCurl::SetPartSize(long long size) {
  CURL_GUARD_VOID([&] { m_context.SetPartSize(size); });
}

void LibCurl::SetUseSystemProxy(bool use) {
  CURL_GUARD_VOID([&] { m_context.SetUseSystemProxy(use); });
}

void LibCurl::SetReplyCap(long long bytes) {
  CURL_GUARD_VOID([&] { m_context.SetReplyCap(bytes); });
}

long long LibCurl::GetReplyCap() {
  // The fallback is the interface's default cap, not 0, so a caller still gets a usable limit.
  return CURL_GUARD(ILibCurl::kDefaultReplyCap, [&] { return m_context.ReplyCap(); });
}

// ---------------------------------------------------------------------------------------------
// Operations carried out by the transfer parts

bool LibCurl::DownloadFileByGet(const std::string& url, const std::string& path, const std::string& cookie,
                                std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths) {
  // The helper exists only for this call. Anything that must last until the next call, such as the
  // response code or the stop flag, has to live in m_context.
  return CURL_GUARD(false,
                    [&] { return FileDownloads(m_context).DownloadFileByGet(url, path, cookie, query, tlsPaths); });
}

bool LibCurl::DownloadFileByGet(const std::string& url, const std::wstring& path, const std::string& cookie,
                                std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths) {
  return CURL_GUARD(false,
                    [&] { return FileDownloads(m_context).DownloadFileByGet(url, path, cookie, query, tlsPaths); });
}

bool LibCurl::DownloadFile(const std::string& url, const std::string& path, const char*) {
  // The unnamed last parameter belongs to the interface and is not used here.
  return CURL_GUARD(false, [&] { return FileDownloads(m_context).DownloadFile(url, path); });
}

bool LibCurl::DownloadFileExt(const std::string& url, const std::string& path, const char*) {
  return CURL_GUARD(false, [&] { return FileDownloads(m_context).DownloadFileExt(url, path); });
}

bool LibCurl::UploadFile(const std::string& url, const std::vector<std::string>& files, std::string& response,
                         const char*) {
  return CURL_GUARD(false, [&] { return FileUploads(m_context).UploadFile(url, files, response); });
}

bool LibCurl::PutFile(const std::string& url, const std::string& path, std::string& response,
                      stFileUploadInfo* plan, const char*) {
  return CURL_GUARD(false, [&] { return FileUploads(m_context).PutFile(url, path, response, plan); });
}

bool LibCurl::CreateUploadInfo(const std::string& path, stFileUploadInfo* plan) {
  return CURL_GUARD(false, [&] { return FileUploads(m_context).CreateUploadInfo(path, plan); });
}

bool LibCurl::FtpConnect(std::string address, std::string user, std::string password, std::string port) {
  // Unlike the file helpers, the session is a member, because the handle made here has to serve
  // the FTP calls that follow.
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
// HTTP requests

// Options every HTTP request shares; returns the proxy text in use.
std::string LibCurl::SetRequestOptions(CURL* handle, const std::string& url, const std::string& cookie) {
  m_context.SetShareHandle(handle);
  // libcurl keeps only the pointer to this list, so the context must not free or rebuild it before
  // the transfer has ended.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, m_context.HeadList());
  std::string proxy = m_context.ProxyText();
  // Set even when the text is empty: libcurl then uses no proxy at all, not even one named in the
  // environment variables. libcurl copies the string, so returning the local one is fine.
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
  if (!cookie.empty()) curl_easy_setopt(handle, CURLOPT_COOKIE, cookie.c_str());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, TransferContext::kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, nullptr);
  // Keeps libcurl from using signals for its timeouts, which would be a problem in a program with
  // several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kRequestConnectSeconds);
  // Covers the whole transfer, including connecting and redirects. libcurl takes 0 as no limit, in
  // which case the connect limit above still holds.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(m_context.Timeout()));
  m_context.SetProgressHook(handle);
  return proxy;
}

// Runs the request and ends its handle; the answer body is handed over only from a completed
// transfer. A failure of a request with a body (tracedBody) also traces the URL and the body's size.
bool LibCurl::PerformRequest(const char* func, CURL* handle, std::vector<std::string>* tlsPaths,
                             const std::string& proxy, const std::string* tracedBody, const std::string& url,
                             std::string& response) {
  // The body is collected here first, so a transfer that breaks off halfway leaves the caller's
  // response untouched. Both this string and target must stay in scope until curl_easy_perform
  // returns, as the handle holds a pointer to target.
  std::string received;
  TransferContext::CappedText target = m_context.Capped(received);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &TransferContext::OnWriteCapped);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &target);
  // Nothing has been sent yet at this point, but the handle must still be ended before leaving.
  if (!m_context.ApplyTls(handle, tlsPaths)) {
    m_context.EndHandle(handle);
    return false;
  }
  m_context.OpenCurlDebug(handle);
  CURLcode res = curl_easy_perform(handle);
  long code = 0;
  bool done = m_context.CheckTransfer(func, handle, res, proxy, false, code, &target);
  if (!done && tracedBody)
    OLOG_AT_IN(func, 0, m_context.LogKey(), true, "url:%s reqStr:%s", MaskQuery(url), DescribeBody(tracedBody->size()));
  // This depends on done alone, before the status code is judged. A false result can therefore
  // come with a filled response, for instance the error text of a server whose code IsSucc does
  // not accept.
  if (done) response = std::move(received);
  m_context.EndHandle(handle);
  // Uses the local copy of the code, since the handle has already been ended.
  return done && TransferContext::IsSucc(code);
}

// The request bodies below run inside a guard's lambda, where __func__ would not name the
// operation: each passes its own name on.

bool LibCurl::Get(const std::string& url, std::string& response, const std::string& cookie,
                  std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths) {
  const char* func = __func__;
  return CURL_GUARD(false, [&] {
    CURL* handle = m_context.BeginRequest(url);
    if (!handle) return false;
    // BuildFields needs the handle, so the query can only be added after BeginRequest. The
    // completed URL is the one that is requested.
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
    CURL* handle = m_context.BeginRequest(url);
    if (!handle) return false;
    std::string proxy = SetRequestOptions(handle, url, cookie);
    // An empty body still goes out as a POST, because setting CURLOPT_POSTFIELDS below selects
    // that method by itself.
    if (!body.empty()) curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // libcurl does not copy this data. The pointer stays valid because body belongs to the caller,
    // who waits until the transfer is over.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    // The explicit size lets a body contain zero bytes. For the three bytes "a", 0, "b" libcurl
    // would otherwise measure the text with strlen and send one byte.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    return PerformRequest(func, handle, tlsPaths, proxy, &body, url, response);
  });
}

bool LibCurl::Post(const std::string& url, std::string& response, const std::string& cookie,
                   std::map<std::string, std::string>* fields, std::vector<std::string>* tlsPaths) {
  const char* func = __func__;
  return CURL_GUARD(false, [&] {
    CURL* handle = m_context.BeginRequest(url);
    if (!handle) return false;
    std::string proxy = SetRequestOptions(handle, url, cookie);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // Must be a named variable that lives until PerformRequest returns: libcurl keeps the pointer,
    // and a temporary would be gone before the transfer starts.
    std::string form = BuildFields(handle, fields);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
    // No body is passed for tracing, so a failed form post does not add the URL and size record
    // that the raw body overload writes.
    return PerformRequest(func, handle, tlsPaths, proxy, nullptr, url, response);
  });
}

bool LibCurl::CustomRequest(const std::string& url, const std::string& method, const std::string& body,
                            std::string& response, const std::string& cookie,
                            std::vector<std::string>* tlsPaths) {
  const char* func = __func__;
  return CURL_GUARD(false, [&] {
    CURL* handle = m_context.BeginRequest(url);
    if (!handle) return false;
    std::string proxy = SetRequestOptions(handle, url, cookie);
    // The caller's method holds with an empty body too.
    if (!method.empty()) curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    // This makes the request a POST inside libcurl, and the custom method only replaces the word
    // sent. With an empty method the request is therefore a plain POST.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // By default libcurl turns a POST into a GET without a body after a 301, 302 or 303 answer.
    // This keeps the body on the redirected request.
    curl_easy_setopt(handle, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    return PerformRequest(func, handle, tlsPaths, proxy, &body, url, response);
  });
}
