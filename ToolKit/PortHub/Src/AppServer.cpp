/*
 * Runs an HTTP server on its own worker pool, either in the background or in the calling thread
 * until it is told to stop. A run reads the stored settings, opens the listening socket, attaches
 * a request gate to it and starts the library server with a handler factory sharing that gate. The
 * run mutex orders a start against a stop, and the stopped flag is not cleared again, so
 * configuration comes first, then the run, then the stop. Teardown takes the server before the
 * pool, since the server works on the pool's threads. A separate helper sends small JSON commands
 * as local datagrams.
 */
#include "ToolKit/PortHub/Src/AppServer.h"

#include <exception>
#include <utility>

#include <Poco/Exception.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/ThreadPool.h>

#include "ToolKit/PortHub/Include/IMsgServerR.h"
#include "ToolKit/PortHub/Src/MyRequestHandlerFactory.h"
#include "ToolKit/PortHub/Src/OriginPolicy.h"
#include "ToolKit/PortHub/Src/PortHubLog.h"
#include "ToolKit/PortHub/Src/ServerSocketExt.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"

namespace {

const char* const kSyncServiceHost = "127.0.0.1";
const Poco::UInt16 kSyncServicePort = 24038;
const int kMinPoolThreads = 1;
const int kPoolIdleSeconds = 60;
const long kRunWaitSliceMs = 100;

// A pool sized for the configured connections (the library's shared default pool holds only 16).
std::unique_ptr<Poco::ThreadPool> MakePool(int maxThreads) {
  // The pool's maximum may not be below its minimum: a setting of 0 or -5 becomes 1, while 50
  // stays 50.
  const int capacity = maxThreads > kMinPoolThreads ? maxThreads : kMinPoolThreads;
  return std::make_unique<Poco::ThreadPool>(kMinPoolThreads, capacity, kPoolIdleSeconds);
}

// Joins every worker: no request handler is still running afterwards.
void JoinPool(Poco::ThreadPool* pool) {
  // Null is accepted because a run that failed early has no pool yet.
  if (!pool) return;
  try {
    pool->joinAll();
  } catch (...) {
  }
}

}  // namespace

AppServer::AppServer(IMsgServerR* server) : m_server(server) { Initialize(); }

AppServer::~AppServer() {
  try {
    Destory();
  } catch (...) {
  }
}

void AppServer::Initialize() { m_finishedEvent.reset(); }

// Run reads these settings without a lock, so they must be in place before Start.
void AppServer::Config(const ServerParam& param) { m_param = param; }

void AppServer::SetLogInfo(const std::string& logKey) {
  std::lock_guard<std::mutex> lock(m_logMutex);
  m_logKey = logKey;
}

std::string AppServer::LogKey() {
  std::lock_guard<std::mutex> lock(m_logMutex);
  return m_logKey;
}

int AppServer::Start() { return main(); }

// Counts the run while it lasts, so that Destory can wait for it. The count drops before the event
// is set, on the throwing path too, so a waiter woken by the event finds the new count.
int AppServer::main() {
  ++m_runsUnderWay;
  int rc = kRunFailed;
  try {
    rc = Run();
  } catch (...) {
    --m_runsUnderWay;
    m_finishedEvent.set();
    throw;
  }
  --m_runsUnderWay;
  m_finishedEvent.set();
  return rc;
}

// Exceptions of the HTTP library end here as kRunFailed; others pass through main to the caller.
int AppServer::Run() {
  const std::string logKey = LogKey();
  const bool blocking = m_param.blocking;
  std::unique_ptr<Poco::Net::HTTPServer> localServer;
  std::unique_ptr<Poco::ThreadPool> localPool;
  try {
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setServerName(m_param.serverName);
    params->setKeepAlive(m_param.keepAlive);
    params->setMaxKeepAliveRequests(m_param.maxKeepAliveRequests);
    params->setMaxQueued(m_param.maxQueued);
    params->setMaxThreads(m_param.maxThreads);

    Poco::Net::SocketAddress address(m_param.host, m_param.port);
    {
      // A run after Stop could never be stopped again: it serves nothing.
      std::lock_guard<std::mutex> lock(m_runMutex);
      if (m_stopped.load()) {
        OLOG_AT(4, logKey, false, "The websocket server has been stopped and is not started again");
        return kRunRefused;
      }
      // A repeated background start succeeds here, before it would try to bind the port already in
      // use.
      if (!blocking && m_backgroundServer) return kRunOk;
    }
    auto* socketImpl = new ServerSocketExtImpl(address, logKey);
    ServerSocketExt socket(socketImpl);
    // Connections reach the worker threads only with their request headers complete.
    auto gate = std::make_shared<RequestGate>(logKey, m_deadlines);
    // Caught below like any library failure, so the caller gets kRunFailed.
    if (!socketImpl->AttachGate(gate)) throw Poco::IOException("the request gate could not start");
    OLOG_AT(2, logKey, false, "Starting websocket server... ");
    // Read at each start, so an allowed origin is added by changing the setting only.
    OriginPolicy origins = OriginPolicy::FromSettings();

    if (!blocking) {
      std::lock_guard<std::mutex> lock(m_runMutex);
      // Checked again because the lock was free while the socket was opened: a Stop or another
      // start may have come in between.
      if (m_stopped.load()) return kRunRefused;
      if (m_backgroundServer) return kRunOk;
      OLOG_AT(1, logKey, false, "Start the websocket server with connection queue size:%d and thread pool size:%d",
              params->getMaxQueued(), params->getMaxThreads());
      // Declared before the server, so that if start throws, the server goes first and never
      // refers to a pool already destroyed.
      auto pool = MakePool(m_param.maxThreads);
      auto server = std::make_unique<Poco::Net::HTTPServer>(
          new MyRequestHandlerFactory(m_server, logKey, origins, gate), *pool, socket, params);
      server->start();
      m_backgroundGate = gate;
      m_backgroundPool = std::move(pool);
      m_backgroundServer = std::move(server);
      return kRunOk;
    }

    {
      std::lock_guard<std::mutex> lock(m_runMutex);
      if (m_stopped.load()) return kRunRefused;
      // From here on Stop only signals the event; the local server is stopped by this thread.
      m_blockingRun = true;
      localPool = MakePool(m_param.maxThreads);
      localServer = std::make_unique<Poco::Net::HTTPServer>(
          new MyRequestHandlerFactory(m_server, logKey, origins, gate), *localPool, socket, params);
      localServer->start();
    }
    // The event stays set until a wait consumes it, so a Stop arriving just after the lock was
    // released is not lost.
    m_stopEvent.wait();
    OLOG_AT(1, logKey, false, "Exit the websocket server!");
    localServer->stopAll(true);
    gate->Stop();
    localServer.reset();
    JoinPool(localPool.get());
    localPool.reset();
    return kRunOk;
  } catch (const Poco::Exception& e) {
    OLOG_AT(4, logKey, false, "HttpServer exception:%s", e.displayText());
  }
  if (localServer) {
    try {
      localServer->stopAll(true);
    } catch (...) {
    }
    localServer.reset();
  }
  JoinPool(localPool.get());
  return kRunFailed;
}

// Holds the run mutex throughout, so no start can slip in halfway; a second call does nothing. For
// a blocking run it only signals, so it can return, with HasStopped already true, while that run
// is still shutting down.
void AppServer::Stop() {
  std::lock_guard<std::mutex> lock(m_runMutex);
  if (m_stopped.load()) return;
  if (m_blockingRun.load()) {
    m_stopEvent.set();
  } else if (m_backgroundServer) {
    m_backgroundServer->stopAll(true);
    // Connections still waiting for their headers are closed; new ones wait in the backlog.
    if (m_backgroundGate) m_backgroundGate->Stop();
  } else {
    // A blocking run that has not reached its wait yet returns from it at once.
    m_stopEvent.set();
  }
  OLOG_AT(1, LogKey(), false, "Stop the websocket server!");
  m_stopped = true;
}

void AppServer::Destory() {
  if (m_destroyed) return;
  m_destroyed = true;
  Stop();
  // Only a run under way is waited for; it ends because Stop has acted.
  while (m_runsUnderWay.load() > 0) m_finishedEvent.tryWait(kRunWaitSliceMs);
  // The server holds a reference to the pool, so it has to go first.
  m_backgroundServer.reset();
  JoinPool(m_backgroundPool.get());
  m_backgroundPool.reset();
}

// The number travels as text: 7 is stored as the string "7". True means the datagram was handed to
// the network, not that anyone received it.
bool AppServer::SendMsgToSyncSerivce(const std::string& cmd, int data) {
  try {
    SystemTool::IO::JsonDocument doc;
    doc.SetKeyValue("cmd", cmd);
    doc.SetKeyValue("data", std::to_string(data));
    const std::string text = doc.ToJson();
    Poco::Net::DatagramSocket socket;
    socket.sendTo(text.data(), static_cast<int>(text.size()), Poco::Net::SocketAddress(kSyncServiceHost, kSyncServicePort));
    return true;
  } catch (const Poco::Exception& e) {
    OLOG_AT(4, LogKey(), false, "Send msg to sync service exception:%s", e.displayText());
  } catch (const std::exception& e) {
    OLOG_AT(4, LogKey(), false, "Send msg to sync service exception:%s", e.what());
  }
  return false;
}
