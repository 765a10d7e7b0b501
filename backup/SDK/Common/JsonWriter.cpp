/*
 * Turns a JSON tree into text by recursion. Write chooses the form by value type and hands objects
 * to WriteObject, which calls Write again for each member; both append to the same string. Keys
 * and string values go through QuoteJsonString.
 */
#include "backup/SDK/Common/JsonWriter.h"

#include <algorithm>
#include <vector>

#include <json/json.h>

namespace TBackup {

namespace {

void Write(const Json::Value& value, std::string& out);

void WriteObject(const Json::Value& value, std::string& out) {
  std::vector<std::string> keys = value.getMemberNames();
  // The order is by byte value, so "B" comes before "a", and equal trees give equal text.
  std::sort(keys.begin(), keys.end());
  out += '{';
  bool first = true;
  for (const std::string& key : keys) {
    if (!first) out += ',';
    first = false;
    out += QuoteJsonString(key);
    out += ':';
    Write(value[key], out);
  }
  out += '}';
}

void Write(const Json::Value& value, std::string& out) {
  switch (value.type()) {
    case Json::nullValue:
      out += "null";
      break;
    case Json::intValue:
      // The largest integer type is used so that values beyond 32 bits come out whole.
      out += std::to_string(value.asLargestInt());
      break;
    case Json::uintValue:
      out += std::to_string(value.asLargestUInt());
      break;
    case Json::realValue:
      out += Json::valueToString(value.asDouble());
      break;
    case Json::stringValue:
      out += QuoteJsonString(value.asString());
      break;
    case Json::booleanValue:
      out += value.asBool() ? "true" : "false";
      break;
    case Json::arrayValue: {
      out += '[';
      for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        if (i) out += ',';
        Write(value[i], out);
      }
      out += ']';
      break;
    }
    case Json::objectValue:
      WriteObject(value, out);
      break;
  }
}

}  // namespace

std::string QuoteJsonString(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The two extra bytes are for the quotes; escapes can still make the string grow.
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and wrongly pass the
    // control character test below.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0x0F];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string WriteJson(const Json::Value& value) {
  std::string out;
  Write(value, out);
  return out;
}

}  // namespace TBackup
