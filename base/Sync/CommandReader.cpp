#include "base/Sync/CommandReader.h"

#include <cstring>
#include <exception>
#include <memory>

#include <json/json.h>

namespace SystemTool {

bool CommandReader::Parse(const std::string& text, Json::Value& root) {
  if (text.size() > kMaxTextSize) return false;
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const std::exception&) {
    // jsoncpp throws past its nesting limit.
    return false;
  }
}

const Json::Value* CommandReader::Member(const Json::Value& root, const char* key) {
  if (!root.isObject()) return nullptr;
  return root.find(key, key + std::strlen(key));
}

bool CommandReader::GetString(const Json::Value& root, const char* key, std::string& out) {
  const Json::Value* value = Member(root, key);
  if (!value || !value->isString()) return false;
  out = value->asString();
  return true;
}

bool CommandReader::GetInt(const Json::Value& root, const char* key, int& out) {
  const Json::Value* value = Member(root, key);
  if (!value || !value->isInt()) return false;
  out = value->asInt();
  return true;
}

}  // namespace SystemTool
