// What the download does after its writes: the local row ids of a written batch, the change
// notices with their pause, and the re-linking of events whose calendar is missing.
#include <json/json.h>

#include <thread>

#include "Plugins/AgendaWeave/CalendarSyncDown.h"
#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Module/CalendarTool.h"
#include "Plugins/AgendaWeave/Reminder/ReminderUpdate.h"
#include "base/IO/JsonDocument.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/SqlText.h"

using Calendar::CalendarTableProxy;
using SystemTool::IO::JsonDocument;

namespace {

// Values of DataInfo::kind as SendMsg tests them, not to be mixed up with the dataClass numbers 10
// and 20 in the Sync table.
constexpr int kKindCalendar = 1;
constexpr int kKindEvent = 2;
const char* const kEventNotice = "event";
const char* const kCalendarNotice = "calendar";
// The inner select is NULL both when no calendar has the event's calendar_id and when that
// calendar has no display name. Events without a Sync row are not found, as the calendar's details
// come from that row's moduleData.
const char* const kOrphanQuery =
    "SELECT moduleData, Events._id FROM Sync JOIN Events ON dataClass = 20 AND CAST(tableId as int) = Events._id "
    "WHERE (SELECT displayName FROM Calendar WHERE Calendar._id = calendar_id) is NULL";
const char* const kCalendarQuery = "SELECT _id, displayName, accountName, color FROM Calendar";

void Notice(const char* kind, const Json::Value& ids) {
  MsgPackage package;
  package.cmd = CallendarMsg::HAS_NEW_DATA;
  package.recordIdTable = SystemTool::IO::WriteJson(ids);
  package.exdata = kind;
  CalendarController::GetInstance().SendMsg(package, false);
}

// The calendar an event names: display name, account name and colour (never empty).
struct CalendarKey {
  std::string displayName;
  std::string accountName;
  std::string color;
};

}  // namespace

// Flush calls this after the batch has run and still under the write gate, to read back the row
// ids the writes left in Sync. Expects guid and tableId in that order. A row with an empty tableId
// or a guid outside the map changes nothing, though it still counts in the returned number.
int64_t SyncDown::BatchQueryEventId(const std::string& query,
                                    std::unordered_map<int64_t, CalendarTableProxy*>& map) {
  std::vector<std::vector<std::string>> rows;
  m_db.SearchRecord(query, rows, resultCode, resultMsg);
  for (const auto& row : rows) {
    if (row.size() < 2 || row[1].empty()) continue;
    auto it = map.find(Calendar::Tool::LeadingInteger(row[0]).value_or(0));
    if (it != map.end()) it->second->tableId = row[1];
  }
  return static_cast<int64_t>(rows.size());
}

// Works on doneList, so Flush must call it before clearing that list. Records whose operation is 0
// are left out of the notices.
void SyncDown::SendMsg() {
  Json::Value events(Json::arrayValue);
  Json::Value calendars(Json::arrayValue);
  for (const DataInfo& info : doneList) {
    if (info.operation == 0) continue;
    if (info.kind == kKindEvent) events.append(info.id);
    if (info.kind == kKindCalendar) calendars.append(info.id);
  }
  if (!events.empty()) {
    Calendar::ReminderUpdate::GetInstance()->AddTask();
    Notice(kEventNotice, events);
    const int count = static_cast<int>(events.size());
    CalendarController::GetInstance().Report(CalendarBuriedPoint::DOWNLOAD, count);
    OLOG_INFO("[BuriedPoint]downloadCount:%d", count);
  }
  if (!calendars.empty()) Notice(kCalendarNotice, calendars);
  // Runs after each written batch, even when no notice went out; three batches add 1.5 seconds to
  // a pass. Flush has released the write gate by now, so the pause does not hold up other writers.
  std::this_thread::sleep_for(kNoticePause);
}

// Finds a calendar for each orphaned event from the names in its moduleData, or creates one, and
// collects the statements so that the gate is needed only for the final write. An event with
// unreadable moduleData, or without a display or account name, is logged and passed over.
void SyncDown::UpdateCalendarId() {
  std::vector<std::vector<std::string>> orphans;
  if (!m_db.SearchRecord(kOrphanQuery, orphans, resultCode, resultMsg) || orphans.empty()) return;
  OLOG_INFO("need update calendar_id [%1%]", orphans.size());
  std::vector<std::vector<std::string>> calendars;
  m_db.SearchRecord(kCalendarQuery, calendars, resultCode, resultMsg);
  if (calendars.size() < kMinLocalCalendars) {
    // An earlier error of the pass is kept; this one is recorded only when none stands.
    if (resultCode == CalendarHttp::kResultOk) {
      resultCode = CalendarHttp::kResultDatabase;
      resultMsg = "local calendar is too few, size:" + std::to_string(calendars.size());
    }
    OLOG_ERROR("local calendar is too few [%1%]", calendars.size());
    return;
  }
  std::vector<std::string> sqls;
  for (const auto& orphan : orphans) {
    if (orphan.size() < 2) continue;
    const std::string& moduleData = orphan[0];
    const std::string& eventId = orphan[1];
    const Calendar::Tool::OptInt64 eventRow = Calendar::Tool::LeadingInteger(eventId);
    std::string error;
    JsonDocument doc = JsonDocument::FromJson(moduleData, error);
    if (!error.empty() || !eventRow) {
      OLOG_ERROR("moduleData error[%1%][%2%][%3%]", moduleData, eventId, error);
      continue;
    }
    CalendarKey key;
    key.displayName = Calendar::Tool::Member(doc, "displayName").ToString();
    key.accountName = Calendar::Tool::Member(doc, "accountName").ToString();
    key.color = Calendar::Tool::Member(doc, "color").ToString();
    // A colour that reads as empty text is taken as a number instead, because the comparison below
    // is with the color column as text.
    if (key.color.empty()) key.color = std::to_string(Calendar::Tool::Member(doc, "color").ToInt());
    if (key.displayName.empty() || key.accountName.empty()) {
      OLOG_ERROR("moduleData error[%1%][%2%][%3%]", moduleData, eventId, "");
      continue;
    }
    const std::vector<std::string>* chosen = nullptr;
    // Display name and account must match; the colour only decides between several such calendars.
    // For colour 3, rows with colours 1, 2 and 3 give the third; with 1 and 2 alone the first is
    // taken.
    for (const auto& calendar : calendars) {
      if (calendar.size() < 4 || calendar[1] != key.displayName || calendar[2] != key.accountName) continue;
      if (calendar[3] == key.color) {
        chosen = &calendar;
        break;
      }
      if (!chosen) chosen = &calendar;
    }
    const std::string where = " WHERE Events._id = " + std::to_string(*eventRow) + ";";
    const Calendar::Tool::OptInt64 calendarRow =
        chosen ? Calendar::Tool::LeadingInteger((*chosen)[0]) : Calendar::Tool::OptInt64();
    if (calendarRow) {
      sqls.push_back("UPDATE Events SET calendar_id = " + std::to_string(*calendarRow) + where);
      continue;
    }
    OLOG_INFO("insert calendar not exist [%1%][%2%][%3%]", key.displayName, key.accountName, key.color);
    CalendarTableProxy::InsertLocalCalendar(doc, sqls, m_db);
    using SystemTool::SqlText::Literal;
    // The new calendar's _id is unknown until the batch runs, so the update looks it up by the
    // same three values and has to stand after the insert.
    sqls.push_back("UPDATE Events SET calendar_id = (SELECT _id FROM Calendar WHERE displayName = " +
                   Literal(key.displayName) + " AND accountName = " + Literal(key.accountName) +
                   " AND color = " + Literal(key.color) + ") " + where);
  }
  if (sqls.empty()) return;
  auto gate = m_gate.Enter();
  if (!gate.owns_lock()) {
    // AnalyzeData reads this flag and stops as for a logout, before it clears firstSyncPending, so
    // a pending first sync stays pending.
    m_gateClosed = true;
    return;
  }
  // A failure here does not change what AnalyzeData returns; events still without a calendar match
  // the orphan query again in a later pass.
  if (!m_db.BatchExcute(sqls, resultCode, resultMsg)) OLOG_ERROR("update event calendar_id error");
}
