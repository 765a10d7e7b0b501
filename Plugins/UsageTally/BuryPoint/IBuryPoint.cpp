/*
 * Holds the steps the record kinds share. ReportImpl logs the record, then sends it at once or
 * inserts it into OperLog, and ReportDay turns createTime into day text. Client version and user
 * are read from their singletons at the time of writing.
 */
#include "Plugins/UsageTally/BuryPoint/IBuryPoint.h"

#include "Plugins/UsageTally/Common/DBHelper.h"
#include "Plugins/UsageTally/Config/Config.h"
#include "Plugins/UsageTally/Module/ReportSyncController.h"
#include "Plugins/UsageTally/Report.h"
#include "base/LogHeader.h"
#include "base/PocoCommon.h"
#include "base/SFormat.h"
#include "base/SqlText.h"

namespace SyncServiceReport {

namespace {

// Events with this first letter are the report server's at once and are not stored.
constexpr char kImmediateEventMark = 'A';
// This text is the reportDate key in DayReport and SyncInfo; another format would no longer match
// stored rows.
const char* const kReportDayFormat = "%Y-%m-%d";

}  // namespace

bool IBuryPoint::ReportImpl(const ST_OptLog& record) {
  const std::string json = record.toJson();
  OLOG_INFO("%s", json);
  // The empty check must come first, as front() is undefined on an empty string.
  if (!record.eventID.empty() && record.eventID.front() == kImmediateEventMark) {
    ReportSyncController::instance().SendMsg(json);
    return true;
  }
  using SystemTool::SqlText::Literal;
  // createTime is the record's own time, while extData5 gets SQLite's local time at the insert.
  return DBHelper::instance().ExecSql(SFormat(
      "insert into OperLog(eventID, value, createTime, pType, extData3, extData4, extData5) "
      "values({0}, {1}, {2}, {3}, {4}, {5}, datetime('now', 'localtime'));",
      Literal(record.eventID), Literal(record.value), Literal(record.createTime), static_cast<int>(record.pType),
      Literal(Config::instance().clientVersion), Literal(ReportSyncController::instance().GetOpenID())));
}

std::string IBuryPoint::ReportDay(const ST_OptLog& record) {
  return PocoCommon::TimestampToTime(record.createTime, kReportDayFormat);
}

}  // namespace SyncServiceReport
