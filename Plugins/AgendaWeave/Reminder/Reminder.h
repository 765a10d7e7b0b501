/*
 * Specialises ReminderBase for calendars whose wording, ids or row layout differ from the default.
 * Callers work through the base interface: NeedReminder decides and stores the matching offset,
 * then the text methods are asked for the same row.
 */
#pragma once
// The reminder kinds of the built-in calendars: birthdays, anniversaries and the notes calendar.
#include <string>

#include "Plugins/AgendaWeave/Reminder/ReminderBase.h"

namespace Calendar {

class BirthdayReminder : public ReminderBase {
 public:
  BirthdayReminder(int64_t minute, std::string settingsPath);
  std::string GetTitle(const Row& row) const override;
  std::string GetSubHead(const Row& row) const override;

 private:
  std::string m_ownSection = "Reminder/Birthday";
};

class AnniversaryReminder : public ReminderBase {
 public:
  AnniversaryReminder(int64_t minute, std::string settingsPath);
  std::string GetSubHead(const Row& row) const override;

 private:
  std::string m_ownSection = "Reminder/Olmar Anniversary";
};

class CalendarDb;

// An alarm of a linked-account event (a row of ReminderFactroy::GetTriggeredCaldavReminder).
class CaldavReminder : public ReminderBase {
 public:
  // Positions in an alarm row, so the order has to match the columns of the query that fills it.
  // kAlarmColumns stays last and equals their number, 10.
  enum AlarmColumn { kEventUrl, kSubId, kAlarmTitle, kDescription, kStart, kTriggerType, kTriggerTime, kDuration,
                     kIsDate, kAlarmEventId, kAlarmColumns };

  CaldavReminder(int64_t minute, std::string settingsPath, CalendarDb& db);
  std::string GetId(const Row& row) const override;
  std::string GetTitle(const Row& row) const override;
  std::string GetSubHead(const Row& row) const override;
  std::string GetModule(const Row& row) const override;
  bool NeedReminder(const Row& row) override;

 private:
  // Held by reference and not owned: the database object must outlive this reminder, since
  // GetModule queries it.
  CalendarDb& m_db;
};

class NoteReminder : public ReminderBase {
 public:
  NoteReminder(int64_t minute, std::string settingsPath);
  std::string GetModule(const Row& row) const override;
};

}  // namespace Calendar
