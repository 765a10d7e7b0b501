#pragma once
#include <Poco/Notification.h>

#include "Plugins/ParamDepot/Module/MsgCenter/MsgDefine.h"
#include "base/Thread/WorkNotification.h"

namespace ServiceConfigNS {

// A message in the queue: a copy of the record made when it was added.
class PMsgNotification : public WorkNotification<tagServiceConfigMsg_> {
 public:
  using WorkNotification::WorkNotification;
};

// Holds the worker until Resume.
class PauseNotification : public Poco::Notification {};

// Ends the worker.
using StopNotification = ::StopNotification;

}  // namespace ServiceConfigNS
