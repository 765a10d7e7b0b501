/*
 * Builds the texts the album hands on: values with single quotes doubled for SQL literals, and
 * host messages serialised to JSON, where the one-argument form fills in fixed defaults and
 * delegates to the full one.
 */
#include "Plugins/GalleryWeave/Common/Tool.h"

#include <json/json.h>

#include "base/IO/JsonDocument.h"
#include "base/SqlText.h"
#include "base/Sync/HostMessage.h"

namespace AlbumSpace {

namespace {
const char* const kNormal = "Normal";
}  // namespace

std::string Tool::TransferredStrForSql(const std::string& text) { return SystemTool::SqlText::Quote(text); }

std::string Tool::BuildMsg(std::string cmd, int moduleId, std::string resMsg, int resCode, long long taskId,
                           std::vector<long long> recordIds, std::string exdata) {
  // Created as an array, so with no record ids it stays an empty array rather than null.
  Json::Value ids(Json::arrayValue);
  for (long long id : recordIds) ids.append(static_cast<Json::Int64>(id));
  return SystemTool::IO::JsonDocument(SystemTool::HostMessage(moduleId, cmd, taskId, ids, exdata, resMsg, resCode))
      .ToJson();
}

std::string Tool::BuildMsg(const std::string cmd) {
  return BuildMsg(cmd, kAlbumModuleId, kNormal, 0, 0, {}, std::string());
}

}  // namespace AlbumSpace
