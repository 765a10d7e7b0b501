/*
 * Uses the DayReport table as a memory of what is already stored. Report looks up the record's
 * day, event id and user there, writes the row through ReportImpl if nothing is found, and then
 * lets ClaimDay add the mark. Lookup and mark must use the same three columns, with the user taken
 * from ReportSyncController and not from the record.
 */
#include "Plugins/UsageTally/BuryPoint/DayBuryPoint.h"

#include "Plugins/UsageTally/Common/DBHelper.h"
#include "Plugins/UsageTally/Common/ReportGuard.h"
#include "Plugins/UsageTally/Module/ReportSyncController.h"
#include "Plugins/UsageTally/Report.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"

namespace SyncServiceReport {

bool DayBuryPoint::Report(const ST_OptLog& record) {
  return REPORT_GUARD(false, [&] {
    const DayKey key(ReportDay(record), record.eventID, record.createTime);
    std::string reportedTime;
    if (DayReported(key, reportedTime)) {
      OLOG_WARN("%s is reported ,date :%s(%s) ,skip %s", record.eventID, std::get<0>(key), reportedTime,
                record.toJson());
      // A skipped duplicate counts as handled, so the caller sees success.
      return true;
    }
    // The day is claimed only once its row is stored: a failed insert lets the next record try.
    if (!ReportImpl(record)) return false;
    ClaimDay(key);
    return true;
  });
}

// QuerySql is also false for a failed query, so a lookup error lets the record be stored instead
// of losing it.
bool DayBuryPoint::DayReported(const DayKey& key, std::string& reportedTime) {
  using SystemTool::SqlText::Literal;
  reportedTime.clear();
  DBHelper::Rows rows;
  if (!DBHelper::instance().QuerySql(
          SFormat("select extData1 from DayReport where reportDate = {0} and eventID = {1} and "
                              "IFNULL(extData4, '') = {2};",
                              Literal(std::get<0>(key)), Literal(std::get<1>(key)),
                              Literal(ReportSyncController::instance().GetOpenID())),
          rows))
    return false;
  // QuerySql returned true, so there is at least one row.
  if (!rows.front().empty()) reportedTime = rows.front().front();
  return true;
}

bool DayBuryPoint::ClaimDay(const DayKey& key) {
  using SystemTool::SqlText::Literal;
  return DBHelper::instance().ExecSql(SFormat(
      "insert into DayReport(reportDate, eventID, extData1, extData4) values({0}, {1}, {2}, {3});",
      Literal(std::get<0>(key)), Literal(std::get<1>(key)), Literal(std::get<2>(key)),
      Literal(ReportSyncController::instance().GetOpenID())));
}

}  // namespace SyncServiceReport
