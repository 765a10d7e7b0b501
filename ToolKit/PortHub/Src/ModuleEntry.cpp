// The module's two exports: the host creates the message server and hands it back.
#include <memory>

#include "ToolKit/PortHub/Src/MsgServer.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleExport.h"

OLMAR_EXPORT IMsgServer* CreateModule() {
  return OLMAR_GUARD(static_cast<IMsgServer*>(nullptr),
                     [] { return static_cast<IMsgServer*>(std::make_unique<MsgServer>().release()); });
}

OLMAR_EXPORT void DestoryModule(IMsgServer* server) {
  OLMAR_GUARD_VOID([&] { std::unique_ptr<IMsgServer> owned(server); });
}
