/*
 * Ties the plug-in's life cycle to its two threads. Config must supply the host before Start,
 * which builds the controller, then the command table that points to it, then the message thread.
 * From there Receive puts a text in the queue and Consume hands it to m_center on the message
 * thread. Start, Stop and the destructor exclude each other through m_lifeLock.
 */
#include "Plugins/PushRelay/Module/TSyncPush.h"

#include "Plugins/PushRelay/Module/MsgCenter.h"
#include "Plugins/PushRelay/Module/TSyncController.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleSetup.h"

namespace SyncServiceTPush {

namespace {

const char* const kLogFolder = "/tessary/log/sync_service_log/";
const char* const kLogName = "SystemLog_Mqtt.log";
const char* const kLogComponent = "PLUGINS/PUSHRELAY";
const char* const kLogModuleName = "MQTT";

}  // namespace

TSyncPush::TSyncPush() {
  OLMAR_GUARD_VOID([] {
    SystemTool::RegisterModuleLog(
        pSysLog, {SystemTool::CommonTool::GetUserDataDir() + kLogFolder, kLogName, kLogComponent, kLogModuleName});
    SystemTool::SetModuleLogKey(kLogComponent);
    OLOG_INFO("TSyncPush");
  });
}

TSyncPush::~TSyncPush() {
  OLMAR_GUARD_VOID([this] {
    std::lock_guard<std::mutex> lock(m_lifeLock);
    // A host that skipped Stop: neither thread may outlive the object.
    StopThreads();
    OLOG_INFO("TSyncPush done");
    // Both threads are stopped by now, so the raw controller pointer held by m_center is no longer
    // used.
    m_controller.reset();
    m_center.reset();
  });
}

void TSyncPush::Config(ISyncController* controller) {
  OLMAR_GUARD_VOID([&] { m_host = controller; });
}

bool TSyncPush::Start() {
  return OLMAR_GUARD(false, [this] {
    std::lock_guard<std::mutex> lock(m_lifeLock);
    if (!m_host) {
      OLOG_WARN("no host controller, Config first");
      return false;
    }
    if (m_started) {
      OLOG_WARN("already started");
      return false;
    }
    // Set before Init and not cleared by Stop, so an object starts only once.
    m_started = true;
    m_controller = std::make_shared<TSyncController>();
    m_controller->Init(m_host);
    m_center = std::make_shared<MsgCenter>();
    m_center->Init(m_controller.get());
    // Comes last because Consume uses m_center without a null check.
    StartThread();
    OLOG_INFO("tpush msg thread start");
    return true;
  });
}

// Accepted without effect: the receiver and the message thread carry on.
bool TSyncPush::Pause() {
  return OLMAR_GUARD(false, [] { return true; });
}

bool TSyncPush::Resume() {
  return OLMAR_GUARD(false, [] { return true; });
}

bool TSyncPush::Stop() {
  return OLMAR_GUARD(false, [this] {
    std::lock_guard<std::mutex> lock(m_lifeLock);
    StopThreads();
    OLOG_INFO("tpush msg thread stop");
    return true;
  });
}

// Callers hold m_lifeLock. The receiver stops before the message thread, and a second call from
// the destructor after Stop is expected.
void TSyncPush::StopThreads() {
  if (m_controller) m_controller->Stop();
  // Commands not yet taken are dropped; the one being handled finishes.
  if (m_started) StopThread();
}

// True means queued, not handled.
bool TSyncPush::Receive(const std::string& msg) {
  return OLMAR_GUARD(false, [&] {
    if (msg.empty()) return false;
    Put(msg);
    return true;
  });
}

void TSyncPush::Consume(const std::string& msg) {
  OLMAR_GUARD_VOID([&] { m_center->ProcessMsg(msg); });
}

}  // namespace SyncServiceTPush
