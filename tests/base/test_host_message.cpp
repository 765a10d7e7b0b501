// The message for the host's window: its members and their bytes under both writers the plug-ins use.
#include <gtest/gtest.h>

#include <json/json.h>

#include <string>

#include "base/IO/JsonDocument.h"
#include "base/IO/JsonWrite.h"
#include "base/Sync/HostMessage.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::HostMessage;
using SystemTool::IO::WriteJson;

TEST(HostMessage, BytesOfEachRecordIdTable) {
  Json::Value ids(Json::arrayValue);
  ids.append(static_cast<Json::Int64>(9007199254740993LL));
  ids.append("g-1");
  Json::Value table(Json::objectValue);
  table["a"] = 1;

  struct Case {
    Json::Value recordIdTable;
    std::string expected;
  };
  const Case cases[] = {
      {ids,
       R"({"moduleId":7,"msg":{"cmd":"syncDone","exdata":"{\"k\":\"é\"}","recordIdTable":[9007199254740993,"g-1"],)"
       R"("resCode":-3,"resMsg":"a\"b","taskId":4294967296}})"},
      {Json::Value(),
       R"({"moduleId":7,"msg":{"cmd":"syncDone","exdata":"{\"k\":\"é\"}","recordIdTable":null,)"
       R"("resCode":-3,"resMsg":"a\"b","taskId":4294967296}})"},
      {table,
       R"({"moduleId":7,"msg":{"cmd":"syncDone","exdata":"{\"k\":\"é\"}","recordIdTable":{"a":1},)"
       R"("resCode":-3,"resMsg":"a\"b","taskId":4294967296}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteJson(HostMessage(7, "syncDone", 4294967296LL, c.recordIdTable, R"({"k":"é"})", "a\"b", -3)),
              c.expected);
  }
}

// The album writes its messages through the document writer: with whole numbers only, the bytes
// are the same as the compact writer's.
TEST(HostMessage, DocumentWriterGivesTheSameBytes) {
  Json::Value ids(Json::arrayValue);
  ids.append(static_cast<Json::Int64>(12));
  const Json::Value message = HostMessage(0, "albumSync", 0, ids, std::string(), "Normal", 0);
  const std::string expected =
      R"({"moduleId":0,"msg":{"cmd":"albumSync","exdata":"","recordIdTable":[12],"resCode":0,"resMsg":"Normal","taskId":0}})";
  EXPECT_EQ(WriteJson(message), expected);
  EXPECT_EQ(SystemTool::IO::JsonDocument(message).ToJson(), expected);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
