#include "Plugins/AgendaWeave/Module/CalendarTableSync.h"

#include "Plugins/AgendaWeave/Module/CalendarPalette.h"
#include "base/SqlText.h"

namespace Calendar {

namespace {

struct DefaultSyncRow {
  const char* displayName;
  const char* accountName;
  const char* color;
  const char* colorIndex;
  const char* ownerAccout;
  // MD5 of the display name, as every local calendar's hash.
  const char* contentHash;
};

const DefaultSyncRow kDefaults[] = {
    {"Local calendar", "Local account", "-8476161", "1", "Local account", "3cc53f7fa9b751fb8fbc55bd95a89d3a"},
    {"Birthday", "Birthday", "-604328", "5", "Birthday", "aac772216aecbeca0e86d06671fe985a"},
    {"Olmar Anniversary", "Olmar Anniversary", "-415335", "7", "Olmar Anniversary", "3499618ab7b8849ce72c31716a4feb35"},
    {"Olmar Days Matter", "Olmar Days Matter", "-5773462", "4", "Olmar Days Matter", "01ad2f9c4946e710877ee360b1d6b284"},
    {"olmar work", "olmar Default", "-1159088", "8", "Local account", "dfeaedc4301921d514d5f30772daf0e2"},
};

// The names hold nothing JSON escapes, so the members are written as they stand.
std::string ModuleData(const DefaultSyncRow& row) {
  std::string colorList;
  for (std::size_t i = 0; i < Palette::kEightCount; ++i) {
    if (i > 0) colorList += ",";
    colorList += "{\"color\":" + std::to_string(Palette::kEight[i]) + ",\"colorIndex\":" + std::to_string(i + 1) + "}";
  }
  return std::string("{\"accountName\":\"") + row.accountName + "\",\"accountType\":\"LOCAL\",\"cal_sync10\":\"0\"," +
         "\"color\":\"" + row.color + "\",\"colorIndex\":\"" + row.colorIndex + "\",\"colorList\":[" + colorList +
         "],\"displayName\":\"" + row.displayName + "\",\"ownerAccout\":\"" + row.ownerAccout +
         "\",\"visible\":\"1\"}";
}

std::string ThreeDigits(std::size_t n) {
  std::string text = std::to_string(n);
  return std::string(3 - text.size(), '0') + text;
}

}  // namespace

bool CalendarTableSync::GetCreateTable(std::vector<std::string>& sqls) {
  using SystemTool::SqlText::Literal;
  sqls.push_back(
      "CREATE TABLE IF NOT EXISTS Sync (_id integer primary key not null, cloudVersion integer, guid integer, "
      "lastUpdate integer, dataClass integer, status integer, localId text not null, localVersion text, "
      "contentHash text, moduleData text, localStatus integer, tableList text, tableId text, legacy integer, "
      "extData1 text, extData2 text, extData3 text, extData4 text, extData5 text);");
  std::size_t n = 0;
  for (const DefaultSyncRow& row : kDefaults) {
    // localId: this second, the row's number and "_pc_calendar", so the rows of one run differ.
    sqls.push_back(
        "INSERT INTO Sync (dataClass, localId, localVersion, contentHash, moduleData, localStatus, tableId, legacy) "
        "Select 10, strftime('%s" +
        ThreeDigits(++n) + "', 'now') || '_pc_calendar', 0, " + Literal(row.contentHash) + ", " +
        Literal(ModuleData(row)) + ", 1, (select _id from Calendar where Calendar.displayName = " +
        Literal(row.displayName) + ") || '_calendar', 0 WHERE NOT EXISTS (select _id from Sync where contentHash = " +
        Literal(row.contentHash) + ");");
  }
  return true;
}

}  // namespace Calendar
