// The exports of libMemoWeave.
#include "Plugins/MemoWeave/NoteSync.h"
#include "base/ModuleExport.h"

OLMAR_EXPORT ISyncSubModule* CreateModule() { return new (std::nothrow) SyncService::NoteSync(); }

// Pairs with CreateModule, so the object is freed by the module that allocated it.
OLMAR_EXPORT void DestoryModule(ISyncSubModule* module) { delete module; }
