/*
 * Reads one flag from a JSON object, keeping the current value when the member is missing or not a
 * bool.
 */
#include "backup/SDK/Common/PhoneBaseInfo.h"

#include <json/json.h>

bool PhoneBaseInfo::Formatting(const Json::Value* data) {
  if (!data || !data->isObject()) return true;
  const Json::Value& member = (*data)["hasAlbumBackupInfo"];  // const access adds no member
  if (member.isBool()) hasAlbumBackupInfo = member.asBool();
  return true;
}
