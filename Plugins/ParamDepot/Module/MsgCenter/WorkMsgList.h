#pragma once
#include <map>
#include <string>

#include <Poco/Notification.h>
#include <Poco/PriorityNotificationQueue.h>

#include "Plugins/ParamDepot/Module/MsgCenter/MsgDefine.h"

namespace ServiceConfigNS {

// The worker's priority queue of messages, pause and stop notices; safe from any thread. Only
// the worker waits on it.
class WorkMsgList {
 public:
  WorkMsgList();

  // Queues the message at its command's priority, which overwrites the record's taskPriority; a
  // command not in the table is dropped with an error (taskPriority -1).
  void AddTaskMsg(tagServiceConfigMsg_& msg);
  void AddTaskMsg(const std::string& cmd);
  // -1 for a name that is not in the table.
  int GetMsgPriorityByCmd(const std::string& cmd);
  bool Pause();
  // Drops every queued notice, wakes a waiting worker with an empty result, then queues a stop.
  bool Stop();
  void ClearMsgs();
  // The notice with the lowest priority number, the oldest among equals; blocks while the queue
  // is empty; empty when Stop woke the wait.
  Poco::Notification::Ptr WaitMsg();

 protected:
  Poco::PriorityNotificationQueue m_queue;

 private:
  std::map<std::string, int> m_priorityByCmd;
};

}  // namespace ServiceConfigNS
