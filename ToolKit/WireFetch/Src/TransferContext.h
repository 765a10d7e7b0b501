#pragma once
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/ILibCurl.h"

class TransferContext;

// Trace switches travelling with each traced handle; the trace writes every event kind
// whatever they hold.
struct stCurlDebugOn {
  bool bFirst = false;
  bool bSecond = false;
  bool bThird = true;
  bool bFourth = true;
  TransferContext* pOwner = nullptr;
};

// What every transfer of one transfer object shares: the settings, the error record, the
// handle set-up and the end-of-transfer checks. The object's HTTP requests, file transfers and
// FTP session all run on it, one transfer at a time.
class TransferContext {
 public:
  TransferContext() = default;
  ~TransferContext();
  TransferContext(const TransferContext&) = delete;
  TransferContext& operator=(const TransferContext&) = delete;

  // ---- Settings

  // The key of this object's log records; never throws.
  std::string LogKey() noexcept;
  void SetLogKey(const std::string& key);
  void SetTimeout(int seconds) { m_nTimeout = seconds; }
  int Timeout() const { return m_nTimeout; }
  void SetTryCount(int count) { m_nTryCount = count; }
  int TryCount() const { return m_nTryCount; }
  void SetUploadFunc(CurlProgressFunc fn, void* user);
  void SetDownloadFunc(CurlProgressFunc fn, void* user);
  // Replaces the header list; a list that cannot be built is recorded and left empty.
  void SetRequestHead(ContentTypeEnum type, ContentChartSetEnum charset, std::map<std::string, std::string>* extra);
  curl_slist* HeadList() const { return m_pHeadList; }
  void GetErrorInfo(int& code, std::string& text) const;
  std::map<std::string, std::string>& ContentValues() { return m_mapContentValue; }
  void SetCurlDebug(bool on) { m_bCurlDebug = on; }
  void SetCurlDebugOn(bool first, bool second, bool third, bool fourth);
  long ResponseCode() const { return m_nResponseCode; }
  void SetStopDownload(bool stop) { m_bStopDownload.store(stop); }
  bool IsStopDownload() const { return m_bStopDownload.load(); }
  long long GetPartSize() const { return m_nPartSize; }
  void SetPartSize(long long size) { m_nPartSize = size; }
  void SetUseSystemProxy(bool use) { m_bUseSystemProxy.store(use); }
  // 0 or less restores the default.
  void SetReplyCap(long long bytes) { m_llReplyCap = bytes > 0 ? bytes : ILibCurl::kDefaultReplyCap; }
  long long ReplyCap() const { return m_llReplyCap; }
  // The system proxy when its use is on, otherwise empty.
  std::string ProxyText();

  // ---- The error record

  // One refusal of a call's inputs: when missing holds, code and text are recorded.
  struct InputCheck {
    bool missing;
    int code;
    const char* text;
  };

  void RecordError(int code, const std::string& text);
  void RecordCurlError(CURLcode code);
  // A failure code of its own over the text of the failure that caused it.
  void RecordErrorCode(int code) { m_nErrorCode = code; }
  // Records the first missing input; then, where asked, an uninitialised library.
  bool InputsReady(std::initializer_list<InputCheck> checks, bool needInit = true);

  // ---- Handle set-up

  using WriteFunc = size_t (*)(void*, size_t, size_t, void*);

  // A handle of its own for the caller to keep (the FTP session's).
  CURL* NewHandle();
  // The handle of one HTTP transfer: the object's kept handle, whose live connection, name cache
  // and libcurl's own driving state outlast the transfer, so that a request on a kept connection
  // costs no handle set-up and tear-down; a new one while another thread is inside a transfer of
  // the same object. EndHandle gives it back with every option reset.
  CURL* TransferHandle();
  // Checks the URL and takes the call's handle.
  CURL* BeginRequest(const std::string& url);
  // A file that cannot be opened is recorded and ends the transfer's handle, if there is one.
  FILE* OpenLocalFile(const std::string& path, const char* mode, CURL* handle);
  // Makes the folder of a local file that does not exist yet; existed tells which case it was.
  bool PrepareLocalFile(const std::string& path, bool& existed);
  void SetShareHandle(CURL* handle);
  // Lets a transfer that keeps libcurl's own name look-up time reuse the process's live
  // connections; without a share handle it simply connects anew.
  void ShareConnections(CURL* handle);
  void SetProgressHook(CURL* handle);
  bool ApplyTls(CURL* handle, std::vector<std::string>* tlsPaths);
  void OpenCurlDebug(CURL* handle);
  void CloseCurlDebug(CURL* handle);
  // The total the upload progress callback is given in place of libcurl's.
  void SetUploadTotal(double total);
  void ClearUploadTotal();
  // Options the file transfers share (downloads and uploads).
  void SetFileTransferOptions(CURL* handle, const std::string& url, WriteFunc writer, void* target);

  // ---- The end of each transfer

  // The end of every handle: part size back to 0, trace entry gone, handle freed (the kept one
  // reset to libcurl's defaults and given back instead).
  void EndHandle(CURL* handle);
  void RecordTransferFailure(const char* func, CURLcode code, const std::string& proxy = std::string());
  void LogResponseCode(const char* func, long code, const std::string& proxy = std::string());
  // An answer gathered in memory, bounded by the reply cap.
  struct CappedText {
    std::string* text;
    std::size_t cap;
    bool over = false;
  };
  CappedText Capped(std::string& text) const { return CappedText{&text, static_cast<std::size_t>(m_llReplyCap)}; }

  // Records and logs a transfer that failed because its answer passed the cap; false otherwise.
  bool OverCap(const char* func, CURLcode res, const CappedText* target);
  // target: the answer of a transfer gathered through OnWriteCapped; its overflow is recorded
  // with the module's own code in place of libcurl's write error.
  bool CheckTransfer(const char* func, CURL* handle, CURLcode res, const std::string& proxy, bool quietPartial,
                     long& code, const CappedText* target = nullptr);
  bool EndTransfer(const char* func, CURL* handle, CURLcode res, bool quietPartial = false,
                   const CappedText* target = nullptr);

  static bool IsSucc(long code);

  // libcurl callbacks shared by the transfer kinds; the progress and trace ones take the context.
  static size_t OnWriteData(void* data, size_t size, size_t count, void* target);
  // As OnWriteData into a CappedText; a chunk that would pass the cap fails the transfer.
  static size_t OnWriteCapped(void* data, size_t size, size_t count, void* target);
  static size_t OnWriteFileData(void* data, size_t size, size_t count, void* stream);
  static int ProgressCallback(void* owner, double dlTotal, double dlNow, double ulTotal, double ulNow);
  static int XferInfoCallback(void* owner, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                              curl_off_t ulNow);
  static int CurlTraceInfo(CURL* handle, curl_infotype type, char* data, size_t size, void* owner);

  // libcurl itself follows redirects without limit.
  static constexpr long kMaxRedirects = 20;
  // A file transfer slower than this for too long is cut.
  static constexpr long kStallBytesPerSecond = 30;

 private:
  bool m_bUseUploadTotal = false;
  double m_dUploadTotal = 0;
  curl_slist* m_pHeadList = nullptr;
  int m_nTimeout = 60;
  int m_nTryCount = 1;
  CurlProgressFunc m_pUploadFunc = nullptr;
  void* m_pUploadUser = nullptr;
  CurlProgressFunc m_pDownloadFunc = nullptr;
  void* m_pDownloadUser = nullptr;
  int m_nErrorCode = 0;
  std::string m_strErrorInfo;
  std::map<std::string, std::string> m_mapContentValue;
  std::mutex m_mtxLogKey;
  std::string m_strLogKey;
  stCurlDebugOn m_stDebugOn;
  std::map<CURL*, stCurlDebugOn> m_mapCurlDebug;
  bool m_bCurlDebug = false;
  std::mutex m_mtxCurlDebug;
  long m_nResponseCode = 0;
  std::atomic<bool> m_bStopDownload{false};
  long long m_nPartSize = 0;
  std::atomic<bool> m_bUseSystemProxy{false};
  long long m_llReplyCap = ILibCurl::kDefaultReplyCap;
  // Made at the first HTTP transfer; taken by the transfer that sets the flag.
  std::atomic<CURL*> m_pKeptHandle{nullptr};
  std::atomic<bool> m_bKeptHandleBusy{false};
};
