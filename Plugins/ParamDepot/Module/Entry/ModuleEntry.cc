// The exports of libParamDepot.
#include <memory>

#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Module/Entry/ServiceConfig.h"
#include "Plugins/ParamDepot/Module/MsgCenter/FactoryMsgProc.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleExport.h"

OLMAR_EXPORT IServiceConfig* CreateModule() {
  return OLMAR_GUARD(static_cast<IServiceConfig*>(nullptr), []() -> IServiceConfig* {
    return std::make_unique<ServiceConfigNS::ServiceConfig>().release();
  });
}

OLMAR_EXPORT void DestoryModule(IServiceConfig* module) {
  OLMAR_GUARD_VOID([module] {
    if (!module) return;
    // Through the virtual destructor, as CreateModule's object expects; its worker ends with it.
    std::unique_ptr<IServiceConfig> owned(module);
    owned.reset();
    // The transfer module goes with the plug-in, not with the library: the library's end may come
    // among the exit handlers, where nothing may reach another module or the logger.
    ServiceConfigNS::Singleton<ServiceConfigNS::FactoryMsgProc>::GetInstance().ReleaseModules();
  });
}
