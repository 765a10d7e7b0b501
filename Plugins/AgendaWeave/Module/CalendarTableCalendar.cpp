/*
 * Turns calendar rows into SQL text and moves them between JSON and the Calendar table. Prase
 * fills the fields from moduleData, ToJson writes part of them back, and Insert and Update share
 * Values, which lists a complete row by column position. InsertLocal first asks the database
 * through IsExist and then builds a guarded statement. Apart from that one query nothing here runs
 * SQL: each statement goes back to the caller as text. GetCreateTable puts the table's statement
 * ahead of the inserts that fill it.
 */
#include "Plugins/AgendaWeave/Module/CalendarTableCalendar.h"

#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

namespace Calendar {

namespace {

using SystemTool::IO::JsonDocument;
using Tool::CheckSQLValue;
using Tool::Member;

// Prase gives these two values to the calendars it reads. GetCreateTable spells the same numbers,
// 700 and 5, inside its SQL text, so a change here has to be made there too.
constexpr int kLocalAccessLevel = 700;
constexpr int kLocalMaxReminders = 5;

// GetCreateTable turns each of these rows into one guarded insert. The display name comes first
// here, ahead of the account name, unlike the column order in the SQL.
struct DefaultCalendarRow {
  const char* displayName;
  const char* accountName;
  const char* ownerAccount;
  const char* colorIndex;
  int color;
};

// The colour index is a position counted from 1 in the palette of the row's account. Birthday has
// "5", the fifth entry of Palette::kEight, -604328. Notes belongs to dizivodev, which has nine
// colours, so its "8" means -1137948 and not the -1159088 that "8" gives olmar Default.
const DefaultCalendarRow kDefaultCalendarRows[] = {
    {"Local calendar", "Local account", "Local account", "1", -8476161},
    {"olmar work", "olmar Default", "Local account", "8", -1159088},
    {"Birthday", "Birthday", "Birthday", "5", -604328},
    {"Olmar Anniversary", "Olmar Anniversary", "Olmar Anniversary", "7", -415335},
    {"Olmar Days Matter", "Olmar Days Matter", "Olmar Days Matter", "4", -5773462},
    {"Notes", "dizivodev", "dizivodev", "8", -1137948},
};

// A text member as it stands, or the decimal text of its number reading.
std::string TextOrInt(JsonDocument& doc, const char* key) {
  // An empty string stays empty here, whereas TextElseInt would go on to the number reading. A
  // JSON number such as -604328 becomes the text "-604328".
  JsonDocument value = Member(doc, key);
  return value.IsString() ? value.ToString() : std::to_string(value.ToInt());
}

// The text reading, or the number's decimal text when that is empty.
std::string TextElseInt(JsonDocument& doc, const char* key) {
  JsonDocument value = Member(doc, key);
  const std::string text = value.ToString();
  return text.empty() ? std::to_string(value.ToInt()) : text;
}

}  // namespace

// The database is held by reference and not owned, so one handed to the other constructor has to
// outlive this record.
CalendarTableCalendar::CalendarTableCalendar() : m_db(CalendarDb::GetInstance()) {}

CalendarTableCalendar::CalendarTableCalendar(CalendarDb& db) : m_db(db) {}

// Only the fields assigned here change; _id, _sync_id, name and the others keep what they held. A
// caller that wants to replace a stored row therefore sets _id itself.
bool CalendarTableCalendar::Prase(JsonDocument& doc) {
  accountName = Member(doc, "accountName").ToString();
  accountType = Member(doc, "accountType").ToString();
  displayName = Member(doc, "displayName").ToString();
  color = TextOrInt(doc, "color");
  colorIndex = TextElseInt(doc, "colorIndex");
  visible = TextElseInt(doc, "visible");
  // The key is spelled "ownerAccout" in moduleData. ToJson and
  // CalendarTableProxy::GetDafaultCalendarType use the same spelling, so the three must change
  // together or the owner is lost between them.
  ownerAccount = Member(doc, "ownerAccout").ToString();
  cal_sync10 = Member(doc, "cal_sync10").ToString();
  sync_events = 1;
  calendar_access_level = kLocalAccessLevel;
  maxReminders = kLocalMaxReminders;
  isModified = 0;
  return true;
}

// Insert and Update name no columns, so these twenty values must stand in exactly the order of the
// CREATE TABLE statement in GetCreateTable. A new column needs its value at the same place here.
// The last argument is true only for the final value, which takes no comma after it.
std::string CalendarTableCalendar::Values() const {
  std::ostringstream out;
  CheckSQLValue(out, _id, "", false);
  CheckSQLValue(out, _sync_id, "", false);
  CheckSQLValue(out, isModified, "", false);
  CheckSQLValue(out, sync_events, "", false);
  CheckSQLValue(out, deleted, "", false);
  CheckSQLValue(out, accountName, "", false);
  CheckSQLValue(out, accountType, "", false);
  CheckSQLValue(out, name, "", false);
  CheckSQLValue(out, displayName, "", false);
  CheckSQLValue(out, mutators, "", false);
  CheckSQLValue(out, calendar_access_level, "", false);
  CheckSQLValue(out, calendar_location, "", false);
  CheckSQLValue(out, calendar_timezone, "", false);
  CheckSQLValue(out, ownerAccount, "", false);
  CheckSQLValue(out, isPrimary, "", false);
  CheckSQLValue(out, maxReminders, "", false);
  CheckSQLValue(out, visible, "", false);
  CheckSQLValue(out, colorIndex, "", false);
  CheckSQLValue(out, color, "", false);
  CheckSQLValue(out, cal_sync10, "", true);
  return out.str();
}

bool CalendarTableCalendar::Insert(std::string& sql) {
  sql = "insert into Calendar values(" + Values() + ");";
  return true;
}

// REPLACE removes the stored row with the same _id and writes a new one. Fields left unset in this
// record are therefore not kept from the old row, so fill the whole record first.
bool CalendarTableCalendar::Update(std::string& sql) {
  sql = "INSERT OR REPLACE INTO Calendar VALUES(" + Values() + ");";
  return true;
}

bool CalendarTableCalendar::Delete(std::string& sql) {
  std::ostringstream out;
  out << "DELETE FROM Calendar where _id = ";
  CheckSQLValue(out, _id, "", true);
  sql = out.str();
  return true;
}

// All four fields must be set for the query to run; with one unset the answer is false without
// asking. A failed query also answers false, so false doesn't prove that the calendar is absent.
bool CalendarTableCalendar::IsExist() {
  if (!accountName || !accountType || !displayName || !ownerAccount) return false;
  const std::string query = "select _id from Calendar where accountName = " + Tool::TextLiteral(*accountName) +
                            " and accountType = " + Tool::TextLiteral(*accountType) +
                            " and displayName = " + Tool::TextLiteral(*displayName) +
                            " and ownerAccount = " + Tool::TextLiteral(*ownerAccount) + ";";
  std::vector<std::vector<std::string>> rows;
  if (!m_db.SearchRecord(query, rows)) {
    OLOG_ERROR("%s", query);
    return false;
  }
  return !rows.empty();
}

// IsExist compares four fields, while the statement's own condition compares the display name
// alone and is tested when the statement runs. A calendar of the same name under another account
// thus passes the first check but still adds no row.
bool CalendarTableCalendar::InsertLocal(std::string& sql) {
  if (IsExist()) return false;
  std::ostringstream out;
  // The columns are named here, unlike in Insert, so those not listed, such as _sync_id or
  // isModified, are left to the table's default, null. The select has no table behind it: it gives
  // one row when the condition holds and none otherwise.
  out << "insert into Calendar (_id, sync_events, accountName, accountType, displayName, calendar_access_level, "
         "ownerAccount, maxReminders, visible, colorIndex, color, cal_sync10) select ";
  CheckSQLValue(out, _id, "", false);
  CheckSQLValue(out, sync_events, "", false);
  CheckSQLValue(out, accountName, "", false);
  CheckSQLValue(out, accountType, "", false);
  CheckSQLValue(out, displayName, "", false);
  CheckSQLValue(out, calendar_access_level, "", false);
  CheckSQLValue(out, ownerAccount, "", false);
  CheckSQLValue(out, maxReminders, "", false);
  CheckSQLValue(out, visible, "", false);
  CheckSQLValue(out, colorIndex, "", false);
  CheckSQLValue(out, color, "", false);
  CheckSQLValue(out, cal_sync10, "", true);
  out << " where not exists (select * from Calendar where  displayName =" << Tool::TextLiteral(displayName.value_or(""))
      << ");";
  sql = out.str();
  return true;
}

std::string CalendarTableCalendar::ToJson() {
  JsonDocument doc;
  doc.SetKeyValue("accountName", accountName.value_or(""));
  doc.SetKeyValue("accountType", accountType.value_or(""));
  doc.SetKeyValue("displayName", displayName.value_or(""));
  doc.SetKeyValue("color", color.value_or(""));
  doc.SetKeyValue("visible", visible.value_or(""));
  doc.SetKeyValue("ownerAccout", ownerAccount.value_or(""));
  return doc.ToJson();
}

bool CalendarTableCalendar::GetCreateTable(std::vector<std::string>& sqls) {
  using SystemTool::SqlText::Literal;
  sqls.push_back(
      "CREATE TABLE IF NOT EXISTS Calendar (_id integer not null primary key AUTOINCREMENT, _sync_id text, "
      "isModified integer, sync_events integer, deleted text, accountName text, accountType text, name text, "
      "displayName text, mutators text, calendar_access_level integer, calendar_location, calendar_timezone text, "
      "ownerAccount text, isPrimary integer, maxReminders integer, visible integer, colorIndex text, color integer, "
      "cal_sync10 text);");
  // Each insert looks for its display name among the LOCAL calendars first, so running the list
  // again adds no second copy. A default calendar that was renamed no longer matches and would be
  // inserted anew.
  for (const DefaultCalendarRow& c : kDefaultCalendarRows) {
    sqls.push_back(
        "INSERT INTO Calendar (sync_events, accountName, accountType, displayName, calendar_access_level, "
        "ownerAccount, maxReminders, visible, colorIndex, color, cal_sync10) Select 1, " +
        Literal(c.accountName) + ", 'LOCAL', " + Literal(c.displayName) + ", 700, " + Literal(c.ownerAccount) +
        ", 5, 1, " + Literal(c.colorIndex) + ", " + std::to_string(c.color) +
        ", 0 WHERE NOT EXISTS (select _id from Calendar where displayName = " + Literal(c.displayName) +
        " and accountType = 'LOCAL');");
  }
  return true;
}

// The Sync row is tied to the calendar by its localId: calendar 7 gets "7_pc_calendar". The
// statuses 1, 2 and 3 mark an insert, a change and a deletion, the numbers
// CalendarTableProxy::UpdateSyncStatus works with. Deletion is noticed through the deleted column,
// not through a DELETE.
bool CalendarTableCalendar::GetCreateTrigger(std::vector<std::string>& sqls) {
  sqls.push_back(
      "CREATE TRIGGER IF NOT EXISTS CreateCalendarTrigger AFTER INSERT ON Calendar BEGIN "
      "INSERT INTO Sync (_id, cloudVersion, guid, lastUpdate, dataClass, status, localId, localVersion, contentHash, "
      "moduleData, tableList, localStatus) VALUES (null, 0, 0, 0, 0, 0, new._id || '_pc_calendar', "
      "strftime('%s', 'now'), '', '', '', 1); END;");
  sqls.push_back(
      "CREATE TRIGGER IF NOT EXISTS UpdateCalendarTrigger AFTER UPDATE OF sync_events ON Calendar FOR EACH ROW "
      "WHEN new.sync_events = 1 BEGIN UPDATE Sync SET localStatus = 2 WHERE localId = new._id || '_pc_calendar'; "
      "END;");
  sqls.push_back(
      "CREATE TRIGGER IF NOT EXISTS DeleteCalendarTrigger AFTER UPDATE OF deleted ON Calendar FOR EACH ROW "
      "WHEN new.deleted = 1 BEGIN UPDATE Sync SET localStatus = 3 WHERE localId = new._id || '_pc_calendar'; END;");
  return true;
}

}  // namespace Calendar
