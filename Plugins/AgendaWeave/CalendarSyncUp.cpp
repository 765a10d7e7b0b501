/*
 * Uploads the local changes in a record list as one request and writes the cloud's answer back to
 * the store. ExcuteSync clears the result fields, PushData sorts the records into add, update and
 * delete lists and posts them, and ParseHttpRespond checks the reply before it handles conflicts,
 * adds, updates and deletes in that order. resultCode, resultMsg and silentFailure are shared by
 * these steps. Once the write gate refuses entry, silentFailure is set and the remaining
 * write-back and the report are skipped.
 */
#include "Plugins/AgendaWeave/CalendarSyncUp.h"

#include <json/json.h>

#include <deque>
#include <map>
#include <tuple>
#include <unordered_map>

#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Common/CalendarHttp.h"
#include "Plugins/AgendaWeave/Module/CalendarTool.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"

using Calendar::CalendarTableProxy;
using Calendar::Tool::Member;
using SystemTool::IO::JsonDocument;

namespace {

const char* const kEventsTable = "Events";
const char* const kCalendarTable = "Calendar";
const char* const kCanRepeat = "false";  // a JSON text, as the cloud reads it
// An add has no guid to send, so its answer is matched by localId, localVersion and contentHash
// instead (see WriteBackAdds).
const char* const kAddItem[] = {"localId", "localVersion", "moduleData", "contentHash", "dataClass"};
const char* const kUpdateItem[] = {"guid",         "localId",      "localVersion", "moduleData",
                                   "contentHash", "cloudVersion", "dataClass"};
const char* const kDeleteItem[] = {"guid", "cloudVersion", "dataClass"};
// Kept as text because DeleteEventsNotFound compares them with the text cells of a query row.
const char* const kDataClassCalendar = "10";
const char* const kDataClassEvent = "20";

// A reply value as SQL: the decimal integer its text starts with, 0 without one.
std::string Number(const std::string& text) {
  // Reply values go into the statements without quotes, so they pass through an integer first:
  // "57x" becomes 57 and "abc" becomes 0.
  return std::to_string(Calendar::Tool::LeadingInteger(text).value_or(0));
}

template <std::size_t N>
JsonDocument Item(CalendarTableProxy& record, const char* const (&names)[N]) {
  JsonDocument item{Json::Value(Json::objectValue)};
  for (const char* name : names) record.GetSyncJson(item, name);
  return item;
}

// The cloud's result list of that name, or an empty array.
JsonDocument List(JsonDocument& data, const char* name) {
  // Whatever shape dataList has, the result is an array, so callers can loop up to Size() without
  // a check.
  JsonDocument lists = Member(data, "dataList");
  JsonDocument list = lists.IsObject() ? Member(lists, name) : JsonDocument();
  return list.IsArray() ? list : JsonDocument(Json::Value(Json::arrayValue));
}

// The statements that clear a table row's modification mark, only while the Sync row of guid
// still holds the local version that was sent: an edit saved meanwhile stays marked.
std::string ClearModified(const std::string& table, const std::string& guid, const std::string& sentVersion) {
  // guid must already be a plain number. When no Sync row has that guid and version, the subquery
  // gives null and the update touches nothing.
  return "UPDATE " + table + " SET isModified = 0 WHERE _id = (SELECT CAST(tableId AS INTEGER) FROM Sync WHERE guid = " +
         guid + " AND localVersion IS " + Calendar::Tool::TextLiteral(sentVersion) + ");";
}

}  // namespace

// guid and the versions stay text here, because adds compare localVersion as text; they become
// numbers where a statement is built.
SyncUp::UploadResult::UploadResult(JsonDocument item) {
  guid = Member(item, "guid").ToString();
  cloudVersion = Member(item, "cloudVersion").ToString();
  localVersion = Member(item, "localVersion").ToString();
  localId = Member(item, "localId").ToString();
  contentHash = Member(item, "contentHash").ToString();
  status = Member(item, "status").ToInt();
  dataClass = Member(item, "dataClass").ToInt();
}

SyncUp::SyncUp() : SyncUp(Calendar::CalendarDb::GetInstance(), CalendarHttp::GetInstance()) {}

SyncUp::SyncUp(Calendar::CalendarDb& db, CalendarHttp& http) : m_db(db), m_http(http), m_gate(http) {}

SyncUp::~SyncUp() = default;

void SyncUp::SetWriteGate(std::mutex* gate) { m_gate.Use(gate); }

// Looks for the word anywhere in the id and tries "calendar" first, so "calendar_event_3" gives
// Calendar. Callers take an empty result as no table to touch and nothing to count.
std::string SyncUp::GetTableName(const std::string& localId) {
  if (localId.find("calendar") != std::string::npos) return kCalendarTable;
  if (localId.find("event") != std::string::npos) return kEventsTable;
  return std::string();
}

// The reset matters because Fail leaves a code other than kResultOk alone: one left from an
// earlier pass would hide a new refusal. cloudMaxVersion is not reset, it is input from the
// caller.
bool SyncUp::ExcuteSync(RecordList& records) {
  resultCode = CalendarHttp::kResultOk;
  resultMsg.clear();
  silentFailure = false;
  if (!records.empty()) OLOG_INFO("%d data wait upload", static_cast<int>(records.size()));
  if (PushData(records)) return true;
  OLOG_ERROR("push data failed");
  return false;
}

bool SyncUp::PushData(RecordList& records) {
  JsonDocument adds{Json::Value(Json::arrayValue)};
  JsonDocument updates{Json::Value(Json::arrayValue)};
  JsonDocument deletes{Json::Value(Json::arrayValue)};
  for (auto& record : records) {
    switch (record.operationCode) {
      case CalendarTableProxy::kLocalAdd:
        adds.Append(Item(record, kAddItem));
        break;
      case CalendarTableProxy::kLocalUpdate:
        updates.Append(Item(record, kUpdateItem));
        break;
      case CalendarTableProxy::kLocalDelete:
        deletes.Append(Item(record, kDeleteItem));
        break;
      // A record with another code is logged and left out; the others still go up.
      default:
        OLOG_ERROR("status = %lld", static_cast<long long>(record.operationCode));
        break;
    }
  }
  // Nothing to send counts as success, without a request, a report or a window message.
  if (adds.Size() == 0 && updates.Size() == 0 && deletes.Size() == 0) return true;
  JsonDocument lists{Json::Value(Json::objectValue)};
  lists.SetKeyValue("addList", adds);
  lists.SetKeyValue("updateList", updates);
  lists.SetKeyValue("deleteList", deletes);
  JsonDocument body{Json::Value(Json::objectValue)};
  body.SetKeyValue("cloudMaxVersion", static_cast<long long>(cloudMaxVersion));
  body.SetKeyValue("canRepeat", kCanRepeat);
  body.SetKeyValue("dataList", lists);
  std::string reply;
  // The client gets resultCode and resultMsg to fill, and on failure no write-back runs.
  if (!m_http.PushData(body.ToJson(), reply, resultCode, resultMsg)) return false;
  return ParseHttpRespond(reply, records);
}

// Keeps the first error: a code set earlier in the pass is not replaced by the general refusal
// with the reply as its text.
void SyncUp::Fail(const std::string& reply) {
  if (resultCode != CalendarHttp::kResultOk) return;
  resultCode = CalendarHttp::kResultRefused;
  resultMsg = reply;
}

// Takes the gate for this one batch and gives it up on return, so other writers can get in between
// batches. Both failures return false; callers read silentFailure to tell a closed gate, which
// ends the pass, from a failed batch, which does not.
bool SyncUp::RunBatch(std::vector<std::string>& sqls) {
  auto gate = m_gate.Enter();
  if (!gate.owns_lock()) {
    silentFailure = true;
    return false;
  }
  if (m_db.BatchExcute(sqls, resultCode, resultMsg)) return true;
  for (const auto& sql : sqls) OLOG_ERROR("%1%", sql);
  return false;
}

bool SyncUp::ParseHttpRespond(const std::string& reply, RecordList& records) {
  OLOG_INFO("%1%", CalendarHttp::ReplyForLog(reply));
  Json::Value parsed;
  const SystemTool::ReplyEnvelope::Result envelope =
      SystemTool::ReplyEnvelope::Check(reply, CalendarHttp::kEnvelope, parsed);
  if (!envelope.CodeRead()) {
    OLOG_ERROR("respond data formate error, %s", CalendarHttp::ReplyForLog(reply));
    Fail(reply);
    return false;
  }
  JsonDocument root(std::move(parsed));
  JsonDocument data = Member(root, "data");
  if (!envelope.Ok()) {
    const int code = static_cast<int>(envelope.code);
    m_http.ExcptionRespond(code);
    OLOG_ERROR("server respond [code:%d, msg:%s]", code, envelope.msg);
    // A refusal may name rows in its update and delete lists; their local copies are removed.
    // addList is not read, as adds are sent without a guid.
    if (data.IsObject() && data.IsContain("dataList")) {
      JsonDocument lists = Member(data, "dataList");
      std::vector<std::string> guids;
      for (const char* name : {"updateList", "deleteList"}) {
        JsonDocument list = lists.IsObject() ? Member(lists, name) : JsonDocument();
        if (!list.IsArray()) continue;
        for (unsigned int i = 0; i < list.Size(); ++i) {
          JsonDocument element = list[i];
          guids.push_back(Member(element, "guid").ToString());
        }
      }
      DeleteEventsNotFound(guids);
    }
    Fail(reply);
    return false;
  }
  if (!root.IsContain("data")) {
    OLOG_ERROR("no data exist in json data");
    Fail(reply);
    return false;
  }
  // The version must start with an integer of at least 1, so a missing, empty or "0" value refuses
  // the whole reply before anything is written.
  if (!data.IsObject() || !data.IsContain("cloudMaxVersion") ||
      Calendar::Tool::LeadingInteger(Member(data, "cloudMaxVersion").ToString()).value_or(0) < 1) {
    OLOG_ERROR("no cloudMaxVersion exist in json data");
    Fail(reply);
    return false;
  }
  // Runs before the write-back on purpose of order: a conflicting row now has localVersion 0, so
  // if its guid is also in updateList it no longer matches a sent version such as 3 and keeps its
  // modification marks.
  MarkConflicts(data);
  if (silentFailure) return false;

  bool result = true;
  int added = 0;
  int updated = 0;
  int deleted = 0;
  JsonDocument addList = List(data, "addList");
  JsonDocument updateList = List(data, "updateList");
  JsonDocument deleteList = List(data, "deleteList");
  result = WriteBackAdds(addList, records, added) && result;
  if (silentFailure) return false;
  // The call stands left of && so that it runs even when an earlier step has failed; the other way
  // round a false result would skip it.
  result = WriteBackUpdates(updateList, records, updated) && result;
  if (silentFailure) return false;
  result = WriteBackDeletes(deleteList, records, deleted) && result;
  if (silentFailure) return false;

  // Only events are counted: two added events, one added calendar and one deleted event give 3.
  // With 0, Report sends no usage event, but the window message still goes out.
  const int uploadCount = added + updated + deleted;
  CalendarController::GetInstance().Report(CalendarBuriedPoint::UPLOAD, uploadCount);
  MsgPackage package;
  package.cmd = CallendarMsg::HAS_UPLOAD_DATA;
  package.exdata = std::to_string(uploadCount);
  CalendarController::GetInstance().SendMsg(package, false);
  OLOG_INFO("[BuriedPoint]add:%d update:%d delete:%d uploadCount:%d", added, updated, deleted, uploadCount);
  return result;
}

void SyncUp::MarkConflicts(JsonDocument& data) {
  JsonDocument conflicts = Member(data, "conflicts");
  if (!conflicts.IsArray()) return;
  for (unsigned int i = 0; i < conflicts.Size(); ++i) {
    JsonDocument conflict = conflicts[i];
    CalendarTableProxy record(m_db);
    if (conflict.IsObject()) record.Parse(Member(conflict, "cloudData"));
    // Only the guid of the cloud's copy is used; 0 stands for a conflict without one and fails the
    // test below before any batch runs.
    const int64_t guid = record.guid.value_or(0);
    const std::string sql = "UPDATE Sync SET localVersion = 0 WHERE guid = " + std::to_string(guid) + ";";
    std::vector<std::string> sqls{sql};
    if (guid >= 1 && RunBatch(sqls)) {
      OLOG_INFO("[conflicts]set localverion to 0, data guid[%lld]", static_cast<long long>(guid));
    } else {
      // A failed conflict is logged and the loop goes on; the caller learns only of a closed gate,
      // through silentFailure.
      if (silentFailure) return;
      OLOG_ERROR("[conflicts]resolve failed[%s]", sql);
    }
  }
}

bool SyncUp::WriteBackAdds(JsonDocument& items, RecordList& records, int& count) {
  // The records each reply item may match, by localId, localVersion and contentHash, in list order.
  using Key = std::tuple<std::string, std::string, std::string>;
  // Records with the same key queue up in list order, so two identical adds are answered one by
  // one, the first reply item going to the first record.
  std::map<Key, std::deque<RecordList::iterator>> byContent;
  for (auto it = records.begin(); it != records.end(); ++it)
    if (it->localId && it->localVersion && it->contentHash)
      byContent[Key(*it->localId, *it->localVersion, *it->contentHash)].push_back(it);

  bool result = true;
  for (unsigned int i = 0; i < items.Size(); ++i) {
    const UploadResult r(items[i]);
    auto found = byContent.find(Key(r.localId, r.localVersion, r.contentHash));
    if (found == byContent.end() || found->second.empty() || found->second.front()->_id.value_or(0) < 1) {
      OLOG_ERROR("can not find id from upload list");
      continue;
    }
    RecordList::iterator record = found->second.front();
    // Taken off the queue so that a second reply item with the same key gets the next record.
    found->second.pop_front();
    const std::string syncId = std::to_string(*record->_id);
    const std::string guid = Number(r.guid);
    const std::string sent = Calendar::Tool::TextLiteral(record->localVersion.value_or(""));
    // The order of the statements matters. Say Sync row 7 changes from guid 12 to 900: the first
    // statement finds the exceptions through the old 12, the second stores 900, and ClearModified
    // then looks the row up by 900. With the second one first, the exceptions would keep pointing
    // to 12.
    std::vector<std::string> sqls;
    // Exceptions of a recurring event follow their master to its new guid.
    sqls.push_back("UPDATE Events SET originalSyncId = " + guid +
                   " WHERE CAST(originalSyncId AS INTEGER) > 0 AND CAST(originalSyncId AS INTEGER) = (SELECT "
                   "Sync.guid FROM Sync JOIN Events ON Sync.dataClass = 20 AND CAST(Sync.tableId AS INTEGER) = "
                   "Events._id WHERE Sync._id = " +
                   syncId + ");");
    sqls.push_back("UPDATE Sync SET guid = " + guid + ", cloudVersion = " + Number(r.cloudVersion) +
                   ", status = " + std::to_string(r.status) + " WHERE _id = " + syncId + ";");
    const std::string table = GetTableName(r.localId);
    if (!table.empty()) {
      if (table == kEventsTable) ++count;
      sqls.push_back(ClearModified(table, guid, record->localVersion.value_or("")));
    }
    // IS and IS NOT also give a clear answer for a null localVersion, so an existing row matches
    // exactly one of this statement and the next.
    sqls.push_back("UPDATE Sync SET localStatus = 0, legacy = 0 WHERE _id = " + syncId + " AND localVersion IS " +
                   sent + ";");
    // Edited while the push was under way: the row now has a cloud copy, so its change goes up
    // as an update next pass.
    sqls.push_back("UPDATE Sync SET legacy = 0, localStatus = CASE localStatus WHEN 1 THEN 2 ELSE localStatus END "
                   "WHERE _id = " +
                   syncId + " AND localVersion IS NOT " + sent + ";");
    // Each add has its own batch, so one failure makes the result false but does not stop the
    // items after it.
    if (!RunBatch(sqls)) {
      if (silentFailure) return false;
      result = false;
    }
    // Erasing from a std::list leaves the other iterators held in byContent valid; a container
    // that moves its elements would break them.
    records.erase(record);
  }
  return result;
}

// Collects the statements of all items into one batch, unlike the adds and deletes. The versions
// that were sent come from the records, with the reply's own localVersion as the fallback for an
// unknown guid.
bool SyncUp::WriteBackUpdates(JsonDocument& items, const RecordList& records, int& count) {
  std::unordered_map<int64_t, std::string> sentVersions;
  for (const auto& record : records)
    if (record.operationCode == CalendarTableProxy::kLocalUpdate && record.guid)
      sentVersions.emplace(*record.guid, record.localVersion.value_or(""));
  std::vector<std::string> sqls;
  for (unsigned int i = 0; i < items.Size(); ++i) {
    const UploadResult r(items[i]);
    const std::string guid = Number(r.guid);
    auto sentIt = sentVersions.find(Calendar::Tool::LeadingInteger(r.guid).value_or(0));
    const std::string sent = sentIt != sentVersions.end() ? sentIt->second : r.localVersion;
    const std::string still = " WHERE guid = " + guid + " AND localVersion IS " + Calendar::Tool::TextLiteral(sent) + ";";
    // Not tied to the sent version, since the cloud has stored the change either way. If version 3
    // was sent and the row is now at 4, it takes the new cloudVersion here but keeps its marks and
    // localStatus for the next pass.
    sqls.push_back("UPDATE Sync SET cloudVersion = " + Number(r.cloudVersion) + ", status = " +
                   std::to_string(r.status) + " WHERE guid = " + guid + ";");
    const std::string table = GetTableName(r.localId);
    if (!table.empty()) {
      if (table == kEventsTable) ++count;
      sqls.push_back(ClearModified(table, guid, sent));
    }
    // Must come after ClearModified: it may change localVersion, which that statement compares
    // with the sent one.
    sqls.push_back("UPDATE Sync SET contentHash = " + Calendar::Tool::TextLiteral(r.contentHash) +
                   ", localVersion = " + Number(r.localVersion) + ", localId = " +
                   Calendar::Tool::TextLiteral(r.localId) + ", localStatus = 0, legacy = 0" + still);
  }
  if (sqls.empty()) return true;
  return RunBatch(sqls);
}

bool SyncUp::WriteBackDeletes(JsonDocument& items, RecordList& records, int& count) {
  // The map holds pointers into the list, so records must not be erased while it is in use.
  // Several records may share a guid, and each one's statements are run.
  std::unordered_multimap<int64_t, CalendarTableProxy*> byGuid;
  for (auto& record : records) byGuid.emplace(record.guid.value_or(0), &record);
  bool result = true;
  for (unsigned int i = 0; i < items.Size(); ++i) {
    JsonDocument item = items[i];
    if (GetTableName(Member(item, "localId").ToString()) == kEventsTable) ++count;
    const int64_t guid = Calendar::Tool::LeadingInteger(Member(item, "guid").ToString()).value_or(0);
    auto range = byGuid.equal_range(guid);
    for (auto it = range.first; it != range.second; ++it) {
      std::vector<std::string> sqls;
      it->second->GenSqlString(sqls);
      // A record that yields no statements is passed over without entering the gate.
      if (sqls.empty()) continue;
      if (!RunBatch(sqls)) {
        if (silentFailure) return false;
        result = false;
      }
    }
  }
  return result;
}

// Removes the local copies of the given guids. It returns true on every path: a closed gate shows
// in silentFailure, a failed batch in the log and the result fields.
bool SyncUp::DeleteEventsNotFound(const std::vector<std::string>& guids) {
  // Without this the query would end in an empty IN list.
  if (guids.empty()) return true;
  std::string list;
  // Joins the numbers with commas: "12" and "30" give 12, 30.
  for (const auto& guid : guids) list += (list.empty() ? "" : ", ") + Number(guid);
  std::vector<std::vector<std::string>> rows;
  m_db.SearchRecord("SELECT _id, dataClass, CAST(tableId AS INTEGER) FROM Sync WHERE guid IN (" + list + ");", rows,
                    resultCode, resultMsg);
  std::vector<std::string> sqls;
  for (const auto& row : rows) {
    if (row.size() < 3) continue;
    const std::string syncId = Number(row[0]);
    const std::string rowId = Number(row[2]);
    // A row of 7, 20 and 41 removes Sync row 7, event 41 and the instances of event 41; a calendar
    // row removes only its Sync and Calendar rows.
    sqls.push_back("DELETE FROM Sync WHERE _id = " + syncId + ";");
    if (row[1] == kDataClassCalendar) sqls.push_back("DELETE FROM Calendar WHERE _id = " + rowId + ";");
    if (row[1] == kDataClassEvent) {
      sqls.push_back("DELETE FROM Events WHERE _id = " + rowId + ";");
      sqls.push_back("DELETE FROM Instances WHERE event_id = " + rowId + ";");
    }
  }
  if (sqls.empty()) return true;
  auto gate = m_gate.Enter();
  if (!gate.owns_lock()) {
    silentFailure = true;
    return true;
  }
  if (m_db.BatchExcute(sqls, resultCode, resultMsg)) {
    OLOG_INFO("delete event not found [%1%]", rows.size());
  } else {
    for (const auto& sql : sqls) OLOG_ERROR("[%1%]", sql);
  }
  return true;
}
