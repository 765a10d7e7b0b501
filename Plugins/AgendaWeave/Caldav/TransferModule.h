#pragma once
// The transfer module every linked-account client loads for itself, logging into the calendar
// plug-in's file.
#include <memory>

#include "base/ILibCurl.h"
#include "base/ModuleLoader.h"

namespace Caldav {

using TransferLoader = std::unique_ptr<SystemTool::ModuleLoader<ILibCurl>>;

// Loads libWireFetch.dylib beside the program once; true while it is loaded (its log set each time).
bool LoadTransferModule(TransferLoader& loader);

}  // namespace Caldav
