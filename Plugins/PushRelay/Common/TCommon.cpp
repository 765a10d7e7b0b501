/*
 * Reads and writes the bridge's JSON texts. Both message parsers follow one path: ParseJson, a
 * check that the result is an object, then the members one by one; a failure on the way is thrown,
 * caught in the parser, logged once and returned as false. The Format methods build a value and
 * pass it to Write, which fixes the layout.
 */
#include "Plugins/PushRelay/Common/TCommon.h"

#include <exception>
#include <memory>

#include <json/json.h>

#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/Redact.h"

namespace SyncServiceTPush {

const std::string UDP_SERVER_IP = "127.0.0.1";

namespace {

// Thrown inside the parsers and turned into their one Warn line.
struct ParseFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void WarnFailure(const std::string& text, const std::exception& e) {
  OLOG_WARN("%s ,Std exception :%s", TCommon::DescribeForLog(text), e.what());
}

// The text of "exdata" parsed as an object.
Json::Value ParseObject(const std::string& text, const char* what) {
  Json::Value value;
  std::string error;
  // An array such as [1] is valid JSON and passes this test; the next one stops it, since members
  // are looked up by name.
  if (!TCommon::ParseJson(text, value, error)) throw ParseFailure(std::string(what) + " is no JSON: " + error);
  if (!value.isObject()) throw ParseFailure(std::string(what) + " is no JSON object");
  return value;
}

}  // namespace

std::string TCommon::Write(const Json::Value& value) {
  SystemTool::IO::JsonWriteOptions options;
  options.keyOrder = SystemTool::IO::JsonWriteOptions::KeyOrder::Sorted;
  options.spacing = SystemTool::IO::JsonWriteOptions::Spacing::Spaced;
  return SystemTool::IO::WriteJson(value, options);
}

std::string TCommon::TextOf(const Json::Value& value) {
  if (value.isString()) return value.asString();
  return SystemTool::IO::WriteJson(value);
}

bool TCommon::ParseJson(const std::string& text, Json::Value& out, std::string& error) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  error.clear();
  try {
    if (reader->parse(text.data(), text.data() + text.size(), &out, &error)) return true;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error.empty()) error = "unreadable";
  return false;
}

std::string TCommon::DescribeForLog(const std::string& text) {
  std::string masked;
  std::string out = SystemTool::DescribeBody(text.size());
  // Text that cannot be masked is left out, so only its length is logged.
  if (SystemTool::MaskJsonSecrets(text, masked)) out += " " + masked;
  return out;
}

bool TCommon::ParserSyncMsg(const std::string& text, std::string& cmd, Json::Value& object) {
  cmd.clear();
  try {
    const Json::Value parsed = ParseObject(text, "command");
    object = parsed;
    // On a const value a missing member reads as null, so an absent and a null cmd fail alike.
    const Json::Value& name = parsed["cmd"];
    if (name.isNull()) throw ParseFailure("no cmd");
    cmd = TextOf(name);
    // Both logout commands become one here, so a single registered handler serves them.
    if (cmd == SyncCheckMsg::CONFIRM_LOGOUT) cmd = MQTTMsg::USER_LOG_OUT;
    return true;
  } catch (const std::exception& e) {
    cmd.clear();
    WarnFailure(text, e);
  }
  return false;
}

std::string TCommon::FormatMqttSendMsg(const std::string& cmd, const std::string& openId) {
  Json::Value v(Json::objectValue);
  v["cmd"] = cmd;
  v["openId"] = openId;
  return Write(v);
}

// A false result can leave cmd and module filled, as members are stored while parsing; callers
// have to test the result first.
bool TCommon::ParserMqttMsg(const std::string& text, std::string& cmd, std::string& module, std::string& openId) {
  cmd.clear();
  module.clear();
  openId.clear();
  try {
    const Json::Value parsed = ParseObject(text, "datagram");
    cmd = TextOf(parsed["cmd"]);
    const Json::Value& exdata = parsed["exdata"];
    if (exdata.isNull()) throw ParseFailure("no exdata");
    // Takes exdata as a JSON text in a string or as a plain object: TextOf turns the object back
    // into text, and both are then parsed the same way.
    const std::string inner = TextOf(exdata);
    // An empty exdata is accepted: the result is true with module and openId empty.
    if (inner.empty()) return true;
    const Json::Value target = ParseObject(inner, "exdata");
    if (!target.isMember("module")) throw ParseFailure("no module");
    module = TextOf(target["module"]);
    if (!target.isMember("openId")) throw ParseFailure("no openId");
    openId = TextOf(target["openId"]);
    return true;
  } catch (const std::exception& e) {
    WarnFailure(text, e);
  }
  return false;
}

std::string TCommon::FormatSyncMsgMsg(const ModuleInfo& info) {
  Json::Value v(Json::objectValue);
  v["cmd"] = info.cmd;
  v["exdata"] = "";
  v["moduleId"] = static_cast<int>(info.moduleId);
  return Write(v);
}

// Here msg is a nested object, not a text, and the module id stands at both levels: module 2 gives
// "moduleId": 2 beside "msg" and again inside it.
std::string TCommon::FormatSyncMsg(const ModuleInfo& info) {
  Json::Value msg(Json::objectValue);
  msg["cmd"] = info.cmd;
  msg["exdata"] = "";
  msg["moduleId"] = static_cast<int>(info.moduleId);
  Json::Value v(Json::objectValue);
  v["moduleId"] = static_cast<int>(info.moduleId);
  v["msg"] = msg;
  return Write(v);
}

// Returns literals, so the pointer stays valid and is never null; a number such as 9 gives
// "Unknown".
const char* TCommon::GetSyncModuleDesc(int moduleId) {
  switch (moduleId) {
    case MODULE_ID_ALBUM: return "ALBUM";
    case MODULE_ID_CALLENDAR: return "CALLENDAR";
    case MODULE_ID_NOTE: return "NOTE";
    case MODULE_ID_INFO: return "INFO";
    case MODULE_ID_FRAME: return "FRAME";
    default: return "Unknown";
  }
}

}  // namespace SyncServiceTPush
