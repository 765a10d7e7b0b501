#pragma once
// The download half of a calendar sync pass: the local bookkeeping rows, the cloud's change
// mapping after the stored version, and the full records pulled for writing.
#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "Plugins/AgendaWeave/Module/CalendarTableProxy.h"

class CalendarHttp;

namespace SystemTool {
namespace IO {
class JsonDocument;
}
}  // namespace SystemTool

using Calendar::DataInfo;

class SyncDown {
 public:
  using RecordList = std::list<Calendar::CalendarTableProxy>;

  static constexpr int kDefaultMaxCount = 2000;
  static constexpr std::size_t kPullBatch = 3000;
  static const char* const kConfigFile;

  // Over the plug-in's database and cloud client.
  SyncDown();
  // Over the given ones (tests).
  SyncDown(Calendar::CalendarDb& db, CalendarHttp& http);
  virtual ~SyncDown();

  bool Configure();
  bool InitDB();

  static int GetMaxCount();
  // The batch size from the "config.ini" at iniPath; the default when it cannot be read.
  static int GetMaxCount(const std::string& iniPath);

  // Begins a pass: no error yet, and the user taken afresh from the host's record, so a pass
  // after a change of account never reads or stores under the previous one.
  void StartPass();

  bool UpdateMaxCloudVersion();
  std::string GetOpenid();
  bool GetLocalMapping(RecordList& local);
  bool PullMapping(int64_t& version, RecordList& cloud);
  bool ParseHttpRespond(const std::string& reply, RecordList& cloud, bool keepVersion);
  bool ParseJsonData(SystemTool::IO::JsonDocument items, RecordList& cloud);
  bool PullData(RecordList& cloud, std::vector<int64_t> ids);

  int64_t cloudMaxVersion = 0;
  int64_t newCloudMaxVersion = 0;
  std::vector<DataInfo> doneList;
  std::vector<DataInfo> failedList;
  std::atomic<bool> silentFailure{false};
  std::string openId;
  int32_t resultCode = 100;
  std::string resultMsg;

 private:
  // The record of the cloud list with this guid, null when none; the index is rebuilt when it
  // no longer describes the list it is given.
  Calendar::CalendarTableProxy* FindCloud(RecordList& cloud, int64_t guid);
  void Refused(const std::string& reply);

  Calendar::CalendarDb& m_db;
  CalendarHttp& m_http;
  const RecordList* m_indexedList = nullptr;
  std::unordered_map<int64_t, Calendar::CalendarTableProxy*> m_cloudIndex;
};
