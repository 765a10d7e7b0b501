/*
 * Forms the boundary between the host and the plug-in's Work object. Each operation runs inside a
 * guard that supplies a fallback result where one is needed, and hands its arguments to Work
 * unchanged. The constructor registers the log before the host can call anything else on the
 * object.
 */
#include "Plugins/ParamDepot/Module/Entry/ServiceConfig.h"

#include "Plugins/ParamDepot/Common/data/ServiceConfigDefine.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleSetup.h"

namespace ServiceConfigNS {

// The Work member is constructed before this body, so its constructor runs before the log file is
// registered.
ServiceConfig::ServiceConfig() {
  OLMAR_GUARD_VOID([] {
    SystemTool::RegisterModuleLog(pSysLog, {SystemTool::CommonTool::GetUserDataDir() + kLogFolderSuffix,
                                            kLogFileName, kLogModuleKey, kLogModuleName});
    SystemTool::SetModuleLogKey(kLogModuleKey);
    OLOG_INFO("ServiceConfig");
  });
}

// This body runs before the Work member is destroyed.
ServiceConfig::~ServiceConfig() { OLMAR_GUARD_VOID([] { OLOG_INFO("~ServiceConfig"); }); }

void ServiceConfig::Config(ISyncController* controller) {
  OLMAR_GUARD_VOID([&] {
    OLOG_INFO("Config module ");
    m_work.Config(controller);
  });
}

bool ServiceConfig::Start() {
  return OLMAR_GUARD(false, [this] {
    OLOG_INFO("Start module");
    return m_work.Start();
  });
}

bool ServiceConfig::Pause() {
  return OLMAR_GUARD(false, [this] {
    OLOG_INFO("Pause module");
    return m_work.Pause();
  });
}

bool ServiceConfig::Resume() {
  return OLMAR_GUARD(false, [this] {
    OLOG_INFO("Resume module");
    return m_work.Resume();
  });
}

bool ServiceConfig::Stop() {
  return OLMAR_GUARD(false, [this] {
    const bool ok = m_work.Stop();
    OLOG_INFO("Stop module done");
    return ok;
  });
}

bool ServiceConfig::Receive(const std::string& msg) {
  return OLMAR_GUARD(false, [&] { return m_work.Receive(msg); });
}

std::int64_t ServiceConfig::ConvertModifyLoopStatus2RealTime(int loopStatus, int moduleId) {
  // An exception answers with 5 seconds, the same floor the store applies, so the host still gets
  // a usable interval.
  return OLMAR_GUARD(static_cast<std::int64_t>(kDefaultLoopTimeSeconds),
                     [&] { return m_work.ConvertModifyLoopStatus2RealTime(loopStatus, moduleId); });
}

}  // namespace ServiceConfigNS
