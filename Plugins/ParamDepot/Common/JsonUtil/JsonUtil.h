#pragma once
#include <string>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

namespace ServiceConfigNS {

// JSON objects as texts and typed member reads; each gives a success flag and lets no exception
// out.
class JsonUtil {
 public:
  // Parses text, keeping the members in the order of the text; true when obj was set to the
  // top-level object.
  static bool StringToOBJ(const std::string& text, Poco::SharedPtr<Poco::JSON::Object>& obj);
  // One member a line, indented by 4 spaces per level; a null object leaves text as it was.
  static bool OBJToString(const Poco::SharedPtr<Poco::JSON::Object>& obj, std::string& text);

  // True with value set when the member exists and holds that type; value untouched otherwise.
  static bool GetVal(const Poco::SharedPtr<Poco::JSON::Object>& obj, const std::string& key, std::string& value);
  static bool GetVal(const Poco::SharedPtr<Poco::JSON::Object>& obj, const std::string& key,
                     Poco::SharedPtr<Poco::JSON::Object>& value);
  static bool GetVal(const Poco::SharedPtr<Poco::JSON::Object>& obj, const std::string& key,
                     Poco::SharedPtr<Poco::JSON::Array>& value);
};

}  // namespace ServiceConfigNS
