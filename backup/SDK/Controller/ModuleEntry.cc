// The exports of libVaultKit.
#include <memory>

#include "backup/SDK/Controller/VaultKit.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleExport.h"

OLMAR_EXPORT IVaultKit* CreateModule() {
  return OLMAR_GUARD(static_cast<IVaultKit*>(nullptr),
                     []() -> IVaultKit* { return std::make_unique<VaultKit>().release(); });
}

OLMAR_EXPORT void DestoryModule(IVaultKit* module) {
  // Through the virtual destructor, as CreateModule's object expects.
  OLMAR_GUARD_VOID([module] { std::unique_ptr<IVaultKit> owned(module); });
}
