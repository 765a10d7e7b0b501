#pragma once
// The album plug-in's client of the album cloud: JSON requests to the album API at the server
// base URL, and file bytes to and from the storage server whose address each caller passes. Each
// client loads its own transfer and crypto modules, so what one sets on its transfer module
// (callbacks, part size, stop flag) reaches no other. One thread drives a client; only the stop
// flag may be set from another.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumJobRecords.h"
#include "Plugins/GalleryWeave/Common/AlbumUploadRecords.h"
#include "base/ICipherLocker.h"
#include "base/ILibCurl.h"
#include "base/ModuleLoader.h"
#include "base/UploadPlanBuffer.h"

class ISyncController;

namespace Json {
class Value;
}

namespace AlbumSpace {

class AlbumHttpReq {
 public:
  // Album API codes ("code" of a reply) and storage codes ("code" response header).
  static constexpr int kCodeOk = 0;
  static constexpr int kCodeTokenExpired = 20005;  // the login token is no longer accepted
  static constexpr int kCodeUnauthorized = 401;    // the same, as the gateway says it
  static constexpr int kCodeStsExpired = 20006;    // the STS token must be renewed
  // Storage refusals that end a ranged download: nothing further of the file can come.
  static constexpr int kCodeStorageFailure = 10000;
  static constexpr int kCodeStorageRefused = 10002;
  static constexpr int kCodeStorageBusy = 20000;
  static constexpr int kCodeStorageNoFile = 26002;
  static constexpr int kCodeStoragePartsPending = 26004;
  // Upload results other than a reply's code.
  static constexpr int kUploadPlanFailed = -100;    // the file cannot be read into a plan
  static constexpr int kUploadTransferFailed = -1;  // no reply with HTTP 200 or 206
  static constexpr int kUploadNotJson = -2;         // the reply is no JSON object

  // Originals from this size up come in ranged parts of kPartLength.
  static constexpr std::uint64_t kWholeFileLimit = 104857600ULL;
  static constexpr std::uint64_t kPartLength = 33554432ULL;

  static const char* const kTransferModuleFile;
  static const char* const kCryptoModuleFile;

  // Milliseconds since 1970; tests replace it.
  using MsClock = std::function<std::int64_t()>;

  // Per direction, what the progress callback reads.
  struct TransferStats {
    std::atomic<std::int64_t> lastPercent{0};
    std::int64_t startTime = 0;    // seconds
    std::int64_t lastLogTime = 0;  // seconds
    std::uint64_t finished = 0;    // bytes earlier parts delivered
    std::uint64_t total = 0;       // 0: none given, nothing logged
  };

  AlbumHttpReq();
  virtual ~AlbumHttpReq();
  AlbumHttpReq(const AlbumHttpReq&) = delete;
  AlbumHttpReq& operator=(const AlbumHttpReq&) = delete;

  bool Init();
  bool UpdateUserInfo(const std::string& token, const std::string& openId);
  void CleanUserInfo();
  bool Initialize(ISyncController* controller);
  void SetServerCode(int code);
  void SetCurlDebugOn(bool first, bool second, bool third, bool fourth);
  void SetHttpHederInfo(std::map<std::string, std::string>* headers, ContentTypeEnum type, ContentChartSetEnum charset);

  // Change list and STS token.
  bool ChangesReq(long long version, int length, bool forceContainRemoved, std::string& reply, bool trace);
  bool GetStsToken(std::string& token, int& duration, int& remaining);
  int SetStsTokenBean(bool force);

  // Albums: the change feed, creation, and rename and removal as jobs or at once.
  bool FolderChangesReq(long long version, int length, std::string& reply, bool debug);
  bool CreateFolderReq(const std::string& folderName, const std::string& clientPath, long long clientBucketId,
                       int clientPathMode, const std::string& clientBucketDisplayName, std::string& folderId,
                       bool changeAccount, long long index);
  bool RenameFolderReq(const std::string& folderId, const std::string& folderName, const std::string& clientPath,
                       long long clientBucketId, std::string& taskId, long long version);
  bool RemoveFolderReq(const std::vector<stDeleteFolderReq>& folders, std::string& taskId);
  bool SyncRenameFolderReq(const std::string& folderId, const std::string& folderName, const std::string& clientPath,
                           long long clientBucketId, long long version);
  bool SyncRemoveFoldersReq(const stDeleteFolderReq& folder);

  // The album order index.
  bool SetIndex(long long index);
  bool GetIndex(long long& index);

  // Item jobs and how a job stands.
  bool MetaMoveReq(stMetaMoveReq& req, std::string& taskId);
  bool RemoveMetaReq(stMetaDeleteReq& req, std::string& taskId);
  bool RestoreMetaReq(stMetaRestoreReq& req, std::string& taskId);
  bool ProgressReq(const std::string& taskId, bool& finish, long long& suggestWaitMill,
                   std::vector<stMetaDataItem>& items);

  // Cloud settings and bookkeeping.
  bool GetCfgReq(long long& serverTime, int& cleanCycle);
  bool CheckNetandRetCode();
  static void GetCourseTime(int time, int& hours, int& minutes, int& seconds);

  // Downloads.
  bool DownloadFile(std::string storageUrl, int unused, std::string metaId, int mode, std::string finalPath,
                    std::string tempPath, std::string md5, unsigned long long size);
  bool DownloadThumb(std::string storageUrl, std::string fileKey, int width, int height, int mode,
                     std::string finalPath, std::string tempPath);
  bool IsStopDownload();
  void StopDownload(bool stop);

  // Pre-upload.
  bool PreUploadReqFromData(stPreUploadReq& req, stPreUploadResp& resp, std::string& data);
  bool PreUploadReqFromJson(std::string& body, stPreUploadResp& resp, std::string& data);
  bool PreUploadReq(std::string& body, stPreUploadResp& resp, std::string& data);

  // Uploads: 0, kUploadPlanFailed, kUploadTransferFailed, kUploadNotJson or the reply's code.
  int ThumbUploadReq(std::string uploadUrl, int unused, std::string& metaId, std::string& checkSum, int checkSumVersion,
                     int mode, std::string thumbPath, long long& version);
  int FileUploadReq(std::string uploadUrl, int unused, std::string& metaId, std::string& checkSum,
                    std::string& checkSumVersion, int mode, std::string& filePath, long long& version);
  int RangeUploadReq(std::string uploadUrl, int unused, std::string& metaId, int partIndex, std::string& partCheckSum,
                     int checkSumVersion, int mode, std::string filePath, stFileUploadInfo* plan);
  std::string GetFileMd5(std::string path);
  bool ConfirmUploadReq(std::string metaId, std::string partIdx, std::string checkSum, std::string checkSumVersion,
                        bool thumbnail);
  bool ConfirmRangeUploadReq(std::string metaId, std::vector<std::string> partCheckSums, std::string checkSum,
                             long long& version);
  bool AbortUploadReq(std::string metaId);
  void UploadBegin(unsigned long long total);
  void UploadEnd();

  // Item edits and storage usage.
  bool FileUpdateReq(stFileUpdateReq& req, long long& version);
  bool MoveToTrashReq(stFileUpdateReq& req);
  bool RestoreFromTrashReq(std::string metaId, long long version, long long& newVersion);
  bool RemovePermanentReq(std::string metaId, long long version);
  bool StorageDetailNewReq(bool showPkg, int unused, std::string& reply);

  // Progress callbacks of the transfer module; context is the client.
  static int DownLoadCallback(void* context, double total, double now);
  static int UploadCallback(void* context, double total, double now);

  std::string m_serverUrl;  // the album API's base address, assigned by the owner

  // Reading what the operations leave.
  int GetServerCode() const { return m_lastServerCode; }
  std::int64_t GetStsExpiry() const { return m_stsExpiry; }
  const std::string& GetStsTokenText() const { return m_stsToken; }
  bool HasTransferModule() const { return m_curl != nullptr; }
  bool HasCryptoModule() const { return m_crypto != nullptr; }
  TransferStats& DownloadStats() { return m_down; }
  TransferStats& UploadStats() { return m_up; }
  void SetClock(MsClock clock);

 private:
  // How one album API request logs its faults: the parser's text, and the masked reply where
  // "data" is not as the request needs it or the code is not 0.
  struct RequestTexts {
    const char* parse;
    const char* noData;
    const char* refused;
  };
  static const RequestTexts kPlainTexts;
  static const RequestTexts kSettingsTexts;  // the same texts without their leading blank
  // What an accepted reply must hold: nothing, a "data" object if any "data" at all, a "data" object.
  enum class DataForm { None, Optional, Required };
  // Reads an accepted reply (root, its text); false fails the request.
  using DataStep = std::function<bool(const Json::Value& root, const std::string& reply)>;

  // One album API request: post, parse, record the code, notice on a token refusal, log faults.
  // replyOut, when given, receives the reply text of every answered request.
  // operation names the request in its log records.
  bool ApiRequest(const char* operation, const std::string& path, const std::string& body, const RequestTexts& texts,
                  DataForm form, const DataStep& dataStep, std::string* replyOut = nullptr);

  // A change feed's post: repeated once, traced, when the first send fails; the reply unread.
  bool TracedPost(const std::string& path, const std::string& body, std::string& reply, bool trace);
  // The data step that puts the text of "data" into out; false without "data".
  bool DataAsText(const char* operation, const std::string& path, const std::string& body, std::string& out);

  enum class UploadKind { Thumb, Whole, Part };
  struct UploadRequestForm {
    const char* operation = "";
    UploadKind kind = UploadKind::Thumb;
    std::string uploadUrl;
    const char* path = "";
    std::string filePath;
    std::map<std::string, std::string> headers;
    std::int64_t* version = nullptr;      // thumbnail and whole file: data.version
    std::string* partChecksum = nullptr;  // part: the part's digest, set before sending
  };
  // One upload to the storage server; the plan is built from the file here.
  int UploadRequest(const UploadRequestForm& form, stFileUploadInfo& plan);
  bool CurrentCloudMetaVersion(const char* operation, const Json::Value& root, const std::string& reply,
                               long long& version);
  void SendTokenExpire();
  // Reads the storage "code" response header into the last server code (0 when absent); true
  // when there was one. A token refusal sends the notice.
  bool ReadStorageCode();
  void ResetStats(TransferStats& stats, std::uint64_t total);
  bool SetDownloadHeaders(const std::string& metaId, int mode);
  // The checked temporary file replaces the final one; false on a digest mismatch or a failed rename.
  bool PromoteIfDigest(const std::string& tempPath, const std::string& finalPath, std::string expected);
  int Progress(TransferStats& stats, double now, bool download);
  std::int64_t NowMs() const;
  std::int64_t NowSeconds() const { return NowMs() / 1000; }

  ICipherLocker* m_crypto = nullptr;
  ILibCurl* m_curl = nullptr;
  std::unique_ptr<SystemTool::ModuleLoader<ILibCurl>> m_curlLoader;
  std::unique_ptr<SystemTool::ModuleLoader<ICipherLocker>> m_cryptoLoader;
  std::int64_t m_stsExpiry = 0;
  std::string m_token;
  std::string m_openId;
  std::string m_stsToken;
  int m_lastServerCode = 0;
  ISyncController* m_controller = nullptr;
  TransferStats m_down;
  TransferStats m_up;
  MsClock m_clock;
  // The whole-file plan is kept from one upload to the next, so its data block is refilled
  // rather than a file's worth of fresh pages being faulted in for every upload.
  stFileUploadInfo m_wholePlan;
  SystemTool::UploadPlanBuffer m_wholePlanOwner{m_wholePlan};
};

}  // namespace AlbumSpace
