#pragma once
#include <mutex>
#include <string>

#include "base/Sync/ISyncController.h"
#include "base/Sync/SyncUserInfo.h"

namespace SyncServiceReport {

// The plug-in's link to the report-server program: holds the host's controller and the current
// openId that every stored row carries, and sends datagrams to the report server. Until the link
// is started it holds no user and no client, so a send fails with the null-client warning.
class ReportSyncController {
 public:
  static ReportSyncController& instance();
  virtual ~ReportSyncController() = default;

  void Init(ISyncController* controller);
  std::string GetOpenID();
  bool SendMsg(const std::string& msg);

 private:
  ReportSyncController() = default;

  ISyncController* syncController = nullptr;
  std::mutex mutex;
  SyncUserInfo userInfo;
};

}  // namespace SyncServiceReport
