#pragma once
// The engine's edit operations over a real store and scheduler, the loop resting (album sync off
// at start, so no pass and no transfer thread runs) and the album switch then set by the test.
// Rows are written and read with the sqlite3 program, the High queue is read through the
// scheduler (each task taken out as it would be run), the window's notices with python3's json.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Module/DataSync/QueueItem.h"
#include "tests/Plugins/GalleryWeave/support/EngineFixture.h"
#include "tests/support/TestHelpers.h"

namespace albumtest {

// "cmd exdata" of a window message; a JSON exdata written with sorted keys.
inline const char* const kNoticeFields =
    "import json,sys\n"
    "g=json.loads(sys.argv[1])['msg']; e=g['exdata']\n"
    "print(g['cmd']+' '+(json.dumps(json.loads(e),sort_keys=True,separators=(',',':')) if e else ''))\n";

class EditsFixture : public RestingEngineFixture {
 protected:
  void SetUp() override {
    RestingEngineFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Reset();
  }
  void TearDown() override {
    if (engine && engine->Scheduler()) DrainHigh();
    EngineFixture::TearDown();
  }

 public:
  // Item tables, queues, notices and the progress state as a fresh table row wants them.
  void Reset() {
    Sql("delete from AlbumFront; delete from AlbumLocal; delete from AlbumFolder;");
    DrainHigh();
    AlbumSpace::AlbumProtocol& protocol = AlbumSpace::AlbumProtocol::getInstance();
    protocol.PackSendNewTaskNoOpen(nullptr);
    protocol.PackSendDeleteTaskNoOpen(nullptr);
    engine->Scheduler()->progressState = 0;
    host.Clear();
  }
  void SyncOn(bool on) { engine->SetAlbumSyncOn(on ? 1 : 0); }

  // Every High task, taken out in queue order, as "cmd|taskId|taskType|recordId|exdata|notify|ids".
  std::vector<std::string> DrainHigh() {
    std::vector<std::string> out;
    AlbumSpace::SyncCorrespond& scheduler = *engine->Scheduler();
    AlbumSpace::stQueueItem* task = nullptr;
    while (scheduler.GetHighQueue(task)) {
      std::string ids;
      for (std::int64_t id : task->recordIds) ids += (ids.empty() ? "" : ",") + std::to_string(id);
      out.push_back(task->cmd + "|" + std::to_string(task->taskId) + "|" + std::to_string(task->taskType) + "|" +
                    std::to_string(task->recordId) + "|" + task->exdata + "|" + (task->needNotify ? "1" : "0") +
                    "|" + ids);
      scheduler.PopHighQueue(task);
    }
    return out;
  }
  // The window messages from `from` on, as "cmd exdata".
  std::vector<std::string> Notices(std::size_t from = 0) {
    std::vector<std::string> out;
    const std::vector<weavehost::SentMessage> sent = host.Messages();
    for (std::size_t i = from; i < sent.size(); ++i) {
      std::string line;
      if (testsupport::RunProgram({"python3", "-c", kNoticeFields, sent[i].text}, &line) != 0) line = sent[i].text;
      while (!line.empty() && line.back() == '\n') line.pop_back();
      out.push_back(line);
    }
    return out;
  }
  // Only the item and album notices (HAS_...), without the progress notices.
  std::vector<std::string> ItemNotices(std::size_t from = 0) {
    std::vector<std::string> out;
    for (const std::string& n : Notices(from))
      if (n.rfind("HAS_", 0) == 0) out.push_back(n);
    return out;
  }
  // "schedule_task|updated_task" lines of an item's AlbumLocal rows; empty without one.
  std::string Pair(long long id) {
    return Sql("select schedule_task, updated_task from AlbumLocal where front_id=" + std::to_string(id) + ";");
  }
  std::string Column(long long id, const std::string& column) {
    return Sql("select " + column + " from AlbumFront where _id=" + std::to_string(id) + ";");
  }
};

}  // namespace albumtest
