#pragma once
// The parsed reply of a refused packet, as the repairs read it.
#include <json/json.h>

#include <string>

#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"

namespace SyncService {

struct NoteSyncHelperPrivate::RefusedReply {
  // False when the text is not JSON; never throws.
  bool Parse(const std::string& text);
  Json::Value root;
};

}  // namespace SyncService
