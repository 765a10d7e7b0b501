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

// Around a request whose answer goes to reply: MarkUnanswered before it, CheckAnswer after it.
// A request that did not complete leaves reply empty, and one that failed for passing the
// module's reply cap is logged with the request and the account.
void MarkUnanswered(std::string& reply);
void CheckAnswer(ILibCurl& curl, std::string& reply, const CaldavAccount& account, const std::string& url);

}  // namespace Caldav
