#pragma once
// Client of the cloud-disk file service: STS tokens, the meta requests that announce, confirm,
// abort and describe a file, and the transfers of its bytes. Each owner holds its own client,
// with its own transfer-module instance, and calls it from one thread at a time; only the stop
// flag (StopCurl, StopDownload) is set from other threads.
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "base/ILibCurl.h"

namespace SyncService {

class AccountHelper;
class File;
class CloudDiskClientModulePrivate;

// Thumbnail advice of a pre-upload answer.
struct CloudDiskFileInfoThumbnail {
  bool shouldCreate = false;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double quality = 0;
};

// The pre-upload answer.
struct CloudDiskFileInfo {
  std::string metaId;
  bool needUpload = false;
  bool needAsPart = false;
  std::string uploadUrl;
  std::string name;
  std::shared_ptr<CloudDiskFileInfoThumbnail> thumbnail;
  std::int32_t status = 0;
  std::int64_t partSize = 0;
  std::int64_t remainSpace = 0;
  std::int64_t totalSpace = 0;
  std::string absolutePath;
  std::int32_t metaType = 0;
};

class CloudDiskClientModule {
 public:
  // Codes the client reports besides the cloud's own and the transfer module's.
  static constexpr std::int32_t kCodeUnusable = -1;       // no module, unusable reply, no token
  static constexpr std::int32_t kCodeTimeout = 28;        // libcurl's operation time-out
  static constexpr std::int32_t kCodeStopped = 42;        // aborted by the stop flag
  static constexpr std::int32_t kCodeLoadFailed = 20001;  // the body could not be loaded
  static constexpr std::int32_t kCodeSpaceFull = 23000;
  static constexpr std::int32_t kCodeNeedConfirm = 25999;
  static constexpr int kMaxAttempts = 3;
  static constexpr std::int32_t kUploadTokenType = 1;
  static constexpr std::int32_t kDownloadTokenType = 2;
  // A cached upload token with this much lifetime left or less is renewed.
  static constexpr std::int64_t kTokenRenewMarginMs = 100;

  explicit CloudDiskClientModule(AccountHelper* accountHelper);
  virtual ~CloudDiskClientModule();
  CloudDiskClientModule(const CloudDiskClientModule&) = delete;
  CloudDiskClientModule& operator=(const CloudDiskClientModule&) = delete;

  bool Init(bool registerStop);
  void StopCurl(NoteControlInfo::Control control);
  ILibCurl* GetCurl();

  bool GetTempToken(std::string& token);
  bool GetStsToken(std::int32_t tokenType, std::string& token, std::int32_t& code);
  bool GetReusableToken(std::string& token);
  bool DeferStsToken(std::string& token, std::int32_t& code);

  bool PreUpload(std::shared_ptr<File> file, CloudDiskFileInfo& info, std::int32_t& code);
  bool ConfirmUpload(const std::string& metaId, const std::string& partIdx, const std::string& checkSum,
                     const std::string& checkSumVersion, std::int32_t mode, std::int64_t& version,
                     bool& resetPart, bool& reset);
  bool ConfirmRangeUpload(std::shared_ptr<File> file, const std::list<std::string>& checkSumList, bool& reset,
                          std::int32_t& code);
  bool AbortUpload(std::shared_ptr<File> file, std::int32_t& code);
  bool GetFileInfo(std::shared_ptr<File> file);

  bool ThumbUpload(std::shared_ptr<File> file, std::int64_t& version, bool& reset, std::int32_t& code);
  bool Upload(std::shared_ptr<File> file, std::int64_t& version, bool& reset, std::int32_t& code);
  bool RangeUpload(std::shared_ptr<File> file, stFileUploadInfo& info, const std::string& partChecksum,
                   std::int64_t partLength, std::int64_t& version, bool& reset, std::int32_t& code);

  bool GetThumb(std::shared_ptr<File> file, std::int32_t& code);
  bool Download(std::shared_ptr<File> file, std::int32_t& code);
  void SetDownloadFunc(CurlProgressFunc func, void* context);
  void StopDownload(bool stop);
  bool IsStopDownload() const;

 private:
  std::unique_ptr<CloudDiskClientModulePrivate> d;
};

}  // namespace SyncService
