/*
 * Counts sync results instead of storing them one by one. Report reads module and result from the
 * record's value and looks for the SyncInfo row of that day, event, module and user. It then
 * inserts the row with a total of 1 or raises the counters of the existing one.
 */
#include "Plugins/UsageTally/BuryPoint/SyncNumBuryPoint.h"

#include "Plugins/UsageTally/Common/DBHelper.h"
#include "Plugins/UsageTally/Common/ReportGuard.h"
#include "Plugins/UsageTally/Module/ReportSyncController.h"
#include "Plugins/UsageTally/Report.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"

namespace SyncServiceReport {

namespace {

const char* const kModuleIdKey = "moduleID";
const char* const kResultKey = "result";

}  // namespace

// The result is added to successNum as a number: results 1, 0, 1 under one key give total/success
// 1/1, then 2/1, then 3/2.
bool SyncNumBuryPoint::Report(const ST_OptLog& record) {
  return REPORT_GUARD(false, [&] {
    Counts counts;
    if (!GetKVInfo(record.value, counts)) return false;
    using SystemTool::SqlText::Literal;
    const std::string openId = Literal(ReportSyncController::instance().GetOpenID());
    const std::string day = Literal(ReportDay(record));
    const std::string eventId = Literal(record.eventID);
    // Rows written without a user match the empty openId, so they are counted, not added again.
    const std::string match = SFormat(
        "reportDate = {0} and eventID = {1} and modelID = {2} and IFNULL(extData4, '') = {3}", day, eventId,
        counts.first, openId);
    const DBHelper& db = DBHelper::instance();
    int count = 0;
    // A failed count must not pass for 0, or a second row could be inserted under the same key.
    if (!db.GetTotalCount("select count(1) from SyncInfo where " + match + ";", count)) return false;
    if (count == 0)
      return db.ExecSql(SFormat(
          "insert into SyncInfo(reportDate, eventID, modelID, totalNum, successNum, extData4) "
          "values({0}, {1}, {2}, 1, {3}, {4});",
          day, eventId, counts.first, counts.second, openId));
    return db.ExecSql(SFormat(
        "update SyncInfo set totalNum = totalNum + 1, successNum = successNum + {0} where {1};", counts.second,
        match));
  });
}

// Only moduleID is required. A missing result reads as 0, so the sync raises the total but not the
// successes.
bool SyncNumBuryPoint::GetKVInfo(const std::string& value, Counts& counts) {
  return REPORT_GUARD(false, [&] {
    std::string error;
    SystemTool::IO::JsonDocument doc = SystemTool::IO::JsonDocument::FromJson(value, error);
    if (!error.empty()) {
      OLOG_ERROR("%s", error);
      return false;
    }
    if (!doc.IsObject() || !doc.IsContain(kModuleIdKey)) return false;
    counts.first = doc.GetKeyValue(kModuleIdKey).ToInt();
    counts.second = doc.IsContain(kResultKey) ? doc.GetKeyValue(kResultKey).ToInt() : 0;
    return true;
  });
}

}  // namespace SyncServiceReport
