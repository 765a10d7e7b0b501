#pragma once
#include <string>

#include <json/value.h>

#include "Plugins/PushRelay/Common/ModuleInfo.h"

namespace SyncServiceTPush {

// Every JSON text the bridge reads or writes. Stateless: any thread, several at once. Texts are
// written with members in byte order of their names in the spaced form "{ "a": 1, "b": "" }",
// which the push program and the sync modules are pinned to.
class TCommon {
 public:
  // The host's command: `object` becomes the whole parsed object, `cmd` the text of its "cmd"
  // ("CONFIRM_LOGOUT" read as "USER_LOG_OUT"). False, logged, when the text is no object or has
  // no "cmd"; `object` is then left as passed unless the text was an object.
  static bool ParserSyncMsg(const std::string& text, std::string& cmd, Json::Value& object);
  // The sign-in or sign-out datagram for the push program.
  static std::string FormatMqttSendMsg(const std::string& cmd, const std::string& openId);
  // A datagram from the push program: its "cmd", and "module" and "openId" of its "exdata".
  static bool ParserMqttMsg(const std::string& text, std::string& cmd, std::string& module, std::string& openId);
  // The notice text for one module, and the same wrapped under "msg".
  static std::string FormatSyncMsgMsg(const ModuleInfo& info);
  static std::string FormatSyncMsg(const ModuleInfo& info);
  static const char* GetSyncModuleDesc(int moduleId);

  // A member's text form: a string unchanged, anything else as its compact JSON text.
  static std::string TextOf(const Json::Value& value);
  // Parses a JSON text; false on any error, also on nesting deeper than the reader allows.
  static bool ParseJson(const std::string& text, Json::Value& out, std::string& error);
  // What a log line may carry of an outside text: its length and, when it is JSON, the text
  // with its secrets masked.
  static std::string DescribeForLog(const std::string& text);
  // The bridge's text form.
  static std::string Write(const Json::Value& value);
};

}  // namespace SyncServiceTPush
