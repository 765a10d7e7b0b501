/*
 * Turns a JSON array of id strings into a set for quick lookup; each Formatting call replaces the
 * ids of the one before.
 */
#include "backup/SDK/Model/TAlbum/TPhoto/ThumbInfo.h"

#include <cstdlib>

#include <json/json.h>

#include "base/LogHeader.h"

namespace TBackup {

void ThumbInfo::Init() {
  ids.clear();
  m_lookup.clear();
}

bool ThumbInfo::Formatting(Json::Value* answer) {
  Init();
  if (!answer || !answer->isArray()) {
    OLOG_WARN("This data is not an array");
    return true;
  }
  for (const Json::Value& element : *answer) {
    if (!element.isString()) continue;
    // Text that does not start with a number becomes id 0.
    const long long id = std::atoll(element.asCString());
    ids.push_back(id);
    m_lookup.insert(id);
  }
  return true;
}

bool ThumbInfo::Existence(long long phoneId) { return m_lookup.count(phoneId) > 0; }

}  // namespace TBackup
