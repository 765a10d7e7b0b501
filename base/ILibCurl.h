#pragma once
// Interface of the transfer module libWireFetch (HTTP and FTP over libcurl). The slot order is
// fixed: callers are built separately from the module. New operations go at the end only.
#include <map>
#include <string>
#include <vector>

// Media type of the Content-Type request header.
enum ContentTypeEnum {
  CONTENT_TYPE_JSON = 0,             // application/json
  CONTENT_TYPE_FORM_URLENCODED = 1,  // application/x-www-form-urlencoded
  CONTENT_TYPE_MULTIPART = 2,        // multipart/form-data
  CONTENT_TYPE_XML = 3,              // text/xml
  CONTENT_TYPE_HTML = 4,             // text/html
  CONTENT_TYPE_OCTET_STREAM = 5      // application/octet-stream
};

// Charset parameter of the Content-Type request header.
enum ContentChartSetEnum {
  CONTENT_CHARSET_UNICODE = 0,  // charset=UNICODE
  CONTENT_CHARSET_UTF8 = 1,     // charset=UTF-8
  CONTENT_CHARSET_GB2312 = 2,   // charset=GB2312
  CONTENT_CHARSET_GBK = 3       // charset=GBK
};

// Send buffer of an upload plan: one malloc'ed record, its data block malloc'ed too.
struct stSendBuf {
  char* pData;  // start of the data block, null when there is none
  char* pCur;   // next byte to send
  char* pEnd;   // one past the last byte to send
};

// Upload plan: the whole file or one part of it. Owned by the caller, who frees the send buffer
// (data block first, then the record) with free() after the last part.
struct stFileUploadInfo {
  bool bPart = false;
  long long llPartSize = 0;
  int nPartIndex = 0;
  stSendBuf* pSendBuf = nullptr;
  long long nSendSize = 0;  // bytes planned for the send buffer (64-bit: whole-file plans may pass 2 GiB)
};

// One entry of a remote FTP listing.
struct FileInfo {
  bool bIsDir = false;
  std::string strPath;
  std::string strName;
  long long llSize = 0;
  int nTime = 0;
  std::string strTime;
};

// The module's own result codes, reported by GetErrorInfo beside libcurl's CURLcode values (the
// two share one number space; callers built against these numbers rely on them).
namespace WireFetch {
// A required input is missing, libcurl is not set up, or the FTP login is missing.
constexpr int kCodeNotReady = 2;
// A bad argument, a local file or folder that cannot be used, or a refused remote name.
constexpr int kCodeBadInput = 48;
// The TLS path list holds neither 1 nor 4 paths.
constexpr int kCodeTlsPathCount = 77;
// An answer held in memory grew past the reply cap. libcurl's own codes stay below 100 and grow by
// a few a release; 1000 leaves them room and is met by none of them.
constexpr int kCodeReplyTooLarge = 1000;
}  // namespace WireFetch

// Progress callback: user pointer, total, current count. The result is ignored.
typedef int (*CurlProgressFunc)(void* user, double total, double now);

class ILibCurl {
 public:
  virtual ~ILibCurl() {}

  virtual void SetLogInfo(const std::string& logDir, const std::string& logName, const std::string& moduleSuffix,
                          bool useDefaultKey) = 0;
  virtual void SetTimeout(int seconds) = 0;
  virtual void SetTryCount(int count) = 0;
  virtual std::string GetCurVersion() = 0;
  virtual void SetUploadFunc(CurlProgressFunc fn, void* user) = 0;
  virtual void SetDownloadFunc(CurlProgressFunc fn, void* user) = 0;
  virtual void SetRequestHead(ContentTypeEnum type, ContentChartSetEnum charset,
                              std::map<std::string, std::string>* extra) = 0;
  virtual void GetErrorInfo(int& code, std::string& text) = 0;

  virtual bool Get(const std::string& url, std::string& response, const std::string& cookie,
                   std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths = nullptr) = 0;
  virtual bool DownloadFileByGet(const std::string& url, const std::string& path, const std::string& cookie,
                                 std::map<std::string, std::string>* query,
                                 std::vector<std::string>* tlsPaths = nullptr) = 0;
  virtual bool DownloadFileByGet(const std::string& url, const std::wstring& path, const std::string& cookie,
                                 std::map<std::string, std::string>* query,
                                 std::vector<std::string>* tlsPaths = nullptr) = 0;
  virtual bool Post(const std::string& url, const std::string& body, std::string& response,
                    const std::string& cookie, std::vector<std::string>* tlsPaths = nullptr) = 0;
  virtual bool CustomRequest(const std::string& url, const std::string& method, const std::string& body,
                             std::string& response, const std::string& cookie,
                             std::vector<std::string>* tlsPaths = nullptr) = 0;
  virtual bool Post(const std::string& url, std::string& response, const std::string& cookie,
                    std::map<std::string, std::string>* fields, std::vector<std::string>* tlsPaths = nullptr) = 0;

  virtual bool UploadFile(const std::string& url, const std::vector<std::string>& files, std::string& response,
                          const char* reserved = nullptr) = 0;
  virtual bool PutFile(const std::string& url, const std::string& path, std::string& response,
                       stFileUploadInfo* plan, const char* reserved = nullptr) = 0;
  virtual bool CreateUploadInfo(const std::string& path, stFileUploadInfo* plan) = 0;
  virtual bool DownloadFile(const std::string& url, const std::string& path, const char* reserved = nullptr) = 0;
  virtual bool DownloadFileExt(const std::string& url, const std::string& path, const char* reserved = nullptr) = 0;

  virtual bool FtpConnect(std::string address, std::string user, std::string password, std::string port) = 0;
  virtual bool FtpList(std::string folder, std::vector<FileInfo>& entries) = 0;
  virtual bool GetFtpFileInfo(std::string path, FileInfo& entry) = 0;
  virtual bool FtpUpload(std::string remoteFolder, std::string localFile) = 0;
  virtual bool FtpDownload(std::string remoteFile, std::string localFolder) = 0;
  virtual bool FtpUploadDir(std::string remoteFolder, std::string localFolder) = 0;
  virtual bool FtpDownloadDir(std::string remoteFolder, std::string localFolder) = 0;

  virtual bool GetContentValue(const std::string& key, std::string& value) = 0;
  virtual void SetCurlDebug(bool on) = 0;
  virtual void SetCurlDebugOn(bool first, bool second, bool third, bool fourth) = 0;
  virtual long GetResponseCode() = 0;
  virtual void SetStopDownload(bool stop) = 0;
  virtual bool IsStopDownload() = 0;
  virtual long long GetPartSize() = 0;
  virtual void SetPartSize(long long size) = 0;
  virtual void SetUseSystemProxy(bool use) = 0;
  // Bound of an answer held in memory (requests and upload answers; file downloads are not
  // bounded); a larger one fails the transfer. Bytes, kDefaultReplyCap on a new object; 0 or less
  // restores the default.
  virtual void SetReplyCap(long long bytes) = 0;
  virtual long long GetReplyCap() = 0;

  static constexpr long long kDefaultReplyCap = 16LL * 1024 * 1024;
};
