#pragma once
// The upload half of a calendar sync pass: every local change the download left in the list goes
// up in one pushdata request, and the cloud's answer is written back into the store.
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Common/CalendarWriteGate.h"
#include "Plugins/AgendaWeave/Module/CalendarTableProxy.h"

class CalendarHttp;

namespace SystemTool {
namespace IO {
class JsonDocument;
}
}  // namespace SystemTool

class SyncUp {
 public:
  using RecordList = std::list<Calendar::CalendarTableProxy>;

  // One result item of the cloud's answer.
  struct UploadResult {
    explicit UploadResult(SystemTool::IO::JsonDocument item);
    std::string guid;
    std::string cloudVersion;
    std::string localVersion;
    std::string localId;
    std::string contentHash;
    int status = 0;
    int dataClass = 0;
  };

  // Over the plug-in's database and cloud client.
  SyncUp();
  // Over the given ones (tests).
  SyncUp(Calendar::CalendarDb& db, CalendarHttp& http);
  virtual ~SyncUp();

  // The engine's write lock (see CalendarWriteGate); null: one of the upload's own.
  void SetWriteGate(std::mutex* gate);

  bool ExcuteSync(RecordList& records);
  bool PushData(RecordList& records);
  bool ParseHttpRespond(const std::string& reply, RecordList& records);
  bool DeleteEventsNotFound(const std::vector<std::string>& guids);
  static std::string GetTableName(const std::string& localId);

  int64_t cloudMaxVersion = 0;
  int32_t resultCode = 100;
  std::string resultMsg;
  // Set when the user was gone before a write: the pass stops without a report.
  std::atomic<bool> silentFailure{false};

 private:
  void Fail(const std::string& reply);
  // Runs one write-back batch under the gate; false when it failed or the gate was closed.
  bool RunBatch(std::vector<std::string>& sqls);
  void MarkConflicts(SystemTool::IO::JsonDocument& data);
  bool WriteBackAdds(SystemTool::IO::JsonDocument& items, RecordList& records, int& count);
  bool WriteBackUpdates(SystemTool::IO::JsonDocument& items, const RecordList& records, int& count);
  bool WriteBackDeletes(SystemTool::IO::JsonDocument& items, RecordList& records, int& count);

  Calendar::CalendarDb& m_db;
  CalendarHttp& m_http;
  CalendarWriteGate m_gate;
};
