/*
 * Reads and writes the store for one reminder pass and picks the kind object that words each row.
 * UpdateCaldavReminder first turns the stored content of linked-account events into rows of
 * caldavReminder, and GetTriggeredCaldavReminder then reads the ones due in the minute. Ordinary
 * calendar events take another path: SelectEventInWeek fetches a wide window of instances, and the
 * kind from GetReminder decides which are due. Kind objects live as long as the factory, so a
 * factory is meant for one pass.
 */
#include "Plugins/AgendaWeave/Reminder/ReminderFactroy.h"

#include <utility>

#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Reminder/GraphEvent.h"
#include "Plugins/AgendaWeave/Reminder/Reminder.h"
#include "Plugins/AgendaWeave/Reminder/ReminderClock.h"
#include "Plugins/AgendaWeave/Reminder/VCalendar.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

namespace Calendar {

namespace {
namespace factory {

constexpr int64_t kDayMs = 86400000;
constexpr int64_t kDaysAfter = 8;
const char* const kSettingsFile = "config.ini";
constexpr int64_t kRecomputeSeconds = 1728000;  // 20 days
constexpr int64_t kMinuteSeconds = 60;

}  // namespace factory
}  // namespace


ReminderFactroy::ReminderFactroy() : ReminderFactroy(CalendarDb::GetInstance(), OLMAR_EXCUTABLE_PATH + factory::kSettingsFile) {}

ReminderFactroy::ReminderFactroy(CalendarDb& db, std::string settingsPath)
    : m_db(db), m_settingsPath(std::move(settingsPath)) {}

ReminderFactroy::~ReminderFactroy() = default;

bool ReminderFactroy::GetNotifyStatus() { return CalendarController::GetInstance().GetUserInfo().reminderOn; }

void ReminderFactroy::SelectEventInWeek(int64_t minute, std::vector<std::vector<std::string>>& rows) {
  // Integer division cuts the time down to UTC midnight. Minute 1000000000000 gives day
  // 999993600000, so begins from 999907200000 up to, but not including, 1000684800000 are
  // selected.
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

// The names are matched exactly, and an unknown or empty one gets the plain ReminderBase. Each
// call makes a new object, so an offset matched for one row does not carry over to the next.
ReminderBase* ReminderFactroy::GetReminder(const std::string& displayName, int64_t minute) {
  std::unique_ptr<ReminderBase> made;
  if (displayName == "Birthday")
    made = std::make_unique<BirthdayReminder>(minute, m_settingsPath);
  else if (displayName == "Olmar Anniversary")
    made = std::make_unique<AnniversaryReminder>(minute, m_settingsPath);
  else if (displayName == "caldav")
    made = std::make_unique<CaldavReminder>(minute, m_settingsPath, m_db);
  else if (displayName == "Notes")
    made = std::make_unique<NoteReminder>(minute, m_settingsPath);
  else
    made = std::make_unique<ReminderBase>(minute, m_settingsPath);
  // The vector holds pointers, so its growth does not move the objects, and a returned pointer
  // stays valid until the factory goes.
  m_reminders.push_back(std::move(made));
  return m_reminders.back().get();
}

}  // namespace Calendar

namespace Calendar {

bool ReminderFactroy::UpdateCaldavReminder(const ReminderBudget& budget) {
  std::vector<std::vector<std::string>> rows;
  m_db.SearchRecord(
      "SELECT _id, content, reminder_lastupdate, accountURL, synced FROM caldavEvent WHERE active = 1 ORDER BY _id",
      rows);
  // Seconds, the unit of reminder_lastupdate and kRecomputeSeconds.
  const int64_t now = ReminderClock::NowMs() / 1000;
  std::vector<std::string> sqls;
  bool complete = true;
  // The first event expanded in this pass had a whole budget to itself.
  bool first = true;
  for (const auto& row : rows) {
    if (row.size() < 5) continue;
    const std::string& id = row[0];
    // An event with this mark only loses its alarm rows. It costs no expansion, so it is handled
    // before the budget is looked at.
    if (row[4] == "3") {
      sqls.push_back("DELETE FROM caldavReminder WHERE event_id = " + id + ";");
      continue;
    }
    const int64_t last = std::atoll(row[2].c_str());
    // Zero means not computed yet. An age of exactly 1728000 seconds is still fresh; one second
    // more recomputes.
    if (last != 0 && now - last <= factory::kRecomputeSeconds) continue;
    if (budget.Spent()) {
      complete = false;
      break;
    }
    // Remembers whether this is the first event expanded, because running out of time is judged
    // differently for it below.
    const bool wholeBudget = first;
    first = false;
    std::vector<VAlarm> alarms;
    bool active = false;
    bool inTime = true;
    VCalendar calendar(row[1]);
    if (calendar.IsValid()) {
      inTime = calendar.GetRecentAlarm(alarms, budget);
      if (inTime) active = calendar.IsActive();
    } else {
      GraphEvent graph(row[1], m_db);
      if (!graph.IsValid() || !graph.GetRecentAlarm(alarms)) continue;
      active = graph.IsActive();
    }
    if (!inTime) {
      // A later event may have run out only because earlier ones used the time, and a cancelled
      // pass says nothing about the event. Neither is written, so its old time stamp brings it
      // back in the next pass.
      if (!wholeBudget || budget.Cancelled()) {
        complete = false;
        break;
      }
      OLOG_WARN("event[%1%] of [%2%] takes more than a reminder pass: kept without reminders", id, row[3]);
      // Partial results are dropped. With active still false, the update below takes the event out
      // of the active = 1 query; otherwise it would use up the budget again in the next pass and
      // hold back the events after it.
      alarms.clear();
    }
    // Old rows go before the new ones are inserted, so recomputing an event does not double its
    // alarms.
    sqls.push_back("DELETE FROM caldavReminder WHERE event_id = " + id + ";");
    for (const VAlarm& a : alarms)
      sqls.push_back(
          "INSERT INTO caldavReminder (event_id, subid, title, description, isdate, dtstart, trigger_type, trigger_time, "
          "duration) VALUES(" + std::to_string(std::atoll(id.c_str())) + ", " + SystemTool::SqlText::Literal(a.subId) +
          ", " + SystemTool::SqlText::Literal(a.title) + ", " + SystemTool::SqlText::Literal(a.description) + ", " +
          std::to_string(a.isDate) + ", " + std::to_string(a.startTime) + ", " + std::to_string(a.duration <= 0 ? 1 : 0) +
          ", " + std::to_string(a.triggerTime) + ", " + std::to_string(a.duration) + ");");
    // The stamp travels in the same batch as the alarm rows it vouches for.
    sqls.push_back("UPDATE caldavEvent SET active = " + std::string(active ? "1" : "0") +
                   ", reminder_lastupdate = " + std::to_string(now) + " WHERE _id = " + id + ";");
  }
  if (!complete) OLOG_INFO("reminder pass out of time: the rest of the events wait for the next minute");
  if (!sqls.empty() && !m_db.BatchExcute(sqls)) OLOG_ERROR("reminder update error");
  return complete;
}

// The range is half open, first to first + 60 seconds, so an alarm on a minute's boundary belongs
// to one minute only. The columns differ from those of SelectEventInWeek, so ReminderBase::Column
// does not apply to these rows.
void ReminderFactroy::GetTriggeredCaldavReminder(int64_t minute, std::vector<std::vector<std::string>>& rows) {
  // The whole minute: an alarm at 10:15:30 shows at 10:15.
  const int64_t first = minute / 1000;
  if (!m_db.SearchRecord(
          "SELECT (SELECT eventURL FROM caldavEvent WHERE _id = event_id), subid, title, description, dtstart, "
          "trigger_type, trigger_time, duration, isdate, event_id FROM caldavReminder WHERE caldavReminder.trigger_time "
          ">= " + std::to_string(first) + " AND caldavReminder.trigger_time < " +
              std::to_string(first + factory::kMinuteSeconds) + ";",
          rows))
    OLOG_ERROR("select triggered reminder error");
}

}  // namespace Calendar
