#include "Plugins/AgendaWeave/Reminder/ReminderFactroy.h"

#include <utility>

#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Reminder/Reminder.h"
#include "base/LogHeader.h"

namespace Calendar {

namespace {
namespace factory {

constexpr int64_t kDayMs = 86400000;
constexpr int64_t kDaysAfter = 8;
const char* const kSettingsFile = "config.ini";

}  // namespace factory
}  // namespace


ReminderFactroy::ReminderFactroy() : ReminderFactroy(CalendarDb::GetInstance(), OLMAR_EXCUTABLE_PATH + factory::kSettingsFile) {}

ReminderFactroy::ReminderFactroy(CalendarDb& db, std::string settingsPath)
    : m_db(db), m_settingsPath(std::move(settingsPath)) {}

ReminderFactroy::~ReminderFactroy() = default;

void ReminderFactroy::SelectEventInWeek(int64_t minute, std::vector<std::vector<std::string>>& rows) {
  const int64_t day = minute / factory::kDayMs * factory::kDayMs;
  const std::string lower = std::to_string(day - factory::kDayMs);
  const std::string upper = std::to_string(day + factory::kDaysAfter * factory::kDayMs);
  const std::string query =
      "SELECT Instances._id as id, Instances.event_id, Events.title, Instances.\"begin\", Events.dtStart, (SELECT "
      "displayName FROM Calendar WHERE _id = calendar_id) as displayName, Events.allDay, Events.lunarEvent, "
      "Events.reminderList, Events.noteType, Events.noteGuid, Events.hasAlarm, Events.timezone FROM Instances JOIN "
      "Events ON Instances.\"begin\" >= " + lower + " AND \"begin\" < " + upper + " AND Instances.event_id = Events._id";
  if (!m_db.SearchRecord(query, rows)) OLOG_ERROR("%s", query);
}

ReminderBase* ReminderFactroy::GetReminder(const std::string& displayName, int64_t minute) {
  std::unique_ptr<ReminderBase> made;
  if (displayName == "Birthday")
    made = std::make_unique<BirthdayReminder>(minute, m_settingsPath);
  else if (displayName == "Olmar Anniversary")
    made = std::make_unique<AnniversaryReminder>(minute, m_settingsPath);
  else if (displayName == "Notes")
    made = std::make_unique<NoteReminder>(minute, m_settingsPath);
  else
    made = std::make_unique<ReminderBase>(minute, m_settingsPath);
  m_reminders.push_back(std::move(made));
  return m_reminders.back().get();
}

}  // namespace Calendar
