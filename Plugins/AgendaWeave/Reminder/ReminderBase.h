#pragma once
// One kind of reminder for the instance rows of one pass: whether a row is due in the pass's
// minute, and the reminder's id, title, sub-head and module text, worded from config.ini.
#include <cstdint>
#include <string>
#include <vector>

namespace Calendar {

class ReminderBase {
 public:
  using Row = std::vector<std::string>;
  // The 13 columns of a candidate row (ReminderFactroy::SelectEventInWeek).
  enum Column {
    kInstanceId, kEventId, kTitle, kBegin, kDtStart, kDisplayName, kAllDay, kLunar, kReminderList, kNoteType,
    kNoteGuid, kHasAlarm, kTimezone, kColumns
  };

  // minute: the pass's minute in milliseconds since 1970; settingsPath: the config.ini to word from.
  ReminderBase(int64_t minute, std::string settingsPath);
  virtual ~ReminderBase();

  virtual std::string GetId(const Row& row) const;
  virtual std::string GetTitle(const Row& row) const;
  virtual std::string GetSubHead(const Row& row) const;
  virtual std::string GetModule(const Row& row) const;
  virtual bool NeedReminder(const Row& row);

  int64_t MatchedOffset() const { return m_offset; }

 protected:
  // A reminder that fires after the start, up to a minute short of two days.
  bool IsSameDay() const;
  // The value of key in section of config.ini; empty when missing.
  std::string Setting(const std::string& section, const std::string& key) const;
  // The sub-head of a start (ms) that a reminder fires `minutes` before.
  std::string SubHeadFor(int64_t startMs, bool allDay, int64_t minutes) const;
  // Entry k of a ","-separated list: the nearest entry when k lies outside, empty for no entries.
  static std::string Entry(const std::string& list, int64_t k);

  int64_t m_minute;
  int64_t m_offset = 0;
  std::string m_section = "Reminder/Default";
  std::string m_settingsPath;
};

}  // namespace Calendar
