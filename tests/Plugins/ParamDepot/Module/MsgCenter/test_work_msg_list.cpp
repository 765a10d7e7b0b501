/*
 * Checks the queue between message senders and the worker: which notice comes out next, what is
 * logged, and how a waiting worker is woken. Adding a message looks up its priority from the
 * command, and the lowest number is taken first, with pause and then stop behind the messages. The
 * order cases fill and drain the queue on one thread, so the result depends on the queue alone;
 * the waiting cases use a second thread. The last test runs a tick through its processor and reads
 * the outcome from the queue singleton.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Module/MsgCenter/MsgNotification.h"
#include "Plugins/ParamDepot/Module/MsgCenter/ScheduledTaskTimerMsgProc.h"
#include "Plugins/ParamDepot/Module/MsgCenter/WorkMsgList.h"
#include "tests/Plugins/ParamDepot/support/CfgLog.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace ServiceConfigNS;  // NOLINT: the message kinds and notices of this file's subject

// The queue with what its owner cannot see: whether the worker waits, and how much is queued.
class ProbeList : public WorkMsgList {
 public:
  bool Waiting() const { return m_queue.hasIdleThreads(); }
  int Size() const { return m_queue.size(); }
};

const std::string kReload = MSG_DEF_HAS_NEW_CONFIG_SERVICECONFIG;
const std::string kDownload = MSG_DEF_DOWNLOAD_CONFIG_SERVICECONFIG;
const std::string kTick = MSG_DEF_SCHEDULED_TASK_TIME_PERIOD_SERVICECONFIG;

// The next notice as text: "cmd priority failTimes", "pause", "stop", or "" for an empty wake-up.
std::string Take(WorkMsgList& list) {
  // Blocks until there is a notice or a wake-up. A test that expects more notices than were queued
  // therefore hangs here instead of failing.
  Poco::Notification::Ptr notice = list.WaitMsg();
  if (notice.isNull()) return "";
  if (auto* msg = dynamic_cast<PMsgNotification*>(notice.get()))
    return msg->value().cmd + " " + std::to_string(msg->value().taskPriority) + " " +
           std::to_string(msg->value().failTimes);
  if (dynamic_cast<PauseNotification*>(notice.get())) return "pause";
  if (dynamic_cast<StopNotification*>(notice.get())) return "stop";
  return "other";
}

// Leaves the priority unset, since AddTaskMsg fills it in from the command.
tagServiceConfigMsg_ Download(long failTimes) {
  tagServiceConfigMsg_ msg;
  msg.cmd = kDownload;
  msg.failTimes = failTimes;
  return msg;
}

// The steps all run before the first notice is taken, so arrival order matters only where the
// queue itself lets it.
struct QueueCase {
  const char* name;
  std::function<void(WorkMsgList&)> steps;
  std::vector<std::string> taken;
};

TEST(WorkMsgListTest, OrderOfNotices) {
  const std::vector<QueueCase> cases{
      {"a reload before a download before a tick",
       [](WorkMsgList& l) {
         l.AddTaskMsg(kTick);
         l.AddTaskMsg(kDownload);
         l.AddTaskMsg(kReload);
       },
       {kReload + " 0 0", kDownload + " 1 0", kTick + " 2 0"}},
      {"equal priorities in arrival order",
       [](WorkMsgList& l) {
         // Neither rising nor falling, so an order by failure count would show.
         for (long failTimes : {2, 1, 3}) {
           tagServiceConfigMsg_ msg = Download(failTimes);
           l.AddTaskMsg(msg);
         }
       },
       {kDownload + " 1 2", kDownload + " 1 1", kDownload + " 1 3"}},
      {"the sender's priority is overwritten",
       [](WorkMsgList& l) {
         l.AddTaskMsg(kDownload);
         tagServiceConfigMsg_ msg;
         msg.cmd = kReload;
         msg.taskPriority = 7;
         msg.path = "/p/service_config.dat";
         msg.fileChangeType = 2;
         l.AddTaskMsg(msg);
         // AddTaskMsg writes the priority into the caller's own message, here 0 in place of 7.
         EXPECT_EQ(msg.taskPriority, 0);
       },
       {kReload + " 0 0", kDownload + " 1 0"}},
      {"an unknown name queues nothing",
       [](WorkMsgList& l) {
         l.AddTaskMsg("MSG_DEF_OTHER");
         tagServiceConfigMsg_ msg;
         msg.cmd = "";
         msg.taskPriority = 1;
         l.AddTaskMsg(msg);
         // An unknown command is marked -1 in the message and is not queued.
         EXPECT_EQ(msg.taskPriority, -1);
         // Gives Take something to return; had either message been queued, it would come out
         // before the pause.
         l.Pause();
       },
       {"pause"}},
      {"a pause waits behind messages added after it",
       [](WorkMsgList& l) {
         l.Pause();
         l.AddTaskMsg(kDownload);
         l.AddTaskMsg(kTick);
       },
       {kDownload + " 1 0", kTick + " 2 0", "pause"}},
      {"a pause before a stop",
       [](WorkMsgList& l) {
         // Stop comes first because it clears what is waiting: a pause queued before it would be
         // lost, and the order of the two could not be seen.
         l.Stop();
         l.Pause();
       },
       {"pause", "stop"}},
      {"Stop drops every waiting notice",
       [](WorkMsgList& l) {
         l.Pause();
         l.AddTaskMsg(kTick);
         l.AddTaskMsg(kReload);
         l.Stop();
       },
       {"stop"}},
      {"a message added after Stop is taken before the stop notice",
       [](WorkMsgList& l) {
         l.AddTaskMsg(kTick);
         l.Stop();
         // Stop empties the queue once but does not close it, so a later message is accepted and,
         // having the higher priority, overtakes the stop notice.
         l.AddTaskMsg(kDownload);
       },
       {kDownload + " 1 0", "stop"}},
  };
  for (const QueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeList list;
    c.steps(list);
    for (const std::string& expected : c.taken) EXPECT_EQ(Take(list), expected);
    // Shows that nothing was queued beyond the expected notices.
    EXPECT_EQ(list.Size(), 0);
  }
}

TEST(WorkMsgListTest, PrioritiesAndRecords) {
  // Opened before the list is built, because building it already writes the first of the two
  // "ClearMsgs" records expected below.
  cfgtest::LogWindow log;
  WorkMsgList list;
  EXPECT_EQ(list.GetMsgPriorityByCmd(kReload), 0);
  EXPECT_EQ(list.GetMsgPriorityByCmd(kDownload), 1);
  EXPECT_EQ(list.GetMsgPriorityByCmd(kTick), 2);
  EXPECT_EQ(list.GetMsgPriorityByCmd("MSG_DEF_OTHER"), -1);
  EXPECT_EQ(list.GetMsgPriorityByCmd(""), -1);

  tagServiceConfigMsg_ retry = Download(3);
  list.AddTaskMsg(retry);
  list.AddTaskMsg("MSG_DEF_OTHER");
  list.ClearMsgs();
  // Compares the full list of info records, so it also shows that the rejected command leaves none
  // there, only the error.
  EXPECT_EQ(log.At(cfgtest::kInfo),
            (std::vector<std::string>{"ClearMsgs", "AddTaskMsg : taskPriority:1, cmd:" + kDownload + ", failTimes:3",
                                      "ClearMsgs"}));
  EXPECT_EQ(log.Problems(), std::vector<std::string>{"E AddMsg abort for cmd:MSG_DEF_OTHER, taskPriority:-1"});
}

// Stop wakes a waiting worker with an empty result; it waits again and takes the stop notice.
TEST(WorkMsgListTest, StopWakesAnEmptyWait) {
  ProbeList list;
  std::vector<std::string> taken;
  std::thread worker([&] {
    for (;;) {
      taken.push_back(Take(list));
      if (taken.back() == "stop") return;
    }
  });
  // Stop must find the worker already waiting. If it came earlier, the worker would take the stop
  // notice at once and the empty result would be missing.
  ASSERT_TRUE(WaitUntil([&] { return list.Waiting(); }));
  EXPECT_TRUE(list.Stop());
  worker.join();
  EXPECT_EQ(taken, (std::vector<std::string>{"", "stop"}));
}

// A message added while the worker waits goes straight to it.
TEST(WorkMsgListTest, WaitingWorkerGetsTheNextMessage) {
  ProbeList list;
  std::string taken;
  std::thread worker([&] { taken = Take(list); });
  // Without this the message could be queued before the worker waits, and the hand-over to a
  // waiting thread would go untested.
  ASSERT_TRUE(WaitUntil([&] { return list.Waiting(); }));
  list.AddTaskMsg(kReload);
  worker.join();
  EXPECT_EQ(taken, kReload + " 0 0");
}

// One tick turns into exactly one download message on the queue singleton.
TEST(ScheduledTaskTimerMsgProcTest, OneTickQueuesOneDownload) {
  WorkMsgList& queue = Singleton<WorkMsgList>::GetInstance();
  // Other tests in the process may have used the same singleton, so leftovers are dropped first.
  queue.ClearMsgs();
  cfgtest::LogWindow log;
  tagServiceConfigMsg_ tick;
  tick.cmd = kTick;
  // Set by hand because the tick goes straight to its processor and never passes AddTaskMsg.
  tick.taskPriority = 2;
  ScheduledTaskTimerMsgProc proc;
  proc.MsgProc(tick);
  // Serves as an end mark: a pause sorts behind messages, so taking it second proves that exactly
  // one download was queued.
  queue.Pause();
  EXPECT_EQ(Take(queue), kDownload + " 1 0");
  EXPECT_EQ(Take(queue), "pause");
  EXPECT_TRUE(log.Has(cfgtest::kInfo, "TaskMsgProc GetMsg cmd:" + kTick));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
