#pragma once
// Typed reads of reply members: a member that is missing or of another JSON type reads as the
// empty or zero value, and reading below a value that is no object never throws.
#include <json/json.h>

#include <cstdint>
#include <string>

namespace AlbumSpace {
namespace ReplyRead {

inline const Json::Value& Member(const Json::Value& object, const char* key) {
  static const Json::Value kNull;
  if (!object.isObject()) return kNull;
  const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
  return found ? *found : kNull;
}

inline bool Has(const Json::Value& object, const char* key) { return object.isObject() && object.isMember(key); }

inline std::string Text(const Json::Value& object, const char* key) {
  const Json::Value& v = Member(object, key);
  return v.isString() ? v.asString() : std::string();
}
inline int Int(const Json::Value& object, const char* key) {
  const Json::Value& v = Member(object, key);
  return v.isInt() ? v.asInt() : 0;
}
inline std::int64_t Int64(const Json::Value& object, const char* key) {
  const Json::Value& v = Member(object, key);
  return v.isInt64() ? v.asInt64() : 0;
}
inline double Double(const Json::Value& object, const char* key) {
  const Json::Value& v = Member(object, key);
  return v.isNumeric() ? v.asDouble() : 0.0;
}
inline bool Bool(const Json::Value& object, const char* key) {
  const Json::Value& v = Member(object, key);
  return v.isBool() ? v.asBool() : false;
}

}  // namespace ReplyRead
}  // namespace AlbumSpace
