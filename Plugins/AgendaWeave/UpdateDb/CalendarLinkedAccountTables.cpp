/*
 * Supplies the SQL for four tables whose links are kept by triggers, not by declared foreign keys.
 * Calendars refer to accounts by account_id, events to calendars by the text accountURL, and
 * reminders to events by event_id. The statements use IF NOT EXISTS, so running them over existing
 * tables changes nothing: a new column reaches an old file only after a DROP or an ALTER.
 */
#include "Plugins/AgendaWeave/UpdateDb/CalendarLinkedAccountTables.h"

namespace Calendar {

void CalendarLinkedAccountTables::AppendTables(std::vector<std::string>& sqls) {
  // The same account name can appear once under each source.
  sqls.push_back(
      "CREATE TABLE IF NOT EXISTS caldavAccount (_id INTEGER PRIMARY KEY, source TEXT, account TEXT, "
      "authorization TEXT, refresh_token TEXT, syncURL TEXT, frequency TEXT, lastSyncTime TEXT, "
      "status INTEGER DEFAULT 0, syncToken TEXT DEFAULT '', UNIQUE(account, source));");
  sqls.push_back(
      "CREATE TABLE IF NOT EXISTS caldavCalendar (_id INTEGER PRIMARY KEY, account_id INTEGER, "
      "accountDisplayName TEXT, accountURL TEXT, ctag TEXT, color INTEGER, syncToken TEXT DEFAULT '', "
      "synced INTEGER DEFAULT 0, localId TEXT DEFAULT '', source TEXT DEFAULT '', canEdit INTEGER DEFAULT 0, "
      "visible INTEGER DEFAULT 0, UNIQUE(accountURL));");
  sqls.push_back(
      "CREATE TABLE IF NOT EXISTS caldavEvent (_id INTEGER PRIMARY KEY, accountURL TEXT, eventURL TEXT, etag TEXT, "
      "content TEXT, synced INTEGER DEFAULT 0, localId TEXT DEFAULT '', active INTEGER DEFAULT 1, "
      "reminder_lastupdate INTEGER DEFAULT 0, UNIQUE(eventURL));");
  // No UNIQUE here: the table itself accepts the same alarm twice.
  sqls.push_back(
      "CREATE TABLE IF NOT EXISTS caldavReminder (_id INTEGER PRIMARY KEY, event_id INTEGER, subid TEXT, title TEXT, "
      "description TEXT, isdate INTEGER, dtstart INTEGER, trigger_type INTEGER, trigger_time INTEGER, "
      "duration INTEGER);");
}

// Append these after the tables, since SQLite refuses a trigger on a table that does not exist. In
// the account trigger the events go first, because they are found through the calendar rows; with
// those gone the subquery would match nothing and the events would stay behind.
void CalendarLinkedAccountTables::AppendTriggers(std::vector<std::string>& sqls) {
  // The events' own trigger then removes their reminders.
  sqls.push_back(
      "CREATE TRIGGER IF NOT EXISTS main.delete_caldavAccount BEFORE DELETE ON caldavAccount BEGIN "
      "DELETE FROM caldavEvent WHERE accountURL IN (SELECT accountURL FROM caldavCalendar WHERE account_id = old._id); "
      "DELETE FROM caldavCalendar WHERE account_id = old._id; END;");
  sqls.push_back(
      "CREATE TRIGGER IF NOT EXISTS main.insert_caldavCalendar BEFORE INSERT ON caldavCalendar FOR EACH ROW BEGIN "
      "SELECT RAISE(ABORT, 'account_id not found in caldavAccount table') "
      "WHERE NOT EXISTS (SELECT 1 FROM caldavAccount WHERE _id = new.account_id); END;");
  // ABORT undoes the whole insert statement, so the event row must be stored before its reminders.
  sqls.push_back(
      "CREATE TRIGGER IF NOT EXISTS main.insert_caldavReminder BEFORE INSERT ON caldavReminder FOR EACH ROW BEGIN "
      "SELECT RAISE(ABORT, 'event_id not found in caldavEvent table') "
      "WHERE NOT EXISTS (SELECT 1 FROM caldavEvent WHERE _id = new.event_id); END;");
  sqls.push_back(
      "CREATE TRIGGER IF NOT EXISTS main.delete_caldavEvent BEFORE DELETE ON caldavEvent BEGIN "
      "DELETE FROM caldavReminder WHERE event_id = old._id; END;");
}

}  // namespace Calendar
