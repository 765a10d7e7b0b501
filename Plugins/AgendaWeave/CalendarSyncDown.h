#pragma once
// The download half of a calendar sync pass: the local bookkeeping rows, the cloud's change
// mapping after the stored version, and the full records pulled for writing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Plugins/AgendaWeave/Common/CalendarWriteGate.h"
#include "Plugins/AgendaWeave/Module/CalendarTableProxy.h"

class CalendarHttp;
class CalendarReplyScan;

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
  // Spaces the change notices the host gets during a large download.
  static constexpr std::chrono::milliseconds kNoticePause{500};
  // Fewer local calendars than this means the store lacks its built-in ones.
  static constexpr std::size_t kMinLocalCalendars = 6;
  static const char* const kConfigFile;

  // Over the plug-in's database and cloud client.
  SyncDown();
  // Over the given ones (tests).
  SyncDown(Calendar::CalendarDb& db, CalendarHttp& http);
  virtual ~SyncDown();

  bool Configure();
  bool InitDB();
  // The engine's write lock (see CalendarWriteGate); null: one of the download's own.
  void SetWriteGate(std::mutex* gate);
  // The settings file the batch size is read from (tests); empty: the host's "config.ini".
  void SetSettingsFile(const std::string& path);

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

  // One download pass; the local list then holds what the upload must push.
  bool ExcuteSync(RecordList& local);
  bool AnalyzeData(RecordList& local, RecordList& cloud);
  int64_t BatchQueryEventId(const std::string& query, std::unordered_map<int64_t, Calendar::CalendarTableProxy*>& map);
  void SendMsg();
  void UpdateCalendarId();

  // Where a pass spends its time, for measurements: reading replies and running the writes.
  struct PassTimes {
    double parseSeconds = 0;
    double sqlSeconds = 0;
  };
  PassTimes passTimes;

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
  // One item of a reply's lists: refreshes the cloud record of its guid or adds a new one.
  void AddCloudItem(Calendar::CalendarTableSync&& item, const std::string& guidText, RecordList& cloud);
  void Refused(const std::string& reply);
  enum class Flushed { Written, Failed, GateClosed };
  Flushed Flush(std::vector<SystemTool::SqlStatement>& sqls,
                std::unordered_map<int64_t, Calendar::CalendarTableProxy*>& map,
                std::vector<int64_t>& guids);
  bool StopForLogout();
  void PairDefaultCalendars(RecordList& local, RecordList& cloud);
  bool StoreVersion();

  Calendar::CalendarDb& m_db;
  CalendarHttp& m_http;
  std::unique_ptr<CalendarReplyScan> m_replyScan;
  CalendarWriteGate m_gate;
  std::string m_settingsFile;
  const RecordList* m_indexedList = nullptr;
  std::unordered_map<int64_t, Calendar::CalendarTableProxy*> m_cloudIndex;
  std::string m_versionOwner;  // the user cloudMaxVersion was reached under
  bool m_gateClosed = false;
};
