#pragma once
// The transfer module every linked-account client loads for itself, logging into the calendar
// plug-in's file.
#include <memory>
#include <string>

#include "base/ILibCurl.h"
#include "base/ModuleLoader.h"

namespace Caldav {

using TransferLoader = std::unique_ptr<SystemTool::ModuleLoader<ILibCurl>>;

// Loads libWireFetch.dylib beside the program once; true while it is loaded (its log set each time).
bool LoadTransferModule(TransferLoader& loader);

struct CaldavAccount;

// After a request: logs an answer that failed for passing the module's reply cap, with the
// request and the account. done and reply are the request's result and answer.
void LogOverCap(ILibCurl& curl, bool done, const std::string& reply, const CaldavAccount& account,
                const std::string& url);

}  // namespace Caldav
