// The exports of libPushRelay.
#include <memory>

#include "Plugins/PushRelay/Module/TSyncPush.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleExport.h"

OLMAR_EXPORT ISyncPush* CreateModule() {
  return OLMAR_GUARD(static_cast<ISyncPush*>(nullptr),
                     []() -> ISyncPush* { return std::make_unique<SyncServiceTPush::TSyncPush>().release(); });
}

OLMAR_EXPORT void DestoryModule(ISyncPush* module) {
  // Through the virtual destructor, as CreateModule's object expects.
  OLMAR_GUARD_VOID([module] { std::unique_ptr<ISyncPush> owned(module); });
}
