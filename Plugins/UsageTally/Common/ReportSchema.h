/*
 * Holds the table names and the SQL texts that create the plug-in's tables and indexes. Each text
 * says "if not exists", so it can run at every start and leaves what is there untouched; for the
 * same reason an edited column list reaches only databases that do not have the table yet. An
 * index text must run after the create text of its table.
 */
#pragma once
// The tables and indexes of "Report.db", as the report-server program reads them.

namespace SyncServiceReport {
namespace REPORT_SCHEMA {

inline constexpr const char* OPER_LOG_TABLE = "OperLog";
// extData4 holds the openId a row was stored under: SaveUserBaseInfoToDB rewrites it from the
// visitor id at a sign-in.
inline constexpr const char* OPER_LOG_CREATE =
    "CREATE TABLE if not exists OperLog( \t_id INTEGER PRIMARY KEY AUTOINCREMENT, \teventID  VARCHAR(50),\tvalue   "
    "TEXT,\tcreateTime VARCHAR(20),\tpType   integer default 1 ,\tstatus  integer default 0 , \textData1 "
    "integer,\textData2 integer,\textData3 TEXT,\textData4 TEXT,\textData5 TEXT \t) ; ";
inline constexpr const char* OPER_LOG_INDEX = "CREATE INDEX if not exists eventID_index ON OperLog(eventID);";

inline constexpr const char* DAY_REPORT_TABLE = "DayReport";
inline constexpr const char* DAY_REPORT_CREATE =
    "CREATE TABLE if not exists DayReport( \treportDate  VARCHAR(20)  ,\teventID     VARCHAR(50) , \textData1 "
    "integer,\textData2 integer,\textData3 TEXT,\textData4 TEXT,\textData5 TEXT \t) ;";
inline constexpr const char* DAY_REPORT_INDEX = "CREATE INDEX if not exists reportDate_index ON DayReport(reportDate);";

inline constexpr const char* SYNC_INFO_TABLE = "SyncInfo";
inline constexpr const char* SYNC_INFO_CREATE =
    "CREATE TABLE if not exists SyncInfo( \treportDate  VARCHAR(20)  ,\teventID     VARCHAR(50) , \tmodelID     "
    "integer , \ttotalNum    integer , \tsuccessNum  integer , \textData1 integer,\textData2 integer,\textData3 "
    "TEXT,\textData4 TEXT \t) ;";
// DBUpgrade runs this text a second time after it rebuilds SyncInfo, because dropping a table
// drops its indexes too.
inline constexpr const char* SYNC_INFO_INDEX =
    "CREATE INDEX if not exists syncInfo_reportDate_index ON SyncInfo(reportDate);";

inline constexpr const char* BASE_INFO_TABLE = "BaseInfo";
// The primary key on key is what lets "insert or replace" overwrite a value; without it each start
// would add rows.
inline constexpr const char* BASE_INFO_CREATE = "CREATE TABLE if not exists BaseInfo( \tkey  TEXT PRIMARY KEY ,\tvalue TEXT  \t) ;";

inline constexpr const char* CONFIG_TABLE = "Config";
inline constexpr const char* CONFIG_CREATE =
    "CREATE TABLE if not exists Config(     id INTEGER PRIMARY KEY AUTOINCREMENT, \tSyncInfoVer  integer  default "
    "1,\tDayReportVer integer  default 1, \tOperLogVer   integer  default 1 , \textData1 integer,\textData2 "
    "integer,\textData3 TEXT,\textData4 TEXT \t) ;";

}  // namespace REPORT_SCHEMA
}  // namespace SyncServiceReport
