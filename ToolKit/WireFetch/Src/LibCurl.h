/*
 * Declares the object behind the module interface, which callers reach through ILibCurl. Callers
 * first apply settings, which stay in the transfer context, then run a transfer, and afterwards
 * ask for the response code or the error details. Because these results belong to the object and
 * not to the call, they should be read before the next transfer starts.
 */
#pragma once
#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

#include "ToolKit/WireFetch/Src/FtpSession.h"
#include "ToolKit/WireFetch/Src/TransferContext.h"
#include "base/ILibCurl.h"

// The transfer module object: one per network client, one transfer at a time. Its transfer
// context holds the settings and the state every transfer shares; it runs the HTTP requests
// itself and hands files to FileDownloads and FileUploads and FTP to its FtpSession.
class LibCurl : public ILibCurl {
 public:
  LibCurl();
  ~LibCurl() override;
  // Not copyable: m_ftp refers to the m_context of its own object, and a copied session would
  // still refer to the context of the source.
  LibCurl(const LibCurl&) = delete;
  LibCurl& operator=(const LibCurl&) = delete;

  void SetLogInfo(const std::string& logDir, const std::string& logName, const std::string& moduleSuffix,
                  bool useDefaultKey) override;
  // Limit for a whole HTTP request in seconds; connecting has its own, fixed limit.
  void SetTimeout(int seconds) override;
  void SetTryCount(int count) override;
  std::string GetCurVersion() override;
  void SetUploadFunc(CurlProgressFunc fn, void* user) override;
  void SetDownloadFunc(CurlProgressFunc fn, void* user) override;
  void SetRequestHead(ContentTypeEnum type, ContentChartSetEnum charset,
                      std::map<std::string, std::string>* extra) override;
  void GetErrorInfo(int& code, std::string& text) override;

  // The query fields are appended to url. As in the other HTTP requests, response changes only
  // when the transfer completes, and the result is true only if the status code also counts as
  // success.
  bool Get(const std::string& url, std::string& response, const std::string& cookie,
           std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths) override;
  bool DownloadFileByGet(const std::string& url, const std::string& path, const std::string& cookie,
                         std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths) override;
  bool DownloadFileByGet(const std::string& url, const std::wstring& path, const std::string& cookie,
                         std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths) override;
  // Sends body byte for byte, zero bytes included.
  bool Post(const std::string& url, const std::string& body, std::string& response, const std::string& cookie,
            std::vector<std::string>* tlsPaths) override;
  // An empty method leaves the request a POST; the body is sent again when a redirect is followed.
  bool CustomRequest(const std::string& url, const std::string& method, const std::string& body,
                     std::string& response, const std::string& cookie,
                     std::vector<std::string>* tlsPaths) override;
  // Builds the body from fields, unlike the overload above, which takes it ready made.
  bool Post(const std::string& url, std::string& response, const std::string& cookie,
            std::map<std::string, std::string>* fields, std::vector<std::string>* tlsPaths) override;

  // The reserved argument is ignored, here and in the other file operations that have one.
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

  // Returns false and leaves value alone when the key is not there.
  bool GetContentValue(const std::string& key, std::string& value) override;
  void SetCurlDebug(bool on) override;
  void SetCurlDebugOn(bool first, bool second, bool third, bool fourth) override;
  long GetResponseCode() override;
  void SetStopDownload(bool stop) override;
  bool IsStopDownload() override;
  long long GetPartSize() override;
  void SetPartSize(long long size) override;
  void SetUseSystemProxy(bool use) override;
  void SetReplyCap(long long bytes) override;
  long long GetReplyCap() override;

  // The key of this object's log records; never throws.
  std::string LogKey() noexcept;

 private:
  // Call it after BeginRequest and before the options of the single method; the returned proxy
  // text goes on to PerformRequest.
  std::string SetRequestOptions(CURL* handle, const std::string& url, const std::string& cookie);
  // Ends the handle whether or not the transfer succeeds, so the caller must not use it
  // afterwards.
  bool PerformRequest(const char* func, CURL* handle, std::vector<std::string>* tlsPaths, const std::string& proxy,
                      const std::string* tracedBody, const std::string& url, std::string& response);

  TransferContext m_context;
  // Declared after m_context on purpose: members are built in this order and destroyed in reverse,
  // so the context outlives the session that refers to it.
  FtpSession m_ftp{m_context};
};
