#pragma once
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ToolKit/WireFetch/Src/FtpSession.h"
#include "base/ILibCurl.h"

// Trace switches travelling with each traced handle; the trace writes every event kind
// whatever they hold.
struct stCurlDebugOn {
  bool bFirst = false;
  bool bSecond = false;
  bool bThird = true;
  bool bFourth = true;
  class LibCurl* pOwner = nullptr;
};

// The transfer module object: one per network client, one transfer at a time. It holds the
// settings and the state every transfer shares, runs the HTTP requests itself and hands files
// to FileDownloads and FileUploads and FTP to its FtpSession.
class LibCurl : public ILibCurl {
 public:
  LibCurl();
  ~LibCurl() override;
  LibCurl(const LibCurl&) = delete;
  LibCurl& operator=(const LibCurl&) = delete;

  void SetLogInfo(const std::string& logDir, const std::string& logName, const std::string& moduleSuffix,
                  bool useDefaultKey) override;
  void SetTimeout(int seconds) override;
  void SetTryCount(int count) override;
  std::string GetCurVersion() override;
  void SetUploadFunc(CurlProgressFunc fn, void* user) override;
  void SetDownloadFunc(CurlProgressFunc fn, void* user) override;
  void SetRequestHead(ContentTypeEnum type, ContentChartSetEnum charset,
                      std::map<std::string, std::string>* extra) override;
  void GetErrorInfo(int& code, std::string& text) override;

  bool Get(const std::string& url, std::string& response, const std::string& cookie,
           std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths) override;
  bool DownloadFileByGet(const std::string& url, const std::string& path, const std::string& cookie,
                         std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths) override;
  bool DownloadFileByGet(const std::string& url, const std::wstring& path, const std::string& cookie,
                         std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths) override;
  bool Post(const std::string& url, const std::string& body, std::string& response, const std::string& cookie,
            std::vector<std::string>* tlsPaths) override;
  bool CustomRequest(const std::string& url, const std::string& method, const std::string& body,
                     std::string& response, const std::string& cookie,
                     std::vector<std::string>* tlsPaths) override;
  bool Post(const std::string& url, std::string& response, const std::string& cookie,
            std::map<std::string, std::string>* fields, std::vector<std::string>* tlsPaths) override;

  bool UploadFile(const std::string& url, const std::vector<std::string>& files, std::string& response,
                  const char* reserved) override;
  bool PutFile(const std::string& url, const std::string& path, std::string& response, stFileUploadInfo* plan,
               const char* reserved) override;
  bool CreateUploadInfo(const std::string& path, stFileUploadInfo* plan) override;
  bool DownloadFile(const std::string& url, const std::string& path, const char* reserved) override;
  bool DownloadFileExt(const std::string& url, const std::string& path, const char* reserved) override;

  bool FtpConnect(std::string address, std::string user, std::string password, std::string port) override;
  bool FtpList(std::string folder, std::vector<FileInfo>& entries) override;
  bool GetFtpFileInfo(std::string path, FileInfo& entry) override;
  bool FtpUpload(std::string remoteFolder, std::string localFile) override;
  bool FtpDownload(std::string remoteFile, std::string localFolder) override;
  bool FtpUploadDir(std::string remoteFolder, std::string localFolder) override;
  bool FtpDownloadDir(std::string remoteFolder, std::string localFolder) override;

  bool GetContentValue(const std::string& key, std::string& value) override;
  void SetCurlDebug(bool on) override;
  void SetCurlDebugOn(bool first, bool second, bool third, bool fourth) override;
  long GetResponseCode() override;
  void SetStopDownload(bool stop) override;
  bool IsStopDownload() override;
  long long GetPartSize() override;
  void SetPartSize(long long size) override;
  void SetUseSystemProxy(bool use) override;

  // libcurl callbacks shared by the transfer kinds.
  static size_t OnWriteData(void* data, size_t size, size_t count, void* target);
  static size_t OnWriteFileData(void* data, size_t size, size_t count, void* stream);
  static int ProgressCallback(void* owner, double dlTotal, double dlNow, double ulTotal, double ulNow);
  static int XferInfoCallback(void* owner, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                              curl_off_t ulNow);
  static int CurlTraceInfo(CURL* handle, curl_infotype type, char* data, size_t size, void* owner);

  // The key of this object's log records; never throws.
  std::string LogKey() noexcept;

  // ---- What every kind of transfer shares: the parts (FileDownloads, FileUploads, FtpSession)
  // ---- use these on the object that runs them.

  // One refusal of a call's inputs: when missing holds, code and text are recorded.
  struct InputCheck {
    bool missing;
    int code;
    const char* text;
  };
  using WriteFunc = size_t (*)(void*, size_t, size_t, void*);

  void RecordError(int code, const std::string& text);
  void RecordCurlError(CURLcode code);
  // A failure code of its own over the text of the failure that caused it.
  void RecordErrorCode(int code) { m_nErrorCode = code; }
  // Records the first missing input; then, where asked, an uninitialised library.
  bool InputsReady(std::initializer_list<InputCheck> checks, bool needInit = true);
  CURL* NewHandle();
  // Checks the URL and makes the call's handle.
  CURL* BeginRequest(const std::string& url);
  // A file that cannot be opened is recorded and ends the transfer's handle, if there is one.
  FILE* OpenLocalFile(const std::string& path, const char* mode, CURL* handle);
  // Makes the folder of a local file that does not exist yet; existed tells which case it was.
  bool PrepareLocalFile(const std::string& path, bool& existed);
  void SetShareHandle(CURL* handle);
  void SetProgressHook(CURL* handle);
  bool ApplyTls(CURL* handle, std::vector<std::string>* tlsPaths);
  void OpenCurlDebug(CURL* handle);
  void CloseCurlDebug(CURL* handle);
  // The end of every handle: part size back to 0, trace entry gone, handle freed.
  void EndHandle(CURL* handle);
  // The total the upload progress callback is given in place of libcurl's.
  void SetUploadTotal(double total);
  void ClearUploadTotal();
  void RecordTransferFailure(const char* func, CURLcode code, const std::string& proxy = std::string());
  void LogResponseCode(const char* func, long code, const std::string& proxy = std::string());
  bool CheckTransfer(const char* func, CURL* handle, CURLcode res, const std::string& proxy, bool quietPartial,
                     long& code);
  bool EndTransfer(const char* func, CURL* handle, CURLcode res, bool quietPartial = false);
  // Options the file transfers share (downloads and uploads).
  void SetFileTransferOptions(CURL* handle, const std::string& url, WriteFunc writer, void* target);

  curl_slist* HeadList() const { return m_pHeadList; }
  int Timeout() const { return m_nTimeout; }
  int TryCount() const { return m_nTryCount; }
  std::map<std::string, std::string>& ContentValues() { return m_mapContentValue; }

  static bool IsSucc(long code);

  // A file transfer slower than this for too long is cut.
  static constexpr long kStallBytesPerSecond = 30;

 private:
  std::string ProxyText();
  std::string SetRequestOptions(CURL* handle, const std::string& url, const std::string& cookie);
  bool PerformRequest(const char* func, CURL* handle, std::vector<std::string>* tlsPaths, const std::string& proxy,
                      const std::string* tracedBody, const std::string& url, std::string& response);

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
  bool m_bReleased = false;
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
  FtpSession m_ftp{*this};
};
