// The compact JSON styles pinned byte for byte on inputs that tell writers apart.
#include <gtest/gtest.h>

#include <json/json.h>

#include <string>

#include "base/IO/JsonDocument.h"
#include "tests/support/JsonWritePins.h"

namespace {

using SystemTool::IO::JsonDocument;

// jsoncpp's own compact writer as the plug-ins configured it; commentStyle left at its default
// in the to-do client's copy.
std::string JsoncppCompact(const Json::Value& value, bool dropComments) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  if (dropComments) builder["commentStyle"] = "None";
  return Json::writeString(builder, value);
}

TEST(JsonWritePins, JsoncppCompactWriterGivesThePluginColumn) {
  for (const auto& pin : testsupport::JsonWritePins()) {
    EXPECT_EQ(JsoncppCompact(pin.value, true), pin.plugin) << pin.name;
    EXPECT_EQ(JsoncppCompact(pin.value, false), pin.plugin) << pin.name;
  }
}

TEST(JsonWritePins, DocumentToJsonGivesTheDocumentColumn) {
  for (const auto& pin : testsupport::JsonWritePins()) {
    JsonDocument doc(pin.value);
    EXPECT_EQ(doc.ToJson(), pin.Document()) << pin.name;
  }
}

}  // namespace
