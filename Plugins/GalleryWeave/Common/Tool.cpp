#include "Plugins/GalleryWeave/Common/Tool.h"

#include <json/json.h>

#include "base/IO/JsonDocument.h"
#include "base/SqlText.h"

namespace AlbumSpace {

namespace {
const char* const kNormal = "Normal";
}  // namespace

std::string Tool::TransferredStrForSql(const std::string& text) { return SystemTool::SqlText::Quote(text); }

std::string Tool::BuildMsg(std::string cmd, int moduleId, std::string resMsg, int resCode, long long taskId,
                           std::vector<long long> recordIds, std::string exdata) {
  Json::Value ids(Json::arrayValue);
  for (long long id : recordIds) ids.append(static_cast<Json::Int64>(id));
  Json::Value msg(Json::objectValue);
  msg["cmd"] = cmd;
  msg["taskId"] = static_cast<Json::Int64>(taskId);
  msg["recordIdTable"] = ids;
  msg["exdata"] = exdata;
  msg["resMsg"] = resMsg;
  msg["resCode"] = resCode;
  Json::Value root(Json::objectValue);
  root["moduleId"] = moduleId;
  root["msg"] = msg;
  return SystemTool::IO::JsonDocument(root).ToJson();
}

std::string Tool::BuildMsg(const std::string cmd) {
  return BuildMsg(cmd, kAlbumModuleId, kNormal, 0, 0, {}, std::string());
}

}  // namespace AlbumSpace
