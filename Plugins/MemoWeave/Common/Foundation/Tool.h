#pragma once
#include <cstdint>
#include <string>

namespace Json {
class Value;
}

namespace SyncService {

// Small stateless helpers of the notes plug-in. Every function is re-entrant.
class Tool {
 public:
  Tool() = delete;

  static std::string UTF8toGBK(const std::string& text);
  static std::string GBKtoUTF8(const std::string& text);

  // Typed member reads: true and out set only when value is an object holding key with the
  // right JSON type; anything else (null pointer, array, string, missing member) gives false
  // and leaves out as it was. Never throws.
  static bool GetStringJson(const Json::Value* value, const char* key, std::string& out);
  static bool GetBoolJson(const Json::Value* value, const char* key, bool& out);
  static bool GetIntJson(const Json::Value* value, const char* key, int32_t& out);
  static bool GetInt64Json(const Json::Value* value, const char* key, int64_t& out);
  static bool GetDoubleJson(const Json::Value* value, const char* key, double& out);

  static void TrimString(std::string& text);
  static void SandwichString(std::string& text, const char* mark);
  static void ReplaceString(std::string& text, const std::string& from, const std::string& to);
  // The quoting rule for a text placed between single quotes in SQL.
  static std::string TransferredStrForSql(const std::string& text);
  static int32_t StringNumber(const std::string& text, const std::string& part);

  static int64_t GetCurTime();
  static std::string GetGUID();
  static std::string GetRealPath(const std::string& path);
  static void SleepMS(int32_t ms);
  static std::string DoubletoString(double value, int32_t digits);
  static void ReadText(const std::string& path, std::string& out);
  // Unpacks every entry of the archive under destination (a folder path ending in "/").
  // False when the archive cannot be opened or any entry could not be written completely.
  static bool Unzip(const std::string& archive, const std::string& destination);
};

}  // namespace SyncService
