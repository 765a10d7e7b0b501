// The album page's own commands: the user's edits and original requests become High tasks of the
// engine, and the state queries are answered from the engine's snapshot. The meaning of each
// command's exdata belongs to the engine; these handlers pass it on unchanged.
#include <json/json.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/AlbumSync.h"
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/Sync/ISyncController.h"

namespace AlbumOperationsDetail {

const char* const kStateMsg = "test_msg";
// The diagnostic table's keys are printed left-aligned to this width.
constexpr int kStateKeyWidth = 34;

// The 34 in the format must match kStateKeyWidth, and the buffer has one more place for the
// terminator. "DataSync_run_state" has 18 characters and gets 16 trailing spaces; a name longer
// than 34 would be cut off.
std::string StateKey(const char* name) {
  char key[kStateKeyWidth + 1] = {};
  std::snprintf(key, sizeof key, "%-34s", name);
  return key;
}

// An element that is no 64-bit integer reads as 0.
long long RecordId(const Json::Value& element) { return element.isInt64() ? element.asInt64() : 0; }

}  // namespace AlbumOperationsDetail

using namespace AlbumOperationsDetail;

// taskId and cmd may already be filled in when the missing "recordIdTable" makes it return false,
// so callers must use nothing after a false. A missing "exdata" is no failure here, unlike in
// ReadExdata. Whether the table is an array is left to the callers.
bool AlbumSync::ReadTask(SystemTool::IO::JsonDocument& msg, long long& taskId, std::string& cmd, std::string& exdata) {
  if (!msg.IsContain("taskId")) {
    OLOG_ERROR("No taskId in this json! ");
    return false;
  }
  taskId = msg.GetKeyValue("taskId").ToInt();
  cmd = msg.GetKeyValue("cmd").ToString();
  if (!msg.IsContain("recordIdTable")) {
    OLOG_ERROR("No recordIdTable in this json! ");
    return false;
  }
  exdata = msg.GetKeyValue("exdata").ToString();
  return true;
}

// The engine pointer is used without a test, so callers must have checked it. An empty table
// queues nothing and gives false, which keeps the callers from starting a run.
bool AlbumSync::QueueEach(long long taskId, const std::string& cmd, const Json::Value& table, std::string& exdata) {
  // One id the engine refuses does not keep the others from their tasks.
  bool queued = false;
  for (const Json::Value& element : table)
    if (dataSync->ExcuteHighTask(taskId, cmd, RecordId(element), exdata)) queued = true;
  return queued;
}

// A delete hands all its ids to the engine as one batch task, while any other command makes one
// task per id. For the table [5, "x", 7] a delete passes the batch 5, 0, 7. A table that is no
// array queues nothing.
void AlbumSync::SingleSync(SystemTool::IO::JsonDocument& msg) {
  if (msg.IsEmpty() || !dataSync) return;
  long long taskId = 0;
  std::string cmd;
  std::string exdata;
  if (!ReadTask(msg, taskId, cmd, exdata)) return;
  const Json::Value& table = msg.Get("recordIdTable");
  bool queued = false;
  if (table.isArray()) {
    if (cmd == AlbumMsg::DELETE_PIC) {
      std::vector<std::int64_t> ids;
      for (const Json::Value& element : table) ids.push_back(RecordId(element));
      queued = dataSync->ExcuteBatchTask(taskId, cmd, ids, exdata);
    } else {
      queued = QueueEach(taskId, cmd, table, exdata);
    }
  }
  // The run is started once, after the whole table has been offered, and only if the engine took
  // at least one task.
  if (queued) dataSync->BeginSyncTask();
  OLOG_INFO("taskId:%d cmd:%s", static_cast<int>(taskId), cmd);
}

// Original requests need a controller as well as an engine, and give up before reading the task if
// either is absent. Each id becomes its own task whatever the command is, with no batch case as in
// SingleSync.
void AlbumSync::HandleDownloadEvent(SystemTool::IO::JsonDocument& msg) {
  if (msg.IsEmpty()) return;
  if (!dataSync) {
    OLOG_ERROR("Data sync is empty ! ");
    return;
  }
  if (!controller) {
    OLOG_ERROR("Sync controller is empty ! ");
    return;
  }
  long long taskId = 0;
  std::string cmd;
  std::string exdata;
  if (!ReadTask(msg, taskId, cmd, exdata)) return;
  const Json::Value& table = msg.Get("recordIdTable");
  if (!table.isArray()) return;
  if (QueueEach(taskId, cmd, table, exdata)) dataSync->BeginSyncTask();
}

// The idle state goes out as decimal text in exdata. Without an engine no answer is sent, whereas
// the yes-or-no data checks answer "0" in that case.
void AlbumSync::GetSyncState(SystemTool::IO::JsonDocument&) {
  if (!dataSync) return;
  AlbumSpace::stDataSyncState state;
  dataSync->GetDataSyncState(state);
  SendCheckReply(AlbumMsg::GET_SYNC_STATE, AlbumSpace::Tool::kAlbumModuleId, std::to_string(state.isIdle));
}

// This answer is put together by hand because its values sit under their own keys beside "msg",
// "moduleId" and "cmd". The five state keys contain their padding, so a reader must look them up
// with the trailing spaces; the other three are unpadded.
void AlbumSync::GetAlbumSyncState(SystemTool::IO::JsonDocument&) {
  if (!dataSync) return;
  AlbumSpace::stDataSyncState state;
  dataSync->GetDataSyncState(state);
  SystemTool::IO::JsonDocument table;
  table.SetKeyValue(StateKey("DataSync_album_on"), state.albumOn);
  table.SetKeyValue(StateKey("DataSync_run_state"), state.runState);
  table.SetKeyValue(StateKey("SyncCorrespond_run_state"), state.correspondRunState);
  table.SetKeyValue(StateKey("SyncCorrespond_original_run_state"), state.originalRunState);
  table.SetKeyValue(StateKey("DataSync_look_time"), state.loopTime);
  table.SetKeyValue("msg", kStateMsg);
  table.SetKeyValue("moduleId", AlbumSpace::Tool::kAlbumModuleId);
  table.SetKeyValue("cmd", AlbumMsg::GET_ALBUM_SYNC_STATE);
  if (controller) controller->SendMsg(table.ToJson(), false, false);
}

void AlbumSync::QuerySyncProcess(SystemTool::IO::JsonDocument&) {
  if (dataSync) dataSync->QuerySyncProcess();
}
