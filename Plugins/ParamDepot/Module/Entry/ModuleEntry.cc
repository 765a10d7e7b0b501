// The exports of libParamDepot.
#include <memory>

#include "Plugins/ParamDepot/Module/Entry/ServiceConfig.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleExport.h"

OLMAR_EXPORT IServiceConfig* CreateModule() {
  return OLMAR_GUARD(static_cast<IServiceConfig*>(nullptr), []() -> IServiceConfig* {
    return std::make_unique<ServiceConfigNS::ServiceConfig>().release();
  });
}

OLMAR_EXPORT void DestoryModule(IServiceConfig* module) {
  // Through the virtual destructor, as CreateModule's object expects.
  OLMAR_GUARD_VOID([module] { std::unique_ptr<IServiceConfig> owned(module); });
}
