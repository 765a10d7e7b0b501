/*
 * Closes a sync pass by writing one summary line to the log and sending the usage event with the
 * pass's result. The line is put together from the request and response in the param, the local
 * user's USN and a count query on the document table. Size, speed and counts are each turned into
 * text by a helper that keeps no state, so the response must be complete before processing starts.
 */
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncResult.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocDBHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocSyncController.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "base/LogHeader.h"

namespace SyncService {

namespace {

constexpr double kKiB = 1024.0;
// Integer thresholds keep the comparison with the byte count exact; the double above serves the
// speed calculation.
constexpr std::uint64_t kKiBBytes = 1024;
constexpr std::uint64_t kMiBBytes = kKiBBytes * 1024;
constexpr std::uint64_t kGiBBytes = kMiBBytes * 1024;
constexpr int kLiveState = 1;
constexpr int kRecycledState = 0;

std::string Printed(const char* format, double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, format, value, unit);
  return text;
}

}  // namespace

DocSyncResult::~DocSyncResult() = default;

void DocSyncResult::Process(Doc_Sync_Param& param) {
  // Building the summary runs a database query and formats text; an exception there costs only the
  // log line, and the usage event below still goes out.
  try {
    const auto& user = DocAccountHelper::instance().m_localUser;
    const long long usn = user ? static_cast<long long>(user->documentUSN) : 0;
    OLOG_INFO("%s finish, Result:%s ,FileSize:%s ,Elapsed:%d Sec, Speed:%s ,Download[%d][%d], Upload[%d][%d],[usn=%lld][%s]",
              DocUtil::GetMsgIDDesc(param.msgID), param.response.result ? "Succ" : "Failed",
              FormatFileSize(param.response.totalFileSize), param.response.elapsedSeconds,
              GetAvgSpeed(param.response.totalFileSize, param.response.elapsedSeconds),
              static_cast<int>(param.request.cloudList.size()), static_cast<int>(param.response.failedDownloads.size()),
              static_cast<int>(param.request.localList.size()), static_cast<int>(param.response.failedUploads.size()),
              usn, GetDocNumInfo());
  } catch (...) {
    OLOG_ERROR("sync summary not written");
  }
  DocSyncController::instance().BuryPoint_W688_10085(param.response.result);
}

// The unit is chosen before rounding, so 1048575 bytes is still below the MB threshold and prints
// as "1024.00 KB".
std::string DocSyncResult::FormatFileSize(std::uint64_t bytes) {
  const double value = static_cast<double>(bytes);
  if (bytes >= kGiBBytes) return Printed("%3.2f %s", value / kGiBBytes, "GB");
  if (bytes >= kMiBBytes) return Printed("%3.2f %s", value / kMiBBytes, "MB");
  if (bytes >= kKiBBytes) return Printed("%3.2f %s", value / kKiBBytes, "KB");
  return std::to_string(bytes) + " B";
}

std::string DocSyncResult::GetAvgSpeed(std::uint64_t bytes, int seconds) {
  // The elapsed time is in whole seconds, so a pass shorter than one second arrives as 0 and must
  // not reach the division.
  if (seconds == 0) return "fast";
  double speed = static_cast<double>(bytes) / kKiB / seconds;
  const char* unit = "KB/S";
  // Exactly 1024 KB/S stays in KB; 25600 bytes in 2 seconds give 25 / 2, printed as "12.50 KB/S".
  if (speed > kKiB) {
    speed /= kKiB;
    unit = "MB/S";
  }
  return Printed("%3.2f %s", speed, unit);
}

std::string DocSyncResult::GetDocNumInfo() {
  std::vector<std::vector<std::string>> rows;
  if (!DocDBHelper::instance().QuerySql("select deleted ,count(*) from document group by deleted ;", rows) ||
      rows.empty())
    return "0";
  // A state without documents has no row in the grouped result and keeps its 0: rows (1, 12) and
  // (0, 3) give "12-3-0".
  int live = 0, recycled = 0, other = 0;
  for (const std::vector<std::string>& row : rows) {
    if (row.size() < 2) continue;
    const int state = std::atoi(row[0].c_str());
    const int count = std::atoi(row[1].c_str());
    if (state == kLiveState)
      live = count;
    else if (state == kRecycledState)
      recycled = count;
    else
      other = count;
  }
  return std::to_string(live) + "-" + std::to_string(recycled) + "-" + std::to_string(other);
}

}  // namespace SyncService
