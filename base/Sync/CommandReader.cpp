/*
 * Parses JSON command texts and reads typed members from them without letting a parse exception
 * out. Both getters go through Member, so a missing key, a root that isn't an object and a value
 * of the wrong type all end in the same false.
 */
#include "base/Sync/CommandReader.h"

#include <cstring>
#include <exception>
#include <memory>

#include <json/json.h>

namespace SystemTool {

bool CommandReader::Parse(const std::string& text, Json::Value& root) {
  std::string error;
  return Parse(text, root, error);
}

bool CommandReader::Parse(const std::string& text, Json::Value& root, std::string& error) {
  error.clear();
  if (text.size() > kMaxTextSize) {
    error = "text too large";
    return false;
  }
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &root, &error);
  } catch (const std::exception& e) {
    // jsoncpp throws past its nesting limit.
    error = e.what();
    return false;
  }
}

const Json::Value* CommandReader::Member(const Json::Value& root, const char* key) {
  // A bare 5 is a valid root for the default reader, and jsoncpp's find throws on a value that is
  // neither object nor null.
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
  // Whole numbers within int range pass, so 3.0 is taken, while 3.5 and 3000000000 are refused.
  if (!value || !value->isInt()) return false;
  out = value->asInt();
  return true;
}

}  // namespace SystemTool
