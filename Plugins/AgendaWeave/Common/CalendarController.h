#pragma once
// The calendar's one way to the host: window messages, the user record, the cloud address,
// polling periods and usage events, over the host's controller.
#include <cstdint>
#include <string>

#include "base/Sync/ISyncController.h"
#include "base/Sync/SyncUserInfo.h"

// The calendar's usage-event ids.
namespace CalendarBuriedPoint {
static const std::string UPLOAD = "W688|3|6|12";
static const std::string DOWNLOAD = "W688|3|7|12";
static const std::string COUNT = "W688|10086";
static const std::string REMINDER = "W688|10212";
static const std::string SYNC_ERROR = "W688|10259";
}  // namespace CalendarBuriedPoint

// One message for the suite's window.
struct MsgPackage {
  std::string cmd;
  int32_t taskId = 0;
  std::string recordIdTable = "[]";  // JSON text; sent as null when it does not parse
  std::string exdata;
  std::string resMsg;
  int32_t resCode = 0;
  int32_t moduleId = SYNC_MODULE_CALENDAR;

  std::string ToJson() const;
};

namespace Calendar {

// The usage-event texts as the calendar hands them to the host.
std::string CountUsageEvent(const std::string& eventId, int count, int64_t createTimeMs);
std::string GeneralUsageEvent(const std::string& eventId, const std::string& valueText, int pType,
                              bool isDayReport, int64_t createTimeMs);

}  // namespace Calendar

class CalendarController {
 public:
  static CalendarController& GetInstance();
  ~CalendarController() {}

  // The host's controller; null is allowed (every operation then fails or gives defaults).
  void Config(ISyncController* controller);

  bool SendMsg(const MsgPackage& package, bool flag);
  bool SendMsg(const std::string& cmd, const std::string& resMsg, const int& resCode);
  bool Report(const std::string& eventId, int count);
  bool Report(const std::string& eventId, const std::string& value, int pType, bool isDayReport);
  SyncUserInfo GetUserInfo();
  void GetHost(std::string& host);
  int GetRealLoopTime(int choice);

 private:
  CalendarController() = default;
  ISyncController* Controller();

  ISyncController* m_controller = nullptr;
};
