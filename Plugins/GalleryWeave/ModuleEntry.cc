// The exports of libGalleryWeave.
#include <memory>

#include "Plugins/GalleryWeave/AlbumSync.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleExport.h"

OLMAR_EXPORT ISyncSubModule* CreateModule() {
  return OLMAR_GUARD(static_cast<ISyncSubModule*>(nullptr),
                     []() -> ISyncSubModule* { return std::make_unique<AlbumSync>().release(); });
}

OLMAR_EXPORT void DestoryModule(ISyncSubModule* module) {
  // Through the virtual destructor, as CreateModule's object expects.
  OLMAR_GUARD_VOID([module] { std::unique_ptr<ISyncSubModule> owned(module); });
}
