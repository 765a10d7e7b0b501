/*
 * Builds the two-level JSON tree; recordIdTable is nested as the JSON value it is, while exdata
 * stays a string even when its text is JSON.
 */
#include "base/Sync/HostMessage.h"

#include <json/json.h>

namespace SystemTool {

Json::Value HostMessage(int moduleId, const std::string& cmd, long long taskId, const Json::Value& recordIdTable,
                        const std::string& exdata, const std::string& resMsg, int resCode) {
  Json::Value msg(Json::objectValue);
  msg["cmd"] = cmd;
  // Where Json::Int64 is long, a plain long long would make the conversion to Json::Value
  // ambiguous.
  msg["taskId"] = static_cast<Json::Int64>(taskId);
  msg["recordIdTable"] = recordIdTable;
  msg["exdata"] = exdata;
  msg["resMsg"] = resMsg;
  msg["resCode"] = resCode;
  Json::Value root(Json::objectValue);
  root["moduleId"] = moduleId;
  root["msg"] = msg;
  return root;
}

}  // namespace SystemTool
