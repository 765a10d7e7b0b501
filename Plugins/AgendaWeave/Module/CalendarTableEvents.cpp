/*
 * Reads events from moduleData and builds the statements that store and remove them. Prase fills
 * the record, the caller supplies what it doesn't read, such as _id and title, and InsertStatement
 * or UpdateStatement binds the record to a prepared text. Both go through EventValues for the text
 * and Bound for the values, so these two must agree in number and order. Insert and Update only
 * render those same statements as plain SQL.
 */
#include "Plugins/AgendaWeave/Module/CalendarTableEvents.h"

#include "base/CellParse.h"
#include "base/IO/JsonDocument.h"

namespace Calendar {

namespace {

using SystemTool::IO::JsonDocument;
using Tool::CheckSQLValue;
using Tool::Member;

// These helpers fix how each member is read, so Prase can stay a plain list of keys. Flag turns a
// JSON truth value into the 1 or 0 that the integer columns hold.
std::string Text(JsonDocument& doc, const char* key) { return Member(doc, key).ToString(); }
int32_t Int(JsonDocument& doc, const char* key) { return Member(doc, key).ToInt(); }
int64_t Int64(JsonDocument& doc, const char* key) { return Member(doc, key).ToLongLong(); }
int32_t Flag(JsonDocument& doc, const char* key) { return Member(doc, key).ToBool() ? 1 : 0; }
// Nested values travel as compact JSON text ("" for a missing key or null).
std::string Nested(JsonDocument& doc, const char* key) {
  JsonDocument value = Member(doc, key);
  return value.IsNull() ? std::string() : value.ToJson();
}

}  // namespace

// The check for an empty document comes before the first assignment, so a false result leaves the
// record as it was. _id, title, eventTimezone and synced are not touched in any case.
bool CalendarTableEvents::Prase(JsonDocument& doc) {
  if (doc.IsEmpty()) return false;
  isModified = 0;
  deleted = 0;
  // The display name, account name and colour have no columns of their own in Events. They are
  // kept to find the calendar's row when the statement runs.
  displayName = Text(doc, "displayName");
  accountName = Text(doc, "accountName");
  color = Text(doc, "color");
  location = Text(doc, "location");
  locationDetail = Text(doc, "locationDetail");
  lunarEvent = Flag(doc, "lunarEvent");
  duration = Text(doc, "duration");
  modifyTime = Text(doc, "modifyTime");
  birthFebAddDays = Int(doc, "birthFebAddDays");
  birthLeapMonth = Int(doc, "birthLeapMonth");
  isShowLunar = Int(doc, "isShowLunar");
  timezone = Text(doc, "timezone");
  allDay = Flag(doc, "allDay");
  dtStart = Int64(doc, "dtStart");
  dtEnd = Int64(doc, "dtEnd");
  hasAlarm = Int(doc, "hasAlarm");
  eventStatus = Int(doc, "eventStatus");
  originalInstanceTime = Int64(doc, "originalInstanceTime");
  {
    JsonDocument value = Member(doc, "originalSyncId");
    // The column is text, so a number in the JSON is turned into its decimal form, 42 into "42".
    // It is read as 64 bits so that long ids aren't cut.
    originalSyncId = value.IsString() ? value.ToString() : std::to_string(value.ToLongLong());
  }
  createTime = Text(doc, "createTime");
  originalDtStart = Int64(doc, "originalDtStart");
  originalDtEnd = Int64(doc, "originalDtEnd");
  BirthdayState = Int(doc, "birthdayState");
  BirthdayAlertState = Int(doc, "birthdayAlertState");
  description = Text(doc, "description");
  rule = Text(doc, "rule");
  reminderAlertType = Int(doc, "reminderAlertType");
  // Here the member is read as text and then parsed, unlike the neighbouring integers.
  dirty = SystemTool::CellParse::ToInt32(Text(doc, "dirty"));
  hasExtendedProperties = Int(doc, "hasExtendedProperties");
  extendedProperties = Nested(doc, "extendedProperties");
  accessLevel = Int(doc, "accessLevel");
  reminderList = Nested(doc, "reminderList");
  return true;
}

namespace {

// The text has 38 placeholders for 38 columns, though not one for one. _id takes the first and
// calendar_id the next three, 33 more run from isModified to synced, noteGuid and noteType are
// fixed nulls, and the last is extendedProperties. The inner select gives null when no calendar
// matches, so the event is then stored without one.
std::string EventValues(const char* head) {
  return std::string(head) +
         " values(?, (select _id from Calendar where displayName = ? AND accountName = ? AND color = ?), ?, ?, ?, ?, "
         "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, null, null, ?);";
}

}  // namespace

// The order of these calls is the only link between a value and its placeholder. A line moved,
// added or dropped shifts everything after it into the wrong column, so change it together with
// EventValues and the table's columns. extendedProperties comes last because its column was added
// behind the others.
SystemTool::SqlStatement CalendarTableEvents::Bound(const Tool::StatementForm& form) const {
  SystemTool::SqlStatement statement = form.New();
  using Tool::Bind;
  Bind(statement, _id);
  Bind(statement, displayName);
  Bind(statement, accountName);
  Bind(statement, color);
  Bind(statement, isModified);
  Bind(statement, deleted);
  Bind(statement, title);
  Bind(statement, createTime);
  Bind(statement, modifyTime);
  Bind(statement, dtStart);
  Bind(statement, dtEnd);
  Bind(statement, originalDtStart);
  Bind(statement, originalDtEnd);
  Bind(statement, lunarEvent);
  Bind(statement, BirthdayState);
  Bind(statement, birthLeapMonth);
  Bind(statement, birthFebAddDays);
  Bind(statement, BirthdayAlertState);
  Bind(statement, isShowLunar);
  Bind(statement, timezone);
  Bind(statement, allDay);
  Bind(statement, hasAlarm);
  Bind(statement, description);
  Bind(statement, rule);
  Bind(statement, duration);
  Bind(statement, reminderList);
  Bind(statement, reminderAlertType);
  Bind(statement, eventStatus);
  Bind(statement, originalInstanceTime);
  Bind(statement, originalSyncId);
  Bind(statement, dirty);
  Bind(statement, location);
  Bind(statement, locationDetail);
  Bind(statement, eventTimezone);
  Bind(statement, accessLevel);
  Bind(statement, hasExtendedProperties);
  Bind(statement, synced);
  Bind(statement, extendedProperties);
  return statement;
}

// The form is built on the first call and shared by all records afterwards; only the values are
// bound anew. Setting synced has to come before Bound, which reads it, and the record keeps that
// value.
SystemTool::SqlStatement CalendarTableEvents::InsertStatement() {
  static const Tool::StatementForm form(EventValues("insert into Events"));
  synced = 1;
  return Bound(form);
}

// An event with the same _id is replaced as a whole, so fields unset in this record do not survive
// from the stored row.
SystemTool::SqlStatement CalendarTableEvents::UpdateStatement() {
  static const Tool::StatementForm form(EventValues("INSERT OR REPLACE INTO Events"));
  synced = 2;
  return Bound(form);
}

bool CalendarTableEvents::Insert(std::string& sql) {
  sql = InsertStatement().Render();
  return true;
}

bool CalendarTableEvents::Update(std::string& sql) {
  sql = UpdateStatement().Render();
  return true;
}

// The brackets tie the status test to originalSyncId alone. The row with this _id goes whatever
// its status, while rows that refer to originalSyncId go only when their eventStatus is 2.
bool CalendarTableEvents::Delete(std::string& sql) {
  std::ostringstream out;
  out << "DELETE FROM Events WHERE ";
  CheckSQLValue(out, _id, "_id", true);
  out << " OR (";
  CheckSQLValue(out, originalSyncId, "originalSyncId", true);
  out << " AND eventStatus = 2);";
  sql = out.str();
  return true;
}

// This statement alone gives 37 columns. EventValues supplies 38 values without naming columns, so
// inserts fit only after extendedProperties has been added.
bool CalendarTableEvents::GetCreateTable(std::vector<std::string>& sqls) {
  // extendedProperties, the 38th column, comes with the version-3 step.
  sqls.push_back(
      "CREATE TABLE IF NOT EXISTS Events (_id integer not null primary key AUTOINCREMENT, calendar_id integer, "
      "isModified integer, deleted integer, title text, createTime text, modifyTime text, dtStart integer, "
      "dtEnd integer, originalDtStart integer, originalDtEnd integer, lunarEvent integer, BirthdayState integer, "
      "birthLeapMonth integer, birthFebAddDays integer, BirthdayAlertState integer, isShowLunar integer, "
      "timezone text, allDay integer, hasAlarm integer, description text, rule text, duration text, "
      "reminderList text, reminderAlertType integer, eventStatus integer, originalInstanceTime integer, "
      "originalSyncId text, dirty integer, location text, locationDetail text, eventTimezone text, "
      "accessLevel integer, hasExtendedProperties integer, synced integer, noteGuid text, noteType text);");
  return true;
}

// Event 9 gets the Sync row "9_pc_event", a form CalendarTableProxy::GetDataInfo can take apart
// again. The update triggers fire on isModified and deleted turning up as 1, so writing 0 to
// either leaves the Sync row alone.
bool CalendarTableEvents::GetCreateTrigger(std::vector<std::string>& sqls) {
  sqls.push_back(
      "CREATE TRIGGER IF NOT EXISTS CreateEventTrigger AFTER INSERT ON Events BEGIN "
      "INSERT INTO Sync (_id, cloudVersion, guid, lastUpdate, dataClass, status, localId, localVersion, contentHash, "
      "moduleData, tableList, localStatus) VALUES (null, 0, 0, 0, 0, 0, new._id || '_pc_event', "
      "strftime('%s', 'now'), '', '', '', 1); END;");
  sqls.push_back(
      "CREATE TRIGGER IF NOT EXISTS UpdateEventTrigger AFTER UPDATE OF isModified ON Events FOR EACH ROW "
      "WHEN new.isModified = 1 BEGIN UPDATE Sync SET localStatus = 2 WHERE localId = new._id || '_pc_event'; END;");
  sqls.push_back(
      "CREATE TRIGGER IF NOT EXISTS DeleteEventTrigger AFTER UPDATE OF deleted ON Events FOR EACH ROW "
      "WHEN new.deleted = 1 BEGIN UPDATE Sync SET localStatus = 3 WHERE localId = new._id || '_pc_event'; END;");
  return true;
}

}  // namespace Calendar
