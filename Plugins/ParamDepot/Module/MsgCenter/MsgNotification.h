#pragma once
#include <Poco/Notification.h>

#include "Plugins/ParamDepot/Module/MsgCenter/MsgDefine.h"

namespace ServiceConfigNS {

// A message in the queue: a copy of the record made when it was added.
class PMsgNotification : public Poco::Notification {
 public:
  explicit PMsgNotification(const tagServiceConfigMsg_& msg) : m_msg(msg) {}
  const tagServiceConfigMsg_& Msg() const { return m_msg; }

 private:
  tagServiceConfigMsg_ m_msg;
};

// Holds the worker until Resume.
class PauseNotification : public Poco::Notification {};

// Ends the worker.
class StopNotification : public Poco::Notification {};

}  // namespace ServiceConfigNS
