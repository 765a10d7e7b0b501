/*
 * Pins down the texts the bridge reads and writes: commands from the host, datagrams from the push
 * program, the JSON sent to either side, module names, and what a log line may show of a message.
 * The parsers answer through a return value and out-parameters, and the tables check both, on
 * failure too. Written texts are compared character by character and then given to Python as an
 * independent reader.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "Plugins/PushRelay/Common/TCommon.h"
#include "tests/Plugins/PushRelay/support/PushTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

using SyncServiceTPush::ModuleInfo;
using SyncServiceTPush::TCommon;

struct HostCase {
  const char* text;
  bool ok;
  const char* cmd;
  bool objectSet;  // the command object holds the parsed object afterwards
};

TEST(TCommon, HostCommandsTable) {
  // CONFIRM_LOGOUT is reported as USER_LOG_OUT and the number 5 as the text "5". An object without
  // a usable cmd fails but is still handed over, while an array or broken text is not.
  const HostCase cases[] = {
      {R"({"cmd":"CONFIRM_LOGOUT","x":1})", true, "USER_LOG_OUT", true},
      {R"({"cmd":5})", true, "5", true},
      {R"({"cmd":"USER_LOG_IN","exdata":{"openId":"u1"}})", true, "USER_LOG_IN", true},
      {R"([{"cmd":"USER_LOG_IN"}])", false, "", false},
      {R"({"x":1})", false, "", true},
      {R"({"cmd":null})", false, "", true},
      {"not json", false, "", false},
      {"", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A failed parse has to clear this old text, since those rows expect "".
    std::string cmd = "stale";
    // Starts as a string, so isObject() turns true only if the parser stored an object here.
    Json::Value object("caller's");
    EXPECT_EQ(TCommon::ParserSyncMsg(c.text, cmd, object), c.ok);
    EXPECT_EQ(cmd, c.cmd);
    EXPECT_EQ(object.isObject(), c.objectSet);
    if (c.ok) {
      EXPECT_TRUE(object.isMember("cmd"));
    }
  }
  // CONFIRM_LOGOUT: the object stays the host's whole object, unchanged.
  std::string cmd;
  Json::Value object;
  ASSERT_TRUE(TCommon::ParserSyncMsg(R"({"cmd":"CONFIRM_LOGOUT","x":1})", cmd, object));
  // The renaming reaches only the cmd out-parameter; the object still holds the host's own word.
  EXPECT_EQ(object["cmd"].asString(), "CONFIRM_LOGOUT");
  EXPECT_EQ(object["x"].asInt(), 1);
}

struct DatagramCase {
  const char* text;
  bool ok;
  const char* cmd;
  const char* module;
  const char* openId;
};

TEST(TCommon, PushProgramDatagramsTable) {
  // exdata may be an object or JSON text inside a string; both forms give note_todo and u1. The
  // arrived message needs exdata, while the connection message passes with an empty one. Parts
  // found before a failure are still delivered: a missing openId leaves "album" in module, but a
  // missing module leaves openId empty too.
  const DatagramCase cases[] = {
      {R"({"cmd":"MQTT_CONNECT_SERVER_SUCCESS","exdata":""})", true, "MQTT_CONNECT_SERVER_SUCCESS", "", ""},
      {R"({"cmd":"MQTT_SUBSCRIBE_MSG_ARRIVED","exdata":"{\"module\":\"note_todo\",\"openId\":\"u1\"}"})", true,
       "MQTT_SUBSCRIBE_MSG_ARRIVED", "note_todo", "u1"},
      {R"({"cmd":"MQTT_SUBSCRIBE_MSG_ARRIVED","exdata":{"module":"note_todo","openId":"u1","x":[1]}})", true,
       "MQTT_SUBSCRIBE_MSG_ARRIVED", "note_todo", "u1"},
      {R"({"cmd":"MQTT_SUBSCRIBE_MSG_ARRIVED"})", false, "MQTT_SUBSCRIBE_MSG_ARRIVED", "", ""},
      {R"({"cmd":"MQTT_SUBSCRIBE_MSG_ARRIVED","exdata":null})", false, "MQTT_SUBSCRIBE_MSG_ARRIVED", "", ""},
      {R"({"cmd":"A","exdata":"{\"module\":\"album\"}"})", false, "A", "album", ""},
      {R"({"cmd":"A","exdata":"{\"openId\":\"u1\"}"})", false, "A", "", ""},
      {R"({"cmd":"A","exdata":"not json"})", false, "A", "", ""},
      {R"({"cmd":"A","exdata":"[1,2]"})", false, "A", "", ""},
      {R"({"cmd":"A","exdata":7})", false, "A", "", ""},
      {"[1]", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Filled beforehand, so an expected "" shows that the parser clears them even when it fails,
    // as for [1].
    std::string cmd = "x", module = "x", openId = "x";
    EXPECT_EQ(TCommon::ParserMqttMsg(c.text, cmd, module, openId), c.ok);
    EXPECT_EQ(cmd, c.cmd);
    EXPECT_EQ(module, c.module);
    EXPECT_EQ(openId, c.openId);
  }
}

TEST(TCommon, WrittenTextsAreExactAndPythonReadsThem) {
  ModuleInfo todo;
  todo.moduleId = MODULE_ID_NOTE;
  todo.cmd = "MQTT_NOTIFY_TODO";
  // Quote, backslash and line feed are escaped, while the two UTF-8 bytes C3 A9 go out as they
  // are. A default ModuleInfo writes moduleId 4, the id named FRAME below.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {TCommon::FormatMqttSendMsg("USER_LOG_IN", "u1"), R"({ "cmd": "USER_LOG_IN", "openId": "u1" })"},
      {TCommon::FormatMqttSendMsg("USER_LOG_OUT", ""), R"({ "cmd": "USER_LOG_OUT", "openId": "" })"},
      {TCommon::FormatMqttSendMsg("USER_LOG_IN", "a\"b\\c\n\xC3\xA9"),
       "{ \"cmd\": \"USER_LOG_IN\", \"openId\": \"a\\\"b\\\\c\\n\xC3\xA9\" }"},
      {TCommon::FormatSyncMsgMsg(todo), R"({ "cmd": "MQTT_NOTIFY_TODO", "exdata": "", "moduleId": 2 })"},
      {TCommon::FormatSyncMsgMsg(ModuleInfo()), R"({ "cmd": "", "exdata": "", "moduleId": 4 })"},
      {TCommon::FormatSyncMsg(todo),
       R"({ "moduleId": 2, "msg": { "cmd": "MQTT_NOTIFY_TODO", "exdata": "", "moduleId": 2 } })"},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    EXPECT_EQ(c.first, c.second);
    texts.push_back(c.first);
  }
  // Equality alone would not show that the expected texts are themselves valid JSON.
  EXPECT_EQ(pushtest::PythonJsonCheck(texts), "");
}

TEST(TCommon, ModuleNames) {
  // The values just outside the range, -1 and 5, must give a name too. The spelling CALLENDAR is
  // part of the expected text.
  const std::pair<int, const char*> cases[] = {{0, "ALBUM"}, {1, "CALLENDAR"}, {2, "NOTE"},   {3, "INFO"},
                                               {4, "FRAME"}, {5, "Unknown"},   {-1, "Unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(TCommon::GetSyncModuleDesc(c.first), c.second) << c.first;
}

TEST(TCommon, DeepNestingIsRefusedWithoutACrash) {
  // Well-formed JSON, 5000 arrays deep. jsoncpp throws once nesting passes its stack limit, so the
  // false expected below also means that no exception gets out of the parsers.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  std::string cmd, module, openId;
  Json::Value object;
  EXPECT_FALSE(TCommon::ParserSyncMsg(deep, cmd, object));
  EXPECT_FALSE(TCommon::ParserMqttMsg(deep, cmd, module, openId));
  const std::string deepExdata =
      R"({"cmd":"A","exdata":")" + std::string(5000, '[') + std::string(5000, ']') + R"("})";
  // The outer text is shallow and parses, so cmd is already "A" when the nested exdata is refused.
  EXPECT_FALSE(TCommon::ParserMqttMsg(deepExdata, cmd, module, openId));
  EXPECT_EQ(cmd, "A");
}

TEST(TCommon, LogDescriptionMasksTheTokenAtEveryDepth) {
  const std::string login =
      R"({"cmd":"USER_LOG_IN","exdata":"{\"openId\":\"u1\",\"token\":\"s3cr3t-tok\"}","token":"s3cr3t-top"})";
  const std::string described = TCommon::DescribeForLog(login);
  // Both tokens begin with s3cr3t, so one search covers the top-level member and the one inside
  // the exdata string.
  EXPECT_EQ(described.find("s3cr3t"), std::string::npos) << described;
  // The length is that of the text before masking.
  EXPECT_NE(described.find("[" + std::to_string(login.size()) + " bytes]"), std::string::npos) << described;
  EXPECT_NE(described.find("u1"), std::string::npos) << described;
  // Not JSON: the length only.
  EXPECT_EQ(TCommon::DescribeForLog("token=abc"), "[9 bytes]");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
