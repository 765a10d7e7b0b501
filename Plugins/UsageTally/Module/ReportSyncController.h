#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "base/Sync/ISyncController.h"
#include "base/Sync/SyncUserInfo.h"

namespace Poco {
namespace Net {
class UDPClient;
}  // namespace Net
}  // namespace Poco

namespace SyncServiceReport {

// The plug-in's link to the report-server program: holds the host's controller and the current
// openId that every stored row carries, starts the program and sends it datagrams. Until the link
// is started it holds no client, so a send fails with the null-client warning.
class ReportSyncController {
 public:
  // Where the program lies, from the host executable's folder.
  static constexpr const char* kReportServerProgram = "../tcode/TallyDaemon";
  // The openId of a user who is not signed in; rows stored under it go to the next real user.
  static constexpr const char* kVisitorOpenId = "visitor";

  static ReportSyncController& instance();
  virtual ~ReportSyncController();

  void Init(ISyncController* controller);
  void Start();
  void SaveUserBaseInfoToDB();
  void ProcessMsg(const std::string& msg);
  void SendOpenIDToReportServer();
  std::string GetOpenID();
  bool SendMsg(const std::string& msg);

 private:
  ReportSyncController();

  ISyncController* syncController = nullptr;
  std::mutex mutex;
  SyncUserInfo userInfo;
  std::shared_ptr<Poco::Net::UDPClient> udpClient;
};

}  // namespace SyncServiceReport
