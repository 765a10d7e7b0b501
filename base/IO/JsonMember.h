#pragma once
// Typed reads of the members of a JSON object, written once for every plug-in: a member that is
// missing or of another JSON type reads as the fallback the caller names (the empty or zero value
// unless it says otherwise), and reading below a value that is no object never throws or adds a
// member.
#include <json/json.h>

#include <cstdint>
#include <string>

#include "base/IO/JsonDocument.h"

namespace SystemTool {
namespace JsonMember {

// The member, or a null value when object is no object or has no such member.
inline const Json::Value& Member(const Json::Value& object, const char* key) {
  static const Json::Value kNull;
  if (!object.isObject()) return kNull;
  const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
  return found ? *found : kNull;
}

// Present, also when its value is null.
inline bool Has(const Json::Value& object, const char* key) {
  return object.isObject() && object.find(key, key + std::char_traits<char>::length(key)) != nullptr;
}

inline std::string GetString(const Json::Value& object, const char* key, const std::string& fallback = std::string()) {
  const Json::Value& v = Member(object, key);
  return v.isString() ? v.asString() : fallback;
}
// A whole number within 32 bits (jsoncpp's isInt: 7.0 counts, 7.5 does not).
inline int GetInt(const Json::Value& object, const char* key, int fallback = 0) {
  const Json::Value& v = Member(object, key);
  return v.isInt() ? v.asInt() : fallback;
}
inline std::int64_t GetInt64(const Json::Value& object, const char* key, std::int64_t fallback = 0) {
  const Json::Value& v = Member(object, key);
  return v.isInt64() ? v.asInt64() : fallback;
}
inline double GetDouble(const Json::Value& object, const char* key, double fallback = 0.0) {
  const Json::Value& v = Member(object, key);
  return v.isNumeric() ? v.asDouble() : fallback;
}
inline bool GetBool(const Json::Value& object, const char* key, bool fallback = false) {
  const Json::Value& v = Member(object, key);
  return v.isBool() ? v.asBool() : fallback;
}

// The same over a JsonDocument: the member, or a null document when it is missing.
inline IO::JsonDocument Member(IO::JsonDocument& doc, const std::string& key) {
  if (!doc.IsContain(key)) return IO::JsonDocument();
  return doc.GetKeyValue(key);
}
// True and the member in value when the document holds it (also when it is null).
inline bool Member(IO::JsonDocument& doc, const std::string& key, IO::JsonDocument& value) {
  if (!doc.IsContain(key)) return false;
  value = doc.GetKeyValue(key);
  return true;
}
inline std::string GetString(IO::JsonDocument& doc, const std::string& key,
                             const std::string& fallback = std::string()) {
  const IO::JsonDocument v = Member(doc, key);
  return v.IsString() ? v.ToString() : fallback;
}
inline int GetInt(IO::JsonDocument& doc, const std::string& key, int fallback = 0) {
  const IO::JsonDocument v = Member(doc, key);
  return v.IsInt() ? v.ToInt() : fallback;
}

}  // namespace JsonMember
}  // namespace SystemTool
