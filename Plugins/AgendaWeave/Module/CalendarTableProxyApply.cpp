// Applying a merged record to the local tables: the statements go into the caller's batch, which
// runs as one transaction.
#include "Plugins/AgendaWeave/Module/CalendarTableProxy.h"

#include "Plugins/AgendaWeave/Module/CalendarEventScan.h"
#include "Plugins/AgendaWeave/Module/CalendarTableCalendar.h"
#include "Plugins/AgendaWeave/Module/CalendarTableColors.h"
#include "Plugins/AgendaWeave/Module/CalendarTableEvents.h"
#include "Plugins/AgendaWeave/Module/CalendarTableExtendedProperties.h"
#include "base/CellParse.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"

namespace Calendar {

namespace {

using SystemTool::IO::JsonDocument;
using Tool::Member;

// The record's moduleData as a document; false (logged) when it is missing or not JSON.
bool ModuleDocument(const Tool::OptText& moduleData, JsonDocument& doc) {
  // An absent moduleData leaves error empty, so both conditions are tested before the document
  // counts as read. On false, doc may already have been overwritten and must not be used.
  std::string error;
  if (moduleData) doc = JsonDocument::FromJson(*moduleData, error);
  if (!moduleData || !error.empty()) {
    OLOG_AT_IN("ModuleDocument", 4, OLMAR_EMPTY_STRING, false, "module data formate error");
    return false;
  }
  return true;
}

// A reply value as a decimal integer: a whole number, or the integer its text starts with.
Tool::OptInt64 ReplyInteger(JsonDocument& reply, const char* key) {
  // The plain number is tried first and a boolean is kept out of that branch, so true is not taken
  // for 1 there. Everything else goes through its text: "42" and "42_x" both give 42, and a text
  // with no leading integer gives no value, which the caller has to check.
  JsonDocument value = Member(reply, key);
  if (value.IsLongLong() && !value.IsBool()) return static_cast<int64_t>(value.ToLongLong());
  return Tool::LeadingInteger(value.ToString());
}

// An event's moduleData the jsoncpp way, as CalendarEventScan reads it.
void ReadEventDocument(JsonDocument& doc, CalendarTableEvents& event, CalendarEventScan::Extras& extras) {
  // The fallback for when CalendarEventScan::Read returns false; it fills the same two structures,
  // so Insert and Update carry on alike after either reader. hasPropertyList separates a missing
  // list from an empty one: Update leaves stored properties alone when the list is missing and
  // deletes them when it is an empty array.
  event.Prase(doc);
  extras.title = Member(doc, "title").ToString();
  JsonDocument properties = Member(doc, "extendPropertyList");
  extras.hasPropertyList = properties.IsArray();
  if (!extras.hasPropertyList) return;
  for (unsigned int i = 0; i < properties.Size(); ++i) {
    JsonDocument element = properties[i];
    extras.properties.emplace_back(Member(element, "name").ToString(), Member(element, "value").ToString());
  }
}

}  // namespace

bool CalendarTableProxy::GenSqlString(std::vector<std::string>& sqls) {
  std::vector<SystemTool::SqlStatement> statements;
  const bool ok = GenSqlString(statements);
  Tool::AppendRendered(statements, sqls);
  return ok;
}

bool CalendarTableProxy::Insert(std::vector<std::string>& sqls) {
  std::vector<SystemTool::SqlStatement> statements;
  const bool ok = Insert(statements);
  Tool::AppendRendered(statements, sqls);
  return ok;
}

bool CalendarTableProxy::Update(std::vector<std::string>& sqls) {
  std::vector<SystemTool::SqlStatement> statements;
  const bool ok = Update(statements);
  Tool::AppendRendered(statements, sqls);
  return ok;
}

// The statements are rendered whatever the result is, because Delete returns false for a default
// calendar after appending the UPDATE that resets its Sync row. Returning early on false would
// lose that reset.
bool CalendarTableProxy::Delete(std::vector<std::string>& sqls) {
  std::vector<SystemTool::SqlStatement> statements;
  const bool ok = Delete(statements);
  Tool::AppendRendered(statements, sqls);
  return ok;
}

// Whether a cloud record is inserted or updated depends on matched, not on the add or update in
// its code: kCloudAdd (12) with a local twin becomes an Update. appliedOperation is set in the
// cloud branches only, so it stays as it was for a local delete.
bool CalendarTableProxy::GenSqlString(std::vector<SystemTool::SqlStatement>& sqls) {
  if (!matched && !GetDafaultCalendarType().empty()) {
    OLOG_INFO("remove not matched default calendar [guid:%lld]", guid.value_or(0));
    return false;
  }
  switch (operationCode) {
    case kCloudAdd:
    case kCloudUpdate:
      if (matched) {
        Update(sqls);
        appliedOperation = kAppliedUpdate;
      } else {
        Insert(sqls);
        appliedOperation = kAppliedInsert;
      }
      break;
    case kLocalDelete:
    case kLocalDeleteUnsent:
      Delete(sqls);
      break;
    // A cloud delete without a local twin has nothing to remove: no statement is appended,
    // appliedOperation stays unchanged and the result is still true.
    case kCloudDelete:
      if (matched) {
        Delete(sqls);
        appliedOperation = kAppliedDelete;
      }
      break;
    // kLocalAdd (11) and kLocalUpdate (21) end here with a warning, since they are settled by the
    // overload that takes the cloud's push reply.
    default:
      OLOG_WARN("gen sql failed, flag=%d guid=%lld", operationCode, guid.value_or(0));
      break;
  }
  return true;
}

// An event is first read by CalendarEventScan straight from the text; the JSON document is built
// only when that fails or the record is not an event. A false result means moduleData was missing
// or unreadable and that nothing was appended.
bool CalendarTableProxy::Insert(std::vector<SystemTool::SqlStatement>& sqls) {
  const bool isEvent = dataClass && *dataClass == kEventClass;
  CalendarTableEvents event;
  CalendarEventScan::Extras extras;
  if (!isEvent || !moduleData || !CalendarEventScan::Read(*moduleData, event, extras)) {
    // The Sync row goes in only with its table rows: alone, its tableId would name no row.
    JsonDocument doc;
    if (!ModuleDocument(moduleData, doc)) return false;
    if (!isEvent) return InsertCalendar(doc, sqls);
    ReadEventDocument(doc, event, extras);
  }
  // Both readers deliver the title in extras, so it has to be copied before the insert statement
  // is built from event.
  event.title = extras.title;
  // The properties' event_id is the row id of the event's insert in this batch; the Sync row
  // follows the event so that it is written once, with its tableId.
  const std::size_t eventInsert = sqls.size();
  // The next two calls depend on this order. With 4 statements already in sqls, the event insert
  // gets index 4 and its Sync row index 5, which reads last_insert_rowid() while that still names
  // the event. The properties come after the Sync insert, when last_insert_rowid() has moved on,
  // so they are given index 4 instead.
  sqls.push_back(event.InsertStatement());
  CalendarTableSync::InsertLinked("event", sqls);
  if (!extras.properties.empty())
    CalendarTableExtendedProperties::AppendInserts(extras.properties, Tool::OptInt(), eventInsert, GetEventId(), sqls);
  return true;
}

// Unlike an event, the Sync row goes in first and gets its tableId afterwards through an update by
// guid. A record that is neither calendar nor event gets the Sync row alone.
bool CalendarTableProxy::InsertCalendar(JsonDocument& doc, std::vector<SystemTool::SqlStatement>& sqls) {
  CalendarTableSync::Insert(sqls);
  if (!dataClass || *dataClass != kCalendarClass) return true;
  std::string sql;
  CalendarTableCalendar calendar(*m_db);
  calendar.Prase(doc);
  // The tableId statement must directly follow the calendar insert because it reads
  // last_insert_rowid(): a new Calendar row 7 gives "7_calendar". The color inserts below would
  // change that id if they came in between.
  if (calendar.Insert(sql)) {
    sqls.emplace_back(sql);
    sqls.push_back(TableIdStatement("calendar"));
  }
  // The colors are tied to the calendar by account name and type, taken from the parsed calendar
  // and not from the list elements. A colorList that is missing or not an array adds none.
  JsonDocument colors = Member(doc, "colorList");
  if (colors.IsArray()) {
    for (unsigned int i = 0; i < colors.Size(); ++i) {
      JsonDocument element = colors[i];
      CalendarTableColors color;
      color.color = Member(element, "color").ToInt();
      color.color_index = Member(element, "colorIndex").ToInt();
      color.color_type = 0;
      color.account_name = calendar.accountName;
      color.account_type = calendar.accountType;
      if (color.Insert(sql)) sqls.emplace_back(sql);
    }
  }
  return true;
}

// With sameContent only the Sync row is rewritten, which takes over new versions and status
// without touching the Calendar or Events row.
bool CalendarTableProxy::Update(std::vector<SystemTool::SqlStatement>& sqls) {
  if (sameContent) {
    CalendarTableSync::Update(sqls);
    OLOG_INFO("same content, skip update database");
    return true;
  }
  const bool isEvent = dataClass && *dataClass == kEventClass;
  CalendarTableEvents event;
  CalendarEventScan::Extras extras;
  JsonDocument doc;
  if (!isEvent || !moduleData || !CalendarEventScan::Read(*moduleData, event, extras)) {
    // Parsing comes before the Sync update is appended, so an unreadable moduleData returns false
    // with sqls unchanged and the Sync row never gets ahead of its table row.
    if (!ModuleDocument(moduleData, doc)) return false;
    if (isEvent) ReadEventDocument(doc, event, extras);
  }
  CalendarTableSync::Update(sqls);
  // The table row is found by the number in this object's tableId, so "12_event" updates row 12.
  // tableId is not among the fields Parse reads from the cloud, so it must have been set from the
  // local side before this call.
  const int rowId = GetTableId();
  if (isEvent) {
    event._id = rowId;
    event.title = extras.title;
    if (extras.hasPropertyList) {
      // The list replaces the event's earlier one instead of adding to it on every sync.
      sqls.emplace_back("DELETE FROM ExtendedProperties WHERE event_id = " + std::to_string(rowId));
      CalendarTableExtendedProperties::AppendInserts(extras.properties, Tool::OptInt(rowId), 0, std::string(), sqls);
    }
    sqls.push_back(event.UpdateStatement());
    return true;
  }
  if (dataClass && *dataClass == kCalendarClass) {
    std::string sql;
    CalendarTableCalendar calendar(*m_db);
    calendar._id = rowId;
    calendar.Prase(doc);
    if (calendar.Update(sql)) sqls.emplace_back(sql);
    return true;
  }
  // Any other dataClass has no table row to update; the result is false, yet the Sync update is
  // already in sqls.
  return false;
}

bool CalendarTableProxy::Delete(std::vector<SystemTool::SqlStatement>& sqls) {
  if (!GetDafaultCalendarType().empty()) {
    // A default calendar stays and loses its cloud identity, so a later sync uploads it again.
    OLOG_ERROR("cannot delete default calendar, reset local guid and vserion info");
    std::ostringstream out;
    out << "UPDATE Sync SET guid = null, cloudVersion = null, lastUpdate = null, localVersion = 0 WHERE guid = ";
    Tool::CheckSQLValue(out, guid, "", true);
    out << ";";
    sqls.emplace_back(out.str());
    return false;
  }
  // The Sync row is deleted by guid and the table row by the number in tableId. That number comes
  // from this object and not from the database, so it is still known although the Sync delete
  // stands first in the batch.
  std::vector<std::string> texts;
  CalendarTableSync::Delete(texts);
  const int rowId = GetTableId();
  std::string sql;
  if (dataClass && *dataClass == kCalendarClass) {
    CalendarTableCalendar calendar(*m_db);
    calendar._id = rowId;
    if (calendar.Delete(sql)) texts.push_back(sql);
  } else if (dataClass && *dataClass == kEventClass) {
    CalendarTableEvents event;
    event._id = rowId;
    event.originalSyncId = std::to_string(guid.value_or(0));
    if (event.Delete(sql)) texts.push_back(sql);
  }
  for (auto& text : texts) sqls.emplace_back(std::move(text));
  return true;
}

bool CalendarTableProxy::GenSqlString(std::vector<std::string>& sqls, JsonDocument reply) {
  // The table and row number come from the reply's localId: "12_event" gives Events and 12, read
  // from the text before the first '_'. If neither word occurs, or no number leads, only the Sync
  // row is settled further down.
  const std::string replyLocalId = Member(reply, "localId").ToString();
  std::string table;
  if (replyLocalId.find("event") != std::string::npos) table = "Events";
  if (replyLocalId.find("calendar") != std::string::npos) table = "Calendar";
  Tool::OptInt64 rowId;
  const std::string::size_type bar = replyLocalId.find('_');
  if (bar != std::string::npos) rowId = Tool::LeadingInteger(replyLocalId.substr(0, bar));

  // A local delete needs no number from the reply, so it is handled before the checks on guid and
  // cloudVersion.
  if (operationCode == kLocalDelete) {
    Delete(sqls);
    return true;
  }
  if (operationCode != kLocalUpdate && operationCode != kLocalAdd) {
    OLOG_WARN("gen sql failed, flag=%d guid=%lld", operationCode, guid.value_or(0));
    return true;
  }
  // Numbers of the reply go into SQL as numbers only.
  const Tool::OptInt64 cloudVersionValue = ReplyInteger(reply, "cloudVersion");
  const Tool::OptInt64 guidValue = ReplyInteger(reply, "guid");
  // Only an add needs a guid from the reply, as this is where the record first receives its cloud
  // identity. When a needed number is missing nothing is appended, so the Sync row keeps its
  // localStatus, and the result is still true.
  if (!cloudVersionValue || (operationCode == kLocalAdd && !guidValue)) {
    OLOG_ERROR("push reply without a number in guid or cloudVersion [flag:%d]", operationCode);
    return true;
  }
  // The row must match on localVersion as well as localId. If the stored localVersion changed
  // after the push, say from 5 to 6 while the reply says 5, no row matches and the newer change
  // keeps its localStatus.
  std::ostringstream out;
  out << "update sync set ";
  if (operationCode == kLocalAdd) out << "guid = " << *guidValue << ", ";
  out << "cloudVersion = " << *cloudVersionValue << ", status = " << Member(reply, "status").ToInt()
      << ", localStatus = 0 where localId = " << Tool::TextLiteral(replyLocalId)
      << " and localVersion = " << Tool::TextLiteral(Member(reply, "localVersion").ToString()) << ";";
  sqls.push_back(out.str());
  if (rowId && !table.empty())
    sqls.push_back("update " + table + " set isModified = 0 where _id = " + std::to_string(*rowId) + ";");
  return true;
}

}  // namespace Calendar
