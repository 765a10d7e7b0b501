#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/Event.h>

#include "ToolKit/PortHub/Src/RequestGate.h"
#include "base/IMsgServer.h"

namespace Poco {
class ThreadPool;
namespace Net {
class HTTPServer;
}
}  // namespace Poco

class IMsgServerR;

// Owns the module's HTTP server: opens the listening socket, runs the server in the background or
// in the calling thread (blocking), and stops it. One object serves one run.
class AppServer {
 public:
  // main's results.
  static constexpr int kRunOk = 0;
  static constexpr int kRunRefused = 1;  // Stop has already acted: nothing is served
  static constexpr int kRunFailed = 74;  // the HTTP library failed: nothing is served

  explicit AppServer(IMsgServerR* server);
  virtual ~AppServer();
  AppServer(const AppServer&) = delete;
  AppServer& operator=(const AppServer&) = delete;

  void Initialize();
  void Config(const ServerParam& param);
  void SetLogInfo(const std::string& logKey);
  int Start();
  int main();
  void Stop();
  void Destory();
  bool HasStopped() const { return m_stopped.load(); }
  // The request deadlines of the next run; the defaults are the gate's. Not part of any interface.
  void SetRequestDeadlines(const RequestGate::Deadlines& deadlines) { m_deadlines = deadlines; }
  bool SendMsgToSyncSerivce(const std::string& cmd, int data);

 private:
  std::string LogKey();
  int Run();

  std::unique_ptr<Poco::Net::HTTPServer> m_backgroundServer;
  // The worker threads of the background server; joined before the server's owner goes, so no
  // handler outlives it.
  std::unique_ptr<Poco::ThreadPool> m_backgroundPool;
  std::shared_ptr<RequestGate> m_backgroundGate;
  RequestGate::Deadlines m_deadlines;
  IMsgServerR* m_server;
  ServerParam m_param;
  Poco::Event m_stopEvent{Poco::Event::EVENT_AUTORESET};
  Poco::Event m_finishedEvent{Poco::Event::EVENT_AUTORESET};
  std::mutex m_logMutex;
  std::string m_logKey;
  std::atomic<bool> m_stopped{false};
  bool m_destroyed = false;
  // Orders a run's start against Stop, so a Stop never misses a server that is starting.
  std::mutex m_runMutex;
  std::atomic<int> m_runsUnderWay{0};
  std::atomic<bool> m_blockingRun{false};
};
