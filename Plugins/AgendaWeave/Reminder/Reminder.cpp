/*
 * Adapts the base reminder's texts and ids to the individual calendar kinds. Birthday and
 * anniversary reminders change the wording when IsSameDay holds, which depends on the offset that
 * NeedReminder stored, so NeedReminder has to run first. Linked-account alarms arrive in a
 * different column layout with times in seconds, so that class replaces each method that reads a
 * row.
 */
#include "Plugins/AgendaWeave/Reminder/Reminder.h"

#include <cstdlib>
#include <utility>

#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "base/Clock/DateTime.h"
#include "base/CommonTool.h"
#include "base/SqlText.h"

namespace Calendar {

namespace {

const std::string& AlarmCell(const ReminderBase::Row& row, std::size_t column) {
  static const std::string empty;
  return column < row.size() ? row[column] : empty;
}

int LocalYear(const std::string& ms) {
  return static_cast<int>(
      SystemTool::Clock::DateTime::FromMsTime_t(std::atoll(ms.c_str()), SystemTool::Clock::DateRegion::Local).year);
}

}  // namespace

BirthdayReminder::BirthdayReminder(int64_t minute, std::string settingsPath)
    : ReminderBase(minute, std::move(settingsPath)) {}

std::string BirthdayReminder::GetTitle(const Row& row) const {
  // The list is split at its commas before the event title is inserted, so a comma in the title
  // cannot disturb the choice of entry.
  const std::string entry = Entry(Setting(m_ownSection, "title"), IsSameDay() ? 0 : 1);
  return SystemTool::CommonTool::Replace(entry, "{title}", ReminderBase::GetTitle(row));
}

std::string BirthdayReminder::GetSubHead(const Row& row) const {
  if (!IsSameDay()) return ReminderBase::GetSubHead(row);
  return SystemTool::CommonTool::Replace(Setting(m_ownSection, "subheadToday"), "{title}", ReminderBase::GetTitle(row));
}

AnniversaryReminder::AnniversaryReminder(int64_t minute, std::string settingsPath)
    : ReminderBase(minute, std::move(settingsPath)) {}

std::string AnniversaryReminder::GetSubHead(const Row& row) const {
  if (!IsSameDay()) return ReminderBase::GetSubHead(row);
  const std::string withDay =
      SystemTool::CommonTool::Replace(Setting(m_ownSection, "subheadToday"), "{day}", ReminderBase::GetSubHead(row));
  // Compares calendar years in local time: a series that began in 2015 and an instance in 2025
  // give 10.
  const int years = LocalYear(row.size() > kBegin ? row[kBegin] : "") - LocalYear(row.size() > kDtStart ? row[kDtStart] : "");
  return SystemTool::CommonTool::Replace(withDay, "{year}", std::to_string(years));
}

CaldavReminder::CaldavReminder(int64_t minute, std::string settingsPath, CalendarDb& db)
    : ReminderBase(minute, std::move(settingsPath)), m_db(db) {}

// The rows are alarms that have already triggered. No offset is stored here, so the methods below
// take their timing from the row instead of m_offset.
bool CaldavReminder::NeedReminder(const Row&) { return true; }

std::string CaldavReminder::GetId(const Row& row) const {
  return "olmar_app_calendar_" + AlarmCell(row, kAlarmEventId) + "_" + AlarmCell(row, kIsDate);
}

std::string CaldavReminder::GetTitle(const Row& row) const {
  // The base class looks for the title at kTitle of its own layout, so the alarm's title is copied
  // into an otherwise empty row of that shape.
  Row asInstance(kColumns);
  asInstance[kTitle] = AlarmCell(row, kAlarmTitle);
  return ReminderBase::GetTitle(asInstance);
}

std::string CaldavReminder::GetSubHead(const Row& row) const {
  const int64_t start = std::atoll(AlarmCell(row, kStart).c_str());
  // A duration of "1" marks an absolute trigger time: a trigger 1800 seconds before the start
  // gives 30 minutes. Otherwise the duration is in seconds, negative before the start, so -900 /
  // -60 gives 15.
  const int64_t minutes = AlarmCell(row, kDuration) == "1"
                              ? (start - std::atoll(AlarmCell(row, kTriggerTime).c_str())) / 60
                              : std::atoll(AlarmCell(row, kDuration).c_str()) / -60;
  return SubHeadFor(start * 1000, AlarmCell(row, kIsDate) == "1", minutes);
}

std::string CaldavReminder::GetModule(const Row& row) const {
  // Appending three zeros turns the seconds into milliseconds, the unit the base class uses in its
  // module text.
  const std::string start = AlarmCell(row, kStart) + "000";
  std::string source = "caldav";
  std::vector<std::vector<std::string>> rows;
  m_db.SearchRecord(
      "SELECT source FROM caldavCalendar INNER JOIN caldavEvent ON caldavCalendar.accountURL = caldavEvent.accountURL "
      "WHERE caldavEvent.eventURL = " + SystemTool::SqlText::Literal(AlarmCell(row, kEventUrl)) + ";",
      rows);
  // "caldav" stays in place when the query finds no calendar for the event.
  if (!rows.empty() && !rows[0].empty()) source = rows[0][0];
  // Exchange events are identified by their event URL, the other sources by the local event id
  // behind a "localId" marker.
  if (source == "exchange")
    return "1 " + source + "_split_" + AlarmCell(row, kEventUrl) + "_split_" + AlarmCell(row, kSubId) + " " + start;
  return "1 " + source + "_split_localId_" + AlarmCell(row, kAlarmEventId) + "_split_" + AlarmCell(row, kSubId) + " " +
         start;
}

NoteReminder::NoteReminder(int64_t minute, std::string settingsPath) : ReminderBase(minute, std::move(settingsPath)) {}

std::string NoteReminder::GetModule(const Row& row) const {
  const std::string type = row.size() > kNoteType ? row[kNoteType] : "";
  // The second number is 1 for type "note" and 2 for anything else, including a missing type.
  return std::string("2 ") + (type == "note" ? "1 " : "2 ") + (row.size() > kNoteGuid ? row[kNoteGuid] : "");
}

}  // namespace Calendar
