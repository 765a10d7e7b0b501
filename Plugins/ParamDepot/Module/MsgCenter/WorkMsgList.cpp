/*
 * Queues the worker's messages and control notices by priority. Both AddTaskMsg forms look the
 * command up in a table that is fixed at construction, and an unknown name never reaches the
 * queue. Since pause and stop carry the highest numbers, waiting messages are taken before them.
 */
#include "Plugins/ParamDepot/Module/MsgCenter/WorkMsgList.h"

#include "Plugins/ParamDepot/Module/MsgCenter/MsgNotification.h"
#include "base/LogHeader.h"

namespace ServiceConfigNS {

WorkMsgList::WorkMsgList()
    : m_priorityByCmd{{MSG_DEF_HAS_NEW_CONFIG_SERVICECONFIG, kPriorityHasNewConfig},
                      {MSG_DEF_DOWNLOAD_CONFIG_SERVICECONFIG, kPriorityDownloadConfig},
                      {MSG_DEF_SCHEDULED_TASK_TIME_PERIOD_SERVICECONFIG, kPriorityScheduledTask}} {
  ClearMsgs();
}

void WorkMsgList::AddTaskMsg(tagServiceConfigMsg_& msg) {
  auto it = m_priorityByCmd.find(msg.cmd);
  if (it == m_priorityByCmd.end()) {
    msg.taskPriority = kPriorityUnknown;
    OLOG_ERROR("AddMsg abort for cmd:%s, taskPriority:%d", msg.cmd, kPriorityUnknown);
    return;
  }
  msg.taskPriority = it->second;
  OLOG_INFO("AddTaskMsg : taskPriority:%d, cmd:%s, failTimes:%ld", msg.taskPriority, msg.cmd, msg.failTimes);
  // The notification holds its own copy, so the caller may reuse msg; it is reference-counted, and
  // the queue takes over the reference made by new.
  m_queue.enqueueNotification(new PMsgNotification(msg), msg.taskPriority);
}

// The record keeps its defaults, so a download queued by name starts with failTimes 0.
void WorkMsgList::AddTaskMsg(const std::string& cmd) {
  tagServiceConfigMsg_ msg;
  msg.cmd = cmd;
  const int priority = GetMsgPriorityByCmd(cmd);
  if (priority == kPriorityUnknown) {
    OLOG_ERROR("AddMsg abort for cmd:%s, taskPriority:%d", cmd, kPriorityUnknown);
    return;
  }
  msg.taskPriority = priority;
  AddTaskMsg(msg);
}

int WorkMsgList::GetMsgPriorityByCmd(const std::string& cmd) {
  auto it = m_priorityByCmd.find(cmd);
  return it == m_priorityByCmd.end() ? kPriorityUnknown : it->second;
}

bool WorkMsgList::Pause() {
  m_queue.enqueueNotification(new PauseNotification, kPriorityPause);
  return true;
}

// Clearing comes first because queued messages would otherwise all run before the stop. The
// wake-up precedes the stop notice, so a worker already waiting gets the empty result and finds
// the stop at its next wait.
bool WorkMsgList::Stop() {
  ClearMsgs();
  m_queue.wakeUpAll();
  m_queue.enqueueNotification(new StopNotification, kPriorityStop);
  return true;
}

void WorkMsgList::ClearMsgs() {
  m_queue.clear();
  OLOG_INFO("ClearMsgs");
}

Poco::Notification::Ptr WorkMsgList::WaitMsg() {
  // The queue hands over its reference: the pointer takes it without adding one.
  return Poco::Notification::Ptr(m_queue.waitDequeueNotification());
}

}  // namespace ServiceConfigNS
