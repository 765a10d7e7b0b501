#pragma once
// The phone link: the library's HTTP client of the phone's server. It builds the request URLs
// from the phone's address and port, runs every request through the transfer module with up to
// three attempts after time-outs, checks that answers are JSON and takes their "data", and
// downloads single files with a cancel switch and a progress sample for large files.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "backup/SDK/Common/Path.h"
#include "base/ILibCurl.h"
#include "base/ModuleLoader.h"

class DeviceInfo;
namespace Json {
class Value;
}

namespace TBackup {

class BackInfoData;
class ThumbInfo;

constexpr const char* kCurlModuleName = "libWireFetch.dylib";
constexpr const char* kIniHttpTimeout = "HttpTimeout";
// Files above this size get a progress sample.
constexpr std::int64_t kProgressSampleThreshold = 20971520;
// The transfer module's code for a timed-out operation: only that is tried again.
constexpr int kCurlTimeoutCode = 28;
constexpr int kRequestAttempts = 3;
constexpr int kCodeNotJson = -4;

enum HTTPMethod { POST = 0, GET = 1 };

// The progress sample of the current download.
struct DownLoadInfo {
  std::atomic<std::int64_t> total{0};
  std::atomic<std::int64_t> lastBytes{0};
  std::atomic<std::int64_t> lastTime{0};
  std::atomic<std::int32_t> bytesSinceLast{0};

  void Init(std::int64_t value);
};

int DownLoadCallback(void* context, double total, double now);

class FileManager {
 public:
  FileManager();
  virtual ~FileManager();
  FileManager(const FileManager&) = delete;
  FileManager& operator=(const FileManager&) = delete;

  void Initialize();
  bool Config(DeviceInfo* info);
  bool GetBaseInfo(bool& hasAlbumBackupInfo);
  bool GetThumbInfo(ThumbInfo* thumbs);
  bool GetAlbumInfo(int pageSize, int& pageIndex, BackInfoData* page);
  bool Download(const Path& localPath, std::int64_t totalSize, const std::string& phoneFile, int& error);
  void CancelDownload(bool value);
  bool GetCancelDownload();

  bool Request(HTTPMethod method, const std::string& url, const std::string& body, int& code, std::string& error,
               Json::Value* data, bool needData);
  bool Exec(HTTPMethod method, const std::string& url, const std::string& body, int& code, std::string& answer);
  bool CheckResJsonStrBody(const std::string& answer, Json::Value* value, std::string& error);
  bool CheckHTTPHeader();
  void Destroy();

  // The text sent as the base-information body.
  static std::string BaseInfoBody();
  // The download-preparation body; the values go in as JSON strings.
  static std::string DownloadInfoBody(const std::string& id, std::int64_t totalSize, const std::string& phoneFile);

  // Read by tests: the URLs as built, the current download id and the sample.
  std::string BaseInfoUrl() const { return m_urls[0]; }
  std::string ThumbInfoUrl() const { return m_urls[1]; }
  std::string AlbumInfoUrl() const { return m_urls[2]; }
  std::string DownloadInfoUrl() const { return m_urls[3]; }
  std::string DownloadUrl() const { return m_urls[4]; }
  std::string CurrentDownloadId() const { return m_downloadId; }
  const DownLoadInfo& Sample() const { return m_downLoadInfo; }
  bool HasTransferModule() const { return m_curl != nullptr; }

 private:
  static constexpr int kPathCount = 5;

  DownLoadInfo m_downLoadInfo;
  std::unique_ptr<SystemTool::ModuleLoader<ILibCurl>> m_loader;
  ILibCurl* m_curl = nullptr;
  std::unique_ptr<std::map<std::string, std::string>> m_headers;
  DeviceInfo* m_info = nullptr;
  std::string m_scheme = "http";
  std::string m_paths[kPathCount];
  std::string m_urls[kPathCount];
  std::string m_downloadId;
  bool outputHttpResOnDebug = false;
};

}  // namespace TBackup
