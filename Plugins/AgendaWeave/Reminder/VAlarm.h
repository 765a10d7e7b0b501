#pragma once
// One alarm of a linked-account event to show: what the iCalendar wrappers and the Graph
// reminders hand over for the caldavReminder table.
#include <cstdint>
#include <string>

namespace Calendar {

class VAlarm {
 public:
  // duration 1 marks a trigger at an absolute time, which an all-day event does not shift.
  static constexpr int kAbsoluteTrigger = 1;

  VAlarm(std::string title, std::string description, int isDate, int64_t startTime, int duration,
         int64_t triggerTime);

  // The UTC wall-clock time of t read as the computer's local time: all-day values, stored as
  // midnight UTC, become local midnight.
  static int64_t ConverToLocalTime(int64_t t);

  std::string subId;
  std::string title;
  std::string description;
  int isDate = 0;
  int64_t startTime = 0;
  int duration = 0;
  int64_t triggerTime = 0;
};

}  // namespace Calendar
