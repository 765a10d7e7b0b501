#pragma once
// The album plug-in as the host sees it: registers the album log, builds the store, the cloud
// clients, the executors and the scheduler and hands them to the sync engine, and runs every
// command text on one worker thread in arrival order. No exception leaves an operation: it is
// logged and the operation answers false.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Sync/CommandTable.h"
#include "base/Sync/ISyncSubModule.h"
#include "base/Sync/QueueThread.h"

namespace Json {
class Value;
}

namespace SystemTool {
namespace IO {
class JsonDocument;
}
}  // namespace SystemTool

namespace AlbumSpace {
class DataSync;
}

// One command-table entry: the name and the handler, bound to the plug-in.
struct EventFunc {
  std::string name;
  std::function<void(SystemTool::IO::JsonDocument&)> handler;
};

// One queued command text; the quit one ends the worker before the next text.
struct AlbumInboundText {
  std::string text;
  bool quit = false;
};

struct AlbumInboundTraits {
  using Kind = int;
  static Kind KindOf(const AlbumInboundText&) { return 0; }
  static bool IsQuit(const AlbumInboundText& item) { return item.quit; }
  static AlbumInboundText Quit() { return AlbumInboundText{std::string(), true}; }
};

class AlbumSync : public ISyncSubModule {
 public:
  AlbumSync();
  ~AlbumSync() override;
  AlbumSync(const AlbumSync&) = delete;
  AlbumSync& operator=(const AlbumSync&) = delete;

  void Config(ISyncController* controller, SystemTool::IO::ILogger* logger) override;
  bool Start() override;
  bool Pause() override;
  bool Resume() override;
  bool Stop() override;
  bool Receive(const std::string& msg) override;

  void CreateEventTable();
  void Run();
  bool StartThread();
  bool AddMsg(const std::string& msg);
  bool GetMsg(std::string& msg);
  bool PopMsg();
  bool IsEmptyMsg();
  bool CheckCMD(const Json::Value& root, std::string& cmd);
  void Destory();

 private:
  // One text on the worker: parse, acknowledge, route.
  void Handle(const std::string& text);
  bool BuildEngine();

  std::unique_ptr<AlbumSpace::DataSync> dataSync;
  ISyncController* controller = nullptr;
  std::once_flag tableOnce;
  std::vector<EventFunc> eventTable;
  SystemTool::CommandTable commandTable;
  std::atomic<bool> runningFlag{false};
  std::atomic<bool> quitFlag{false};
  // The inbound texts and their worker; it waits for the next text rather than end.
  SystemTool::QueueThread<AlbumInboundText, AlbumInboundTraits> inbound;
};
