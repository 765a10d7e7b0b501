#include "ToolKit/WireFetch/Src/TransferContext.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "ToolKit/WireFetch/Src/CurlGlobal.h"
#include "ToolKit/WireFetch/Src/CurlLog.h"
#include "ToolKit/WireFetch/Src/LocalFiles.h"
#include "ToolKit/WireFetch/Src/QueryText.h"
#include "ToolKit/WireFetch/Src/ResultCodes.h"
#include "ToolKit/WireFetch/Src/SystemProxy.h"
#include "base/Redact.h"

using namespace WireFetch;

namespace {

const long kDnsCacheSeconds = 3600;
// Where an answer gathered in memory stops growing step by step (OnWriteCapped).
constexpr std::size_t kWholeRoomBytes = 1024 * 1024;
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
// Settings

TransferContext::~TransferContext() {
  if (CURL* kept = m_pKeptHandle.exchange(nullptr)) curl_easy_cleanup(kept);
  if (m_pHeadList) curl_slist_free_all(m_pHeadList);
  m_pHeadList = nullptr;
}

std::string TransferContext::LogKey() noexcept {
  try {
    std::lock_guard<std::mutex> guard(m_mtxLogKey);
    return m_strLogKey;
  } catch (...) {
    return std::string();  // the record still goes out, under the default key
  }
}

void TransferContext::SetLogKey(const std::string& key) {
  std::lock_guard<std::mutex> guard(m_mtxLogKey);
  m_strLogKey = key;
}

void TransferContext::SetUploadFunc(CurlProgressFunc fn, void* user) {
  m_pUploadFunc = fn;
  m_pUploadUser = user;
}

void TransferContext::SetDownloadFunc(CurlProgressFunc fn, void* user) {
  m_pDownloadFunc = fn;
  m_pDownloadUser = user;
}

void TransferContext::SetRequestHead(ContentTypeEnum type, ContentChartSetEnum charset,
                                     std::map<std::string, std::string>* extra) {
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
}

void TransferContext::GetErrorInfo(int& code, std::string& text) const {
  code = m_nErrorCode;
  text = m_strErrorInfo;
}

void TransferContext::SetCurlDebugOn(bool first, bool second, bool third, bool fourth) {
  m_stDebugOn.bFirst = first;
  m_stDebugOn.bSecond = second;
  m_stDebugOn.bThird = third;
  m_stDebugOn.bFourth = fourth;
}

std::string TransferContext::ProxyText() { return m_bUseSystemProxy.load() ? GetSystemProxy() : std::string(); }

// ---------------------------------------------------------------------------------------------
// Records, handle set-up and the end of each transfer

bool TransferContext::IsSucc(long code) { return code == kHttpOk || code == kHttpPartialContent; }

void TransferContext::RecordError(int code, const std::string& text) {
  m_nErrorCode = code;
  m_strErrorInfo = text;
}

void TransferContext::RecordCurlError(CURLcode code) { RecordError(static_cast<int>(code), curl_easy_strerror(code)); }

bool TransferContext::InputsReady(std::initializer_list<InputCheck> checks, bool needInit) {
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

CURL* TransferContext::NewHandle() {
  CURL* handle = curl_easy_init();
  if (!handle) RecordCurlError(CURLE_FAILED_INIT);
  return handle;
}

CURL* TransferContext::TransferHandle() {
  if (!m_bKeptHandleBusy.exchange(true)) {
    CURL* kept = m_pKeptHandle.load();
    if (!kept) {
      kept = curl_easy_init();
      m_pKeptHandle.store(kept);
    }
    if (kept) return kept;
    m_bKeptHandleBusy.store(false);
  }
  return NewHandle();
}

CURL* TransferContext::BeginRequest(const std::string& url) {
  if (!InputsReady({{url.empty(), kCodeNotReady, kEmptyUrlText}})) return nullptr;
  return TransferHandle();
}

FILE* TransferContext::OpenLocalFile(const std::string& path, const char* mode, CURL* handle) {
  FILE* file = std::fopen(path.c_str(), mode);
  if (!file) {
    RecordError(kCodeBadInput, kOpenLocalFileText);
    if (handle) EndHandle(handle);
  }
  return file;
}

bool TransferContext::PrepareLocalFile(const std::string& path, bool& existed) {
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

void TransferContext::SetShareHandle(CURL* handle) {
  if (CURLSH* share = CurlGlobal::ShareHandle()) {
    curl_easy_setopt(handle, CURLOPT_SHARE, share);
    curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, kDnsCacheSeconds);
  } else {
    OLOG_AT(4, LogKey(), false, "ShareHandle faild");
  }
}

void TransferContext::ShareConnections(CURL* handle) {
  if (CURLSH* share = CurlGlobal::ShareHandle()) curl_easy_setopt(handle, CURLOPT_SHARE, share);
}

void TransferContext::SetProgressHook(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TransferContext::XferInfoCallback);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
}

bool TransferContext::ApplyTls(CURL* handle, std::vector<std::string>* tlsPaths) {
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

void TransferContext::OpenCurlDebug(CURL* handle) {
  if (!m_bCurlDebug) return;
  {
    std::lock_guard<std::mutex> guard(m_mtxCurlDebug);
    m_stDebugOn.pOwner = this;
    m_mapCurlDebug[handle] = m_stDebugOn;
  }
  curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &TransferContext::CurlTraceInfo);
  curl_easy_setopt(handle, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
}

void TransferContext::CloseCurlDebug(CURL* handle) {
  std::lock_guard<std::mutex> guard(m_mtxCurlDebug);
  m_mapCurlDebug.erase(handle);
}

void TransferContext::EndHandle(CURL* handle) {
  SetPartSize(0);
  CloseCurlDebug(handle);
  if (handle && handle == m_pKeptHandle.load()) {
    // Nothing of this transfer's options reaches the next one; the share goes too, so that a
    // thread's caches can end with the thread while the object lives on.
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);
    m_bKeptHandleBusy.store(false);
    return;
  }
  curl_easy_cleanup(handle);
}

void TransferContext::SetUploadTotal(double total) {
  m_dUploadTotal = total;
  m_bUseUploadTotal = true;
}

void TransferContext::ClearUploadTotal() {
  m_bUseUploadTotal = false;
  m_dUploadTotal = 0;
}

// Records of shared helpers name the operation (func) they run for.
// Written without a formatting stream: failing transfers of many threads log here at once, and a
// stream's first use races on libstdc++'s shared ctype<char> cache.
void TransferContext::RecordTransferFailure(const char* func, CURLcode code, const std::string& proxy) {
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

void TransferContext::LogResponseCode(const char* func, long code, const std::string& proxy) {
  if (!proxy.empty())
    OLOG_AT_IN(func, 4, LogKey(), false, "http response code[%1%] use proxy[%2%]", code, proxy);
  else
    OLOG_AT_IN(func, 4, LogKey(), false, "http response code[%d]", code);
}

bool TransferContext::OverCap(const char* func, CURLcode res, const CappedText* target) {
  if (res != CURLE_WRITE_ERROR || !target || !target->over) return false;
  RecordError(kCodeReplyTooLarge, "Reply larger than " + std::to_string(target->cap) + " bytes");
  OLOG_AT_IN(func, 4, LogKey(), false, "RetCode[%1%] ErrorMessage[%2%]", kCodeReplyTooLarge, m_strErrorInfo);
  return true;
}

// Takes the answer code; false when the transfer failed. quietPartial: 206 is expected, not logged.
bool TransferContext::CheckTransfer(const char* func, CURL* handle, CURLcode res, const std::string& proxy,
                            bool quietPartial, long& code, const CappedText* target) {
  code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  m_nResponseCode = code;
  if (OverCap(func, res, target)) return false;
  if (res != CURLE_OK) {
    RecordTransferFailure(func, res, proxy);
    return false;
  }
  if (code != kHttpOk && !(quietPartial && code == kHttpPartialContent)) LogResponseCode(func, code, proxy);
  return true;
}

bool TransferContext::EndTransfer(const char* func, CURL* handle, CURLcode res, bool quietPartial,
                                  const CappedText* target) {
  long code = 0;
  bool done = CheckTransfer(func, handle, res, std::string(), quietPartial, code, target);
  EndHandle(handle);
  return done && IsSucc(code);
}

// Options the file transfers share: no proxy, the object's time-out for connecting, and a cut-off
// for a stalled transfer.
void TransferContext::SetFileTransferOptions(CURL* handle, const std::string& url, WriteFunc writer, void* target) {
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

size_t TransferContext::OnWriteData(void* data, size_t size, size_t count, void* target) {
  return OLMAR_GUARD(size_t{0}, [&]() -> size_t {
    std::string* text = static_cast<std::string*>(target);
    if (!text) return std::numeric_limits<size_t>::max();
    size_t bytes = size * count;
    if (bytes == 0) return count;
    // Appended as it comes: a large reply is neither zero-filled first nor copied twice.
    text->append(static_cast<const char*>(data), bytes);
    return count;
  });
}

size_t TransferContext::OnWriteCapped(void* data, size_t size, size_t count, void* target) {
  return OLMAR_GUARD(size_t{0}, [&]() -> size_t {
    CappedText* capped = static_cast<CappedText*>(target);
    if (!capped || !capped->text) return std::numeric_limits<size_t>::max();
    const size_t bytes = size * count;
    if (bytes > capped->cap || capped->text->size() > capped->cap - bytes) {
      // Short of the count: libcurl ends the transfer with a write error.
      capped->over = true;
      return 0;
    }
    // Small answers grow by doubling; past kWholeRoomBytes an answer gets the cap's room at once,
    // so that a large one is moved once rather than held twice over, and room not written to
    // takes no memory.
    std::string& text = *capped->text;
    const std::size_t needed = text.size() + bytes;
    if (needed > text.capacity())
      text.reserve(needed > kWholeRoomBytes ? capped->cap : std::min(capped->cap, std::max(text.capacity() * 2, needed)));
    return OnWriteData(data, size, count, capped->text);
  });
}

size_t TransferContext::OnWriteFileData(void* data, size_t size, size_t count, void* stream) {
  if (!stream) return CURL_READFUNC_ABORT;
  return fwrite(data, size, count, static_cast<FILE*>(stream));
}

int TransferContext::ProgressCallback(void* owner, double dlTotal, double dlNow, double ulTotal, double ulNow) {
  TransferContext* self = static_cast<TransferContext*>(owner);
  if (!self) return kProgressAbort;
  // The caller's callbacks run inside libcurl: an exception of theirs is logged here and ends
  // the transfer as a failure (code 42) instead of unwinding through C code.
  int result = ::WireFetch::GuardWithLazyKey([self]() noexcept { return self->LogKey(); }, __FILE__, __LINE__, __func__,
                                             kProgressAbort, [&] {
    if (self->m_pUploadFunc) {
      double total = self->m_bUseUploadTotal ? self->m_dUploadTotal : ulTotal;
      self->m_pUploadFunc(self->m_pUploadUser, total, ulNow);
    }
    if (self->m_pDownloadFunc) self->m_pDownloadFunc(self->m_pDownloadUser, dlTotal, dlNow);
    return self->IsStopDownload() ? kProgressStop : kProgressContinue;
  });
  if (result == kProgressStop) OLOG_AT(4, self->LogKey(), false, "libcurl is stop!");
  return result;
}

int TransferContext::XferInfoCallback(void* owner, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                              curl_off_t ulNow) {
  return ProgressCallback(owner, static_cast<double>(dlTotal), static_cast<double>(dlNow),
                          static_cast<double>(ulTotal), static_cast<double>(ulNow));
}

int TransferContext::CurlTraceInfo(CURL* handle, curl_infotype type, char* data, size_t size, void* owner) {
  TransferContext* self = static_cast<TransferContext*>(owner);
  if (!self) return 0;
  static const char* const kLabels[] = {"== Info",      "<= Recv header",   "=> Send header",   "<= Recv data",
                                        "=> Send data", "<= Recv SSL data", "=> Send SSL data"};
  // The trace never fails a transfer, whatever goes wrong in it.
  return OLMAR_GUARD_KEY(self->LogKey(), 0, [&] {
    TransferContext* logOwner = nullptr;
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
    OLOG_AT_IN("CurlTraceInfo", 0, logOwner->LogKey(), true, "%s %s", label, text);
    return 0;
  });
}

