// The exports of libUsageTally.
#include <memory>

#include "Plugins/UsageTally/Report.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleExport.h"

OLMAR_EXPORT IReport* CreateModule() {
  return OLMAR_GUARD(static_cast<IReport*>(nullptr),
                     []() -> IReport* { return std::make_unique<SyncServiceReport::Report>().release(); });
}

OLMAR_EXPORT void DestoryModule(IReport* module) {
  // Through the virtual destructor, as CreateModule's object expects; null does nothing.
  OLMAR_GUARD_VOID([module] { std::unique_ptr<IReport> owned(module); });
}
