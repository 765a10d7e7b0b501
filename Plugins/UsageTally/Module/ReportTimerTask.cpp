/*
 * Does the plug-in's periodic housekeeping on a timer thread. Init schedules a task whose ticks
 * enter through OnTick, which either drops them or passes them to onTimerCommon for one run.
 * SynInfoReport then turns the SyncInfo counters of finished days into OperLog rows, and
 * DeleteExpiredData trims DayReport. Both take the date from the injected clock and compare days
 * as zero-padded text, whose alphabetical order is the order of the dates. Nothing is scheduled
 * before Init.
 */
#include "Plugins/UsageTally/Module/ReportTimerTask.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/NumberParser.h>
#include <Poco/Timespan.h>
#include <Poco/Util/TimerTaskAdapter.h>

#include <string>
#include <vector>

#include "Plugins/UsageTally/Common/DBHelper.h"
#include "Plugins/UsageTally/Common/ReportDefine.h"
#include "Plugins/UsageTally/Common/ReportGuard.h"
#include "Plugins/UsageTally/Config/Config.h"
#include "Plugins/UsageTally/InstallPkg/InstallPkg.h"
#include "Plugins/UsageTally/Module/ReportSyncController.h"
#include "base/LogHeader.h"
#include "base/PocoCommon.h"
#include "base/SFormat.h"
#include "base/SqlText.h"

namespace SyncServiceReport {

namespace {

const char* const kDateFormat = "%Y-%m-%d";
// A report day read as a local time is midnight of that day.
const char* const kMidnight = " 00:00:00";

// The notes plug-in's module ids and the "type" each is reported with; any other id is 3.
constexpr int kNoteModuleId = 21;
constexpr int kToDoModuleId = 22;
constexpr int kNoteType = 1;
constexpr int kToDoType = 2;
constexpr int kOtherType = 3;

// The order must follow the select list in SynInfoReport, as rows are read by position;
// kColumnCount comes out as 6, the number of columns selected.
enum SyncInfoColumn { kReportDate = 0, kEventId, kModelId, kTotalNum, kSuccessNum, kUser, kColumnCount };

int NoteSyncType(int modelId) {
  if (modelId == kNoteModuleId) return kNoteType;
  if (modelId == kToDoModuleId) return kToDoType;
  return kOtherType;
}

std::string DateText(const Poco::DateTime& at) { return Poco::DateTimeFormatter::format(at, kDateFormat); }

}  // namespace

ReportTimerTask::ReportTimerTask(long firstDelayMs, long intervalMs, LocalClock localClock)
    : firstDelay(firstDelayMs), interval(intervalMs), clock(std::move(localClock)) {}

ReportTimerTask::~ReportTimerTask() = default;

void ReportTimerTask::Init(Report* plugin) {
  REPORT_GUARD(false, [&] {
    report = plugin;
    installPkg = std::make_shared<InstallPkg>();
    installPkg->Init(plugin);
    // The gate and installPkg are ready before the timer is scheduled, because the first tick uses
    // both on another thread.
    ticks.Arm(std::chrono::milliseconds(interval));
    task = new Poco::Util::TimerTaskAdapter<ReportTimerTask>(*this, &ReportTimerTask::OnTick);
    timer.scheduleAtFixedRate(task, firstDelay, interval);
    OLOG_INFO("ReportTimerTask start");
    return true;
  });
}

void ReportTimerTask::OnTick(Poco::Util::TimerTask& timerTask) {
  if (ticks.Admit()) onTimerCommon(timerTask);
}

void ReportTimerTask::onTimerCommon(Poco::Util::TimerTask&) {
  // A failing step skips the rest of this run only; the schedule stays.
  REPORT_GUARD(false, [this] {
    OLOG_INFO("Report begin");
    // A throw here also skips the counters; they stay in SyncInfo, and the next run selects every
    // day before today again.
    ReportSyncController::instance().SendOpenIDToReportServer();
    if (installPkg) installPkg->ReportMsg();
    SynInfoReport();
    DeleteExpiredData(kDayReportKeepDays);
    OLOG_INFO("Report end");
    return true;
  });
}

// Each row's counters are read into its OperLog row by the statement that deletes it, in one
// transaction, so an update the queue thread makes after the query is moved with the row.
void ReportTimerTask::SynInfoReport() {
  OLOG_INFO("SynInfoReport");
  const Poco::LocalDateTime now = clock();
  // Today's counters may still grow, so only earlier days are moved: a run on 2024-05-02 takes
  // 2024-05-01 and older days.
  const std::string today = Poco::format("%04d-%02d-%02d", now.year(), now.month(), now.day());
  const std::string createdAt = Poco::DateTimeFormatter::format(now, Poco::DateTimeFormat::SORTABLE_FORMAT);
  using SystemTool::SqlText::Literal;
  const DBHelper& db = DBHelper::instance();
  DBHelper::Rows rows;
  if (!db.QuerySql(SFormat("select reportDate ,eventID ,modelID ,totalNum ,successNum,extData4 from SyncInfo "
                           "where reportDate < {0}",
                           Literal(today)),
                   rows))
    return;
  const std::string version = Literal(Config::instance().clientVersion);
  std::vector<std::string> batch;
  for (const std::vector<std::string>& row : rows) {
    if (row.size() < kColumnCount) continue;
    int modelId = 0;
    try {
      // parse accepts thousands separators, so "1,234" passes. The two counters are parsed only as
      // a check, because the CAST below would quietly turn text such as "abc" into 0.
      modelId = Poco::NumberParser::parse(row[kModelId]);
      Poco::NumberParser::parse(row[kTotalNum]);
      Poco::NumberParser::parse(row[kSuccessNum]);
    } catch (const Poco::SyntaxException&) {
      OLOG_WARN("SyncInfo row left in place, its numbers do not parse: %s|%s|%s|%s|%s", row[kReportDate],
                row[kEventId], row[kModelId], row[kTotalNum], row[kSuccessNum]);
      continue;
    }
    // Commas go before the CAST, which would stop at the first one and read "1,234" as 1. With
    // "1,200" of "1,234" synced, the value gets succeed_count 1200 and total_count 1234.
    std::string members = SFormat(
        "'report_create_time', {0}, 'succeed_count', CAST(REPLACE(successNum, ',', '') AS INTEGER), "
        "'total_count', CAST(REPLACE(totalNum, ',', '') AS INTEGER)",
        Literal(createdAt));
    if (row[kEventId] == REPORT_EVENTID::EVENTID_SYNC_NOTE)
      members += SFormat(", 'type', {0}", NoteSyncType(modelId));
    // Rows written before the user column existed read back as the empty user.
    const std::string match =
        SFormat("reportDate = {0} and eventID = {1} and modelID = {2} and IFNULL(extData4, '') = {3}",
                Literal(row[kReportDate]), Literal(row[kEventId]), modelId, Literal(row[kUser]));
    batch.push_back(SFormat(
        "insert into OperLog(eventID, value, createTime, pType, extData3, extData4) select eventID, "
        "json_object({0}), {1}, 0, {2}, IFNULL(extData4, '') from SyncInfo where {3};",
        members, Literal(PocoCommon::LocalTimeToTimestamp(row[kReportDate] + kMidnight)), version, match));
    // The delete follows its insert, which still needs the row, and shares its condition. Should
    // two rows have the same four key values, the first pair moves both and the second finds
    // nothing.
    batch.push_back("delete from SyncInfo where " + match + ";");
  }
  if (betweenQueryAndBatch) betweenQueryAndBatch();
  if (!batch.empty()) db.BatExecSql(batch);
}

void ReportTimerTask::DeleteExpiredData(int days) {
  const Poco::LocalDateTime now = clock();
  // Whole days of the local calendar: the time of day and summer time play no part.
  const Poco::DateTime cutoff = Poco::DateTime(now.year(), now.month(), now.day()) - Poco::Timespan(days, 0, 0, 0, 0);
  // With 60 days, a run on 2024-03-01 gets the cutoff 2024-01-01: that day's rows stay, and
  // 2023-12-31 and older go.
  const std::string cutoffDate = DateText(cutoff);
  OLOG_INFO("DeleteExpiredData ,date :%s", cutoffDate);
  DBHelper::instance().ExecSql(
      SFormat("delete from DayReport where reportDate < {0}", SystemTool::SqlText::Literal(cutoffDate)));
}

void ReportTimerTask::Stop() {
  REPORT_GUARD(false, [this] {
    // task is null when Init has not run or failed before creating it. Passing false below makes
    // the timer's cancel return at once instead of waiting for a running task.
    if (task) task->cancel();
    timer.cancel(false);
    OLOG_INFO("ReportTimerTask stop");
    return true;
  });
}

}  // namespace SyncServiceReport
