// The exports of libAgendaWeave.
#include <memory>

#include "Plugins/AgendaWeave/CalendarSync.h"
#include "Plugins/AgendaWeave/Common/CalendarCrypto.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Common/CalendarHttp.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleExport.h"

OLMAR_EXPORT ISyncSubModule* CreateModule() {
  return OLMAR_GUARD(static_cast<ISyncSubModule*>(nullptr),
                     []() -> ISyncSubModule* { return std::make_unique<CalendarSync>().release(); });
}

OLMAR_EXPORT void DestoryModule(ISyncSubModule* module) {
  OLMAR_GUARD_VOID([module] {
    if (!module) return;
    // Through the virtual destructor, as CreateModule's object expects.
    std::unique_ptr<ISyncSubModule> owned(module);
    owned.reset();
    // The modules go with the plug-in, not with the library: the library's end may come among
    // the exit handlers, where nothing may reach another module or the logger.
    Calendar::CalendarDb::GetInstance().Release();
    CalendarHttp::GetInstance().Release();
    Calendar::CalendarCrypto::GetInstance().Release();
  });
}
