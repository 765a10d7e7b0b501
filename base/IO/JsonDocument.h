#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

// Callers that use Get/Set/the value constructor include <json/json.h> themselves.
namespace Json {
class Value;
}

namespace SystemTool {
namespace IO {

// A jsoncpp value plus the text of the last failed or refused operation. A success never clears the
// error text. Wrong-type member or index access is caught here (null result, error text set) so that
// an unexpected reply can never end the process.
class JsonDocument {
 public:
  JsonDocument();
  JsonDocument(const Json::Value& value);
  // Takes the value over without a copy (a large reply costs as much to copy as to parse).
  JsonDocument(Json::Value&& value);
  JsonDocument(const JsonDocument& other);
  JsonDocument& operator=(const JsonDocument& other);
  ~JsonDocument();

  void Initialize();
  void Destory();
  std::string GetErrorMsg() const;

  // Parsing and writing
  bool ParseFromFile(const std::string& path);
  bool ParseFromData(const std::string& text, JsonDocument& target);
  static JsonDocument FromJson(const std::string& text, std::string& error);
  static JsonDocument FromJsonFile(const std::string& path, std::string& error);
  std::string ToJson();
  bool WriteToFile(const std::string& path);
  bool Flush(const std::string& path);

  // Type tests
  bool IsNull();
  bool IsObject();
  bool IsBool() const;
  bool IsInt() const;
  bool IsLongLong() const;
  bool IsDouble() const;
  bool IsString() const;
  bool IsArray() const;
  bool IsEmpty();

  // Typed reads with defaults
  std::string ToString() const;
  int ToInt() const;
  long long ToLongLong() const;
  unsigned long long ToULongLong() const;
  double ToDouble() const;
  bool ToBool() const;

  // Objects
  bool GetKeys(std::vector<std::string>& keys);
  bool IsContain(const std::string& key);
  JsonDocument GetKeyValue(const std::string& key);
  Json::Value& Get(const std::string& key);
  void Set(const std::string& key, const Json::Value& value);
  void SetKeyValue(const std::string& key, int value);
  void SetKeyValue(const std::string& key, const std::string& value);
  // A literal must not fall to the bool overload (pointer-to-bool beats the string conversion).
  void SetKeyValue(const std::string& key, const char* value);
  void SetKeyValue(const std::string& key, double value);
  void SetKeyValue(const std::string& key, unsigned int value);
  void SetKeyValue(const std::string& key, long long value);
  void SetKeyValue(const std::string& key, unsigned long long value);
  void SetKeyValue(const std::string& key, bool value, bool unused = true);
  void SetKeyValue(const std::string& key, JsonDocument& value);
  void ToMap(std::map<std::string, std::string>& out);

  // Arrays
  JsonDocument& Append(const std::string& value);
  JsonDocument& Append(int value);
  JsonDocument& Append(double value);
  JsonDocument& Append(long long value);
  JsonDocument& Append(JsonDocument value);
  void SetArray(JsonDocument& source);
  JsonDocument operator[](unsigned int index);
  unsigned int Size() const;
  JsonDocument& RemoveAt(int index);
  JsonDocument& Resize(int size);
  void Clear();

 private:
  struct Impl;
  bool AppendDocumentValue(const JsonDocument& value);
  void SetTypeError(const char* what);

  std::unique_ptr<Impl> m_impl;
};

}  // namespace IO
}  // namespace SystemTool
