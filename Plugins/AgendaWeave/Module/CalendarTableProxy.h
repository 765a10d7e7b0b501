#pragma once
// One syncable calendar or event: its Sync row with the state of one sync pass (operation code,
// pairing, what was applied), the rules that pair and settle a cloud record with its local twin,
// the statements that apply it to the local tables, and the store-wide operations.
#include <cstdint>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Module/CalendarTableSync.h"

namespace SystemTool {
namespace IO {
class JsonDocument;
}
}  // namespace SystemTool

namespace Calendar {

class CalendarDb;

// The local row a record was applied to: row id (-1 for none), what was applied (1 insert,
// 2 update, 3 delete) and kind (1 calendar, 2 event, 0 other).
// The five built-in default calendars as a condition over the Calendar table's columns.
extern const char* const kDefaultCalendarCondition;

struct DataInfo {
  int32_t id = -1;
  int32_t operation = 0;
  int32_t kind = 0;
};

class CalendarTableProxy : public CalendarTableSync {
 public:
  // Operation codes of a sync pass: tens say add, update or delete, units local (1) or cloud (2).
  static constexpr int kLocalAdd = 11;
  static constexpr int kCloudAdd = 12;
  static constexpr int kLocalUpdate = 21;
  static constexpr int kCloudUpdate = 22;
  static constexpr int kLocalDelete = 31;
  static constexpr int kCloudDelete = 32;
  static constexpr int kLocalDeleteUnsent = 33;
  // appliedOperation values.
  static constexpr int kAppliedInsert = 1;
  static constexpr int kAppliedUpdate = 2;
  static constexpr int kAppliedDelete = 3;

  // Record statements and lookups go to this database (the plug-in's own unless given).
  CalendarTableProxy();
  explicit CalendarTableProxy(CalendarDb& db);
  CalendarTableProxy(const CalendarTableProxy& other) = default;
  CalendarTableProxy& operator=(const CalendarTableProxy& other) = default;

  bool Parse(SystemTool::IO::JsonDocument item);
  bool Load(const std::vector<std::string>& row);
  // true: the cloud rule (from status); false: the local rule (from localStatus and legacy).
  bool UpdateSyncStatus(bool cloud);
  // Called on a cloud record with its local twin (or null): true when the cloud side wins.
  bool CloudToLocal(CalendarTableProxy* local);
  bool operator==(const CalendarTableProxy& other) const;
  // The built-in default calendar this record is, or "".
  std::string GetDafaultCalendarType() const;
  DataInfo GetDataInfo();
  bool GetSyncJson(SystemTool::IO::JsonDocument& item, const std::string& name);

  // Appends the statements the operation code asks for; false only for a default calendar
  // without a twin.
  bool GenSqlString(std::vector<std::string>& sqls);
  // The same statements with bound values, for a batch that runs them as they are.
  bool GenSqlString(std::vector<SystemTool::SqlStatement>& sqls);
  // The form for one item of the cloud's push reply; always true.
  bool GenSqlString(std::vector<std::string>& sqls, SystemTool::IO::JsonDocument reply);
  bool Insert(std::vector<std::string>& sqls);
  bool Update(std::vector<std::string>& sqls);
  bool Delete(std::vector<std::string>& sqls);
  bool Insert(std::vector<SystemTool::SqlStatement>& sqls);
  bool Update(std::vector<SystemTool::SqlStatement>& sqls);
  bool Delete(std::vector<SystemTool::SqlStatement>& sqls);

  // Tables, triggers and default rows in one batch, then the version chain, then the lookup
  // indexes; always true (failures are logged).
  static bool CreateTable();
  static bool CreateTable(CalendarDb& db);
  // A calendar (other than the defaults) or an event waits for upload.
  static bool GetUnSyncedData();
  static bool GetUnSyncedData(CalendarDb& db);
  // The default calendars' Sync rows become new local records without a cloud identity.
  static void ResetDefaultCalendar();
  static void ResetDefaultCalendar(CalendarDb& db);
  // Ids are decimal row ids; one without a leading integer appends nothing (logged).
  static void DeleteSyncedEvent(std::vector<std::string>& sqls, const std::string& syncId, const std::string& eventId);
  static void DeleteEventOnly(std::vector<std::string>& sqls, const std::string& eventId);
  static void DeleteSyncedCalendar(std::vector<std::string>& sqls, const std::string& syncId,
                                   const std::string& calendarId);
  // Appends the deletes of every user table, then makes sure the tables exist.
  static void ClearUserDataString(std::vector<std::string>& sqls);
  static void ClearUserDataString(std::vector<std::string>& sqls, CalendarDb& db);
  // A calendar named by downloaded events, with its Sync row as a new local calendar.
  static bool InsertLocalCalendar(SystemTool::IO::JsonDocument& calendar, std::vector<std::string>& sqls);
  static bool InsertLocalCalendar(SystemTool::IO::JsonDocument& calendar, std::vector<std::string>& sqls,
                                  CalendarDb& db);

  bool matched = false;
  bool sameContent = false;
  int32_t appliedOperation = 0;

 private:
  // The statements of a record that is not an event.
  bool InsertCalendar(SystemTool::IO::JsonDocument& doc, std::vector<SystemTool::SqlStatement>& sqls);

  CalendarDb* m_db;
};

}  // namespace Calendar
