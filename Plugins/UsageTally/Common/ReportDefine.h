#pragma once
// The constants every part of the reporting plug-in shares: file places, the record's member
// names (also the OperLog column names) and the event ids the plug-in itself selects or makes.

#include "base/Sync/UsageEvent.h"

namespace SyncServiceReport {

namespace REPORT_COMMON {
inline constexpr const char* DB_FILE_DIR = "/tessary/database/";
inline constexpr const char* REPORT_DB_NAME = "Report.db";
inline constexpr const char* UDP_SERVER_IP = "127.0.0.1";
// The default port; the machine settings file may name another (SystemTool::ReportServerPort).
inline constexpr unsigned short UDP_SERVER_PORT = SystemTool::kReportServerPort;
inline constexpr const char* REPORT_INSTALL_NAME = "Report.txt";
inline constexpr const char* REPORT_UPGRADE_NAME = "Upgrade.txt";
}  // namespace REPORT_COMMON

namespace REPORT_DB {
inline constexpr const char* OPER_LOG_EVENT_ID = "eventID";
inline constexpr const char* OPER_LOG_VALUE = "value";
inline constexpr const char* OPER_LOG_CREATE_TIME = "createTime";
inline constexpr const char* OPER_LOG_POINT_TYPE = "pType";
inline constexpr const char* OPER_LOG_STATUS = "status";
inline constexpr const char* OPER_LOG_DAYREPORT = "isDayReport";
inline constexpr const char* OPER_LOG_EXTDATA1 = "extData1";
inline constexpr const char* OPER_LOG_EXTDATA2 = "extData2";
inline constexpr const char* OPER_LOG_EXTDATA3 = "extData3";
inline constexpr const char* OPER_LOG_EXTDATA4 = "extData4";
inline constexpr const char* OPER_LOG_EXTDATA5 = "extData5";
}  // namespace REPORT_DB

namespace REPORT_EVENTID {
inline constexpr const char* EVENTID_SYNC_NOTE = "W688|10085";
inline constexpr const char* EVENTID_SYNC_CALLENDAR = "W688|10086";
inline constexpr const char* EVENTID_PAGE_ONLINE = "W702|10002";
inline constexpr const char* EVENTID_PAGE_CONFIG = "W688|10010";
inline constexpr const char* EVENTID_PAGE_CONFIG_INSTALL = "W688|10011";
inline constexpr const char* EVENTID_PAGE_INSTALLING = "W688|10012";
inline constexpr const char* EVENTID_PAGE_INSTALL_FINISH = "W688|10013";
inline constexpr const char* EVENTID_PAGE_INSTALL_FINISH_START = "W688|10014";
inline constexpr const char* EVENTID_SYSTEM_CLIENT_ALIVE = "W688|10030";
inline constexpr const char* EVENTID_UPGRADE = "W688|10315";
inline constexpr const char* DEF_INSTALL_PATH1 = "/Applications";
inline constexpr const char* DEF_INSTALL_PATH2 = "/Applications";
}  // namespace REPORT_EVENTID

}  // namespace SyncServiceReport
