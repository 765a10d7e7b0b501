#include "Plugins/UsageTally/Module/ReportSyncController.h"

#include <Poco/Exception.h>

#include "Plugins/UsageTally/Common/ReportGuard.h"
#include "base/LogHeader.h"

namespace SyncServiceReport {

ReportSyncController& ReportSyncController::instance() {
  static ReportSyncController controller;
  return controller;
}

void ReportSyncController::Init(ISyncController* controller) {
  std::lock_guard<std::mutex> lock(mutex);
  syncController = controller;
}

std::string ReportSyncController::GetOpenID() {
  std::lock_guard<std::mutex> lock(mutex);
  return userInfo.openId;
}

bool ReportSyncController::SendMsg(const std::string& msg) {
  return REPORT_GUARD(false, [&]() -> bool {
    // No client exists before the link starts.
    throw Poco::NullPointerException();
  });
}

}  // namespace SyncServiceReport
