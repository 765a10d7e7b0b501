#pragma once
// One row of the Sync table: the bookkeeping that pairs a local calendar or event with its cloud
// copy, filled from a cloud item or from a stored row, and written back as statements of a batch.
#include <cstdint>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Module/CalendarTool.h"

namespace SystemTool {
namespace IO {
class JsonDocument;
}
}  // namespace SystemTool

namespace Calendar {

class CalendarDb;

class CalendarTableSync {
 public:
  // Record kinds (dataClass).
  static constexpr int kCalendarClass = 10;
  static constexpr int kEventClass = 20;
  // The columns FormattingMapping reads, in their order.
  static const char* const kMappingQuery;

  // A cloud item; true when guid, cloudVersion, localVersion, localId, contentHash, status and
  // lastUpdate are all present.
  bool Parse(SystemTool::IO::JsonDocument& item);
  // The fields Parse reads, taken from another reading of an item; HasCloudFields is Parse's result.
  void TakeCloudFields(CalendarTableSync&& item);
  bool HasCloudFields() const;
  // A row of kMappingQuery; false (logged) for a row without its thirteen columns.
  bool FormattingMapping(const std::vector<std::string>& row);

  bool Insert(std::vector<std::string>& sqls);
  bool Update(std::vector<std::string>& sqls);
  // The same statements with their values bound.
  bool Insert(std::vector<SystemTool::SqlStatement>& sqls);
  bool Update(std::vector<SystemTool::SqlStatement>& sqls);
  // Insert's row with tableId already set to the row id the batch's previous statement inserted
  // and "_" + kind: one write of the row in place of the insert and TableIdStatement's update.
  bool InsertLinked(const std::string& kind, std::vector<SystemTool::SqlStatement>& sqls);
  SystemTool::SqlStatement TableIdStatement(const std::string& kind);
  bool Delete(std::vector<std::string>& sqls);
  // Stores last_insert_rowid() with "_" + kind as this guid's tableId: run right after the insert.
  std::string UpdateTableId(const std::string& kind);
  // Reads this guid's tableId back from the database.
  void UpdateTableId();
  void UpdateTableId(CalendarDb& db);
  // A sub-select yielding the Events row id of this guid.
  std::string GetEventId();
  // The row id before the first "_" of tableId; 0 (logged) without one.
  int GetTableId();

  int32_t operationCode = 0;
  Tool::OptInt _id;
  Tool::OptInt64 cloudVersion, guid, lastUpdate;
  Tool::OptInt dataClass, status;
  Tool::OptText localId, localVersion, contentHash, moduleData;
  Tool::OptInt localStatus{0};
  Tool::OptText tableList, tableId;
  Tool::OptInt legacy{0};
  Tool::OptText extData1, extData2, extData3, extData4, extData5;

  // The Sync table's statement and its five default rows (after the Calendar rows they name).
  static bool GetCreateTable(std::vector<std::string>& sqls);
 private:
  // The row's columns, cloudVersion to legacy, in the order the insert and the update name them.
  void BindColumns(SystemTool::SqlStatement& statement) const;
};

}  // namespace Calendar
