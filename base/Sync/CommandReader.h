#pragma once
#include <cstddef>
#include <string>

namespace Json {
class Value;
}

namespace SystemTool {

// Reads the JSON command texts a host hands to a plug-in's Receive, and the JSON texts they carry
// as exdata, the way every plug-in reads them: jsoncpp's default reader, and member look-ups that
// take a value only when it has the expected type. A text that does not parse is never an
// exception, only a false result.
class CommandReader {
 public:
  // Texts longer than this are not parsed.
  static constexpr std::size_t kMaxTextSize = 16 * 1024 * 1024;

  CommandReader() = delete;

  // False when the text is no JSON (too deep or too large included); root is then unspecified.
  static bool Parse(const std::string& text, Json::Value& root);
  // As Parse, with the parser's message in error when it fails.
  static bool Parse(const std::string& text, Json::Value& root, std::string& error);
  // The member of an object; null for a missing member and for anything that is not an object.
  static const Json::Value* Member(const Json::Value& root, const char* key);
  // The member's value when it is a string, respectively an integer jsoncpp's isInt accepts;
  // otherwise false and out unchanged.
  static bool GetString(const Json::Value& root, const char* key, std::string& out);
  static bool GetInt(const Json::Value& root, const char* key, int& out);
};

}  // namespace SystemTool
