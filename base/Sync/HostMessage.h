#pragma once
#include <string>

namespace Json {
class Value;
}

namespace SystemTool {

// The message a plug-in hands the host for its window:
// {"moduleId", "msg": {"cmd", "taskId", "recordIdTable", "exdata", "resMsg", "resCode"}}.
// The caller writes it with its own writer, since the plug-ins' texts are pinned to their writers.
Json::Value HostMessage(int moduleId, const std::string& cmd, long long taskId, const Json::Value& recordIdTable,
                        const std::string& exdata, const std::string& resMsg, int resCode);

}  // namespace SystemTool
