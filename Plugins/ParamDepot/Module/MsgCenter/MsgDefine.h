#pragma once
#include <cstdint>
#include <string>

namespace ServiceConfigNS {

// The three message kinds of the worker's queue; each value equals its name.
constexpr char MSG_DEF_HAS_NEW_CONFIG_SERVICECONFIG[] = "MSG_DEF_HAS_NEW_CONFIG_SERVICECONFIG";
constexpr char MSG_DEF_DOWNLOAD_CONFIG_SERVICECONFIG[] = "MSG_DEF_DOWNLOAD_CONFIG_SERVICECONFIG";
constexpr char MSG_DEF_SCHEDULED_TASK_TIME_PERIOD_SERVICECONFIG[] = "MSG_DEF_SCHEDULED_TASK_TIME_PERIOD_SERVICECONFIG";

// Queue priorities: the lower number is taken first, so a reload goes before a download, a
// download before a tick, every message before a pause and a pause before a stop.
constexpr int kPriorityHasNewConfig = 0;
constexpr int kPriorityDownloadConfig = 1;
constexpr int kPriorityScheduledTask = 2;
constexpr int kPriorityPause = 3;
constexpr int kPriorityStop = 4;
// The priority of a command that is not in the table.
constexpr int kPriorityUnknown = -1;

// One worker message, copied by value.
struct tagServiceConfigMsg_ {
  std::int32_t taskPriority = kPriorityUnknown;
  std::string cmd;
  // Has-new-config only: the changed item and the watcher's event kind.
  std::string path;
  std::int32_t fileChangeType = -1;
  // Download only: how many tries of this download failed before.
  std::int64_t failTimes = 0;
};

}  // namespace ServiceConfigNS
