#pragma once
#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "base/ILibCurl.h"

class TransferContext;

// FTP login data.
struct FtpInfo {
  std::string strAddress;
  std::string strUser;
  std::string strPassword;
  int nPort = 21;
};

// The FTP client of one transfer object: one handle, made by FtpConnect and kept between calls
// until a transfer on it fails. Errors are recorded and logged on the transfer context.
class FtpSession {
 public:
  explicit FtpSession(TransferContext& context);
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  bool FtpConnect(const std::string& address, const std::string& user, const std::string& password,
                  const std::string& port);
  bool FtpList(std::string folder, std::vector<FileInfo>& entries);
  bool GetFtpFileInfo(std::string path, FileInfo& entry);
  bool FtpUpload(const std::string& remoteFolder, const std::string& localFile);
  bool FtpDownload(const std::string& remoteFile, const std::string& localFolder);
  bool FtpUploadDir(const std::string& remoteFolder, const std::string& localFolder);
  bool FtpDownloadDir(const std::string& remoteFolder, const std::string& localFolder);
  // Drops the connection without a transfer's end (the owner is going away).
  void Close();

  // The MLSD listing parser: appends the entries of listing under folder.
  static bool GetFileInfo(std::string folder, const std::string& listing, std::vector<FileInfo>& entries);
  // True when name is not empty and is exactly the entry's name.
  static bool GetFileInfoByName(FileInfo& entry, const std::string& name);
  // folder + the last component of file; false when either is empty or file has no "/".
  static bool BuildFilePath(const std::string& file, const std::string& folder, std::string& out);

  // How many folder levels below its start a folder download walks into: a server whose
  // folders nest deeper (or loop) cannot keep the walk going.
  static constexpr int kMaxWalkDepth = 64;

 private:
  struct HandleCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };

  // walkRoot: the caller's local folder, which everything the walk writes must stay inside.
  bool FtpDownloadDir(const std::string& remoteFolder, const std::string& localFolder, const std::string& walkRoot,
                      int depth);
  // Refuses (records and logs) a converted name that cannot be one entry of the local folder, or
  // whose entry there leads out of the walk's root through a link.
  bool LocalNameAccepted(const std::string& name, const std::string& localFolder, const std::string& walkRoot,
                         const std::string& remoteName, const std::string& remoteFolder);
  void EndFtpHandle();
  void FtpTransferFailed(const char* func, CURLcode res);
  void ResetFtpOptions();
  bool FtpReadText(const char* func, const std::string& url, std::string& text);
  CURLcode PerformProbe();
  std::string FtpBaseUrl() const;
  std::string FtpUrl(const std::string& path) const;
  // "\" turned into "/" and a "/" in front.
  static std::string RemotePath(const std::string& path);

  static size_t OnReadData(void* buffer, size_t size, size_t count, void* stream);
  static size_t GetContentLength(void* line, size_t size, size_t count, void* out);

  TransferContext& m_context;
  std::unique_ptr<CURL, HandleCleanup> m_pFtpCurl;
  FtpInfo m_ftpInfo;
};
