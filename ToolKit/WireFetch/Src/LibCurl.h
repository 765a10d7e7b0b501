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

// Trace switches travelling with each traced handle; the trace writes every event kind
// whatever they hold.
struct stCurlDebugOn {
  bool bFirst = false;
  bool bSecond = false;
  bool bThird = true;
  bool bFourth = true;
  class LibCurl* pOwner = nullptr;
};

// FTP login data.
struct FtpInfo {
  std::string strAddress;
  std::string strUser;
  std::string strPassword;
  int nPort = 21;
};

// The transfer module object: one per network client, one transfer at a time.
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

  // libcurl callbacks.
  static size_t OnWriteData(void* data, size_t size, size_t count, void* target);
  static size_t OnWriteFileData(void* data, size_t size, size_t count, void* stream);
  static size_t OnReadData(void* buffer, size_t size, size_t count, void* stream);
  static int ProgressCallback(void* owner, double dlTotal, double dlNow, double ulTotal, double ulNow);
  static int XferInfoCallback(void* owner, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                              curl_off_t ulNow);
  static size_t GetHeaderContent(char* line, size_t size, size_t count, void* table);
  static size_t GetContentLength(void* line, size_t size, size_t count, void* out);
  static int CurlTraceInfo(CURL* handle, curl_infotype type, char* data, size_t size, void* owner);

  // Once-per-process set-up.
  static void InitCurl();
  static void CurlLock(CURL* handle, curl_lock_data data, curl_lock_access access, void* user);
  static void CurlUnlock(CURL* handle, curl_lock_data data, void* user);

  struct GlobalCurl {
    GlobalCurl();
    ~GlobalCurl();
  };

  static bool m_bIsInit;
  static CURLSH* m_ShareHandle;
  static int m_nMutexCount;
  static std::mutex* m_pOpensslLockList;

  std::string LogKey();

 private:
  // One refusal of a call's inputs: when missing holds, code and text are recorded.
  struct InputCheck {
    bool missing;
    int code;
    const char* text;
  };
  using WriteFunc = size_t (*)(void*, size_t, size_t, void*);

  void RecordError(int code, const std::string& text);
  void RecordCurlError(CURLcode code);
  bool InputsReady(std::initializer_list<InputCheck> checks, bool needInit = true);
  CURL* NewHandle();
  CURL* BeginRequest(const std::string& url);
  CURL* BeginDownload(const std::string& url, const std::string& path, bool& existed);
  FILE* OpenLocalFile(const std::string& path, const char* mode, CURL* handle);
  void SetShareHandle(CURL* handle);
  void SetProgressHook(CURL* handle);
  bool ApplyTls(CURL* handle, std::vector<std::string>* tlsPaths);
  void OpenCurlDebug(CURL* handle);
  void CloseCurlDebug(CURL* handle);
  void EndHandle(CURL* handle);
  void ClearUploadTotal();
  std::string ProxyText();
  void RecordTransferFailure(const char* func, CURLcode code, const std::string& proxy = std::string());
  void LogResponseCode(const char* func, long code, const std::string& proxy = std::string());
  bool CheckTransfer(const char* func, CURL* handle, CURLcode res, const std::string& proxy, bool quietPartial,
                     long& code);
  bool EndTransfer(const char* func, CURL* handle, CURLcode res, bool quietPartial = false);
  bool PrepareLocalFile(const std::string& path, bool& existed);
  bool PrepareWideLocalFile(const std::wstring& path, std::string& narrow);
  std::string SetRequestOptions(CURL* handle, const std::string& url, const std::string& cookie);
  bool PerformRequest(const char* func, CURL* handle, std::vector<std::string>* tlsPaths, const std::string& proxy,
                      const std::string* tracedBody, const std::string& url, std::string& response);
  void SetFileTransferOptions(CURL* handle, const std::string& url, WriteFunc writer, void* target);
  void SetDownloadOptions(CURL* handle, const std::string& url, WriteFunc writer, void* target);
  bool DownloadByGetImpl(const std::string& url, const std::string& narrowPath, bool wide,
                         const std::wstring& widePath, const std::string& cookie,
                         std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths);

  static bool IsSucc(long code) { return code == 200 || code == 206; }
  // The MLSD listing parser: appends the entries of listing under folder.
  static bool GetFileInfo(std::string folder, const std::string& listing, std::vector<FileInfo>& entries);
  // The value of one listing fact (the text after its last "=").
  static bool GetFileInfo(const std::string& fact, std::string& value);
  // True when name is not empty and is exactly the entry's name.
  static bool GetFileInfoByName(FileInfo& entry, const std::string& name);
  static bool BuildFilePath(const std::string& file, const std::string& folder, std::string& out);
  void EndFtpHandle();
  void FtpTransferFailed(const char* func, CURLcode res);
  void ResetFtpOptions();
  bool FtpReadText(const char* func, const std::string& url, std::string& text);
  std::string FtpBaseUrl() const;
  std::string FtpUrl(const std::string& path) const;

  CURL* m_pFtpCurl = nullptr;
  FtpInfo m_ftpInfo;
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
};
