#pragma once
// One account command of the window for the linked-account adapter: its name and exdata text.
#include <Poco/Notification.h>

#include <string>
#include <utility>

namespace Caldav {

class CalendarClientMsg : public Poco::Notification {
 public:
  CalendarClientMsg(std::string name, std::string data) : cmd(std::move(name)), exdata(std::move(data)) {}
  const std::string cmd;
  const std::string exdata;
};

// Tells the adapter thread to end once what was queued before it is handled.
class StopNotification : public Poco::Notification {};

}  // namespace Caldav
