#pragma once
// Inputs that tell compact JSON writers apart, with the bytes each of the product's three JSON
// styles gives for them: the plug-ins' (jsoncpp's compact writer with UTF-8 copied), the base
// document's (whole reals without ".0", a null root as an empty text) and the backup library's
// (upper-case hex in "\u00XX"). Shared by the base and the backup library's tests, so every style
// is pinned by the same table.
#include <json/json.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace testsupport {

struct JsonWritePin {
  const char* name;
  Json::Value value;
  std::string plugin;
  // nullptr: the same bytes as plugin.
  const char* document = nullptr;
  const char* backup = nullptr;

  std::string Document() const { return document ? document : plugin; }
  std::string Backup() const { return backup ? backup : plugin; }
};

inline std::vector<JsonWritePin> JsonWritePins() {
  std::vector<JsonWritePin> pins;
  auto add = [&](const char* name, Json::Value value, std::string plugin, const char* document = nullptr,
                 const char* backup = nullptr) {
    JsonWritePin pin;
    pin.name = name;
    pin.value = std::move(value);
    pin.plugin = std::move(plugin);
    pin.document = document;
    pin.backup = backup;
    pins.push_back(std::move(pin));
  };

  add("control characters", Json::Value(std::string("\x01\x1f\x7f\b\f\n\r\t", 8)),
      "\"\\u0001\\u001f\x7f\\b\\f\\n\\r\\t\"", nullptr, "\"\\u0001\\u001F\x7f\\b\\f\\n\\r\\t\"");
  add("NUL inside a text", Json::Value(std::string("a\0b", 3)), R"("a\u0000b")");
  add("quote, backslash, slash", Json::Value("\"\\/"), R"("\"\\/")");
  add("UTF-8 copied", Json::Value("\xE4\xB8\xAD \xC3\xA9 \xF0\x9F\x93\xB7"),
      "\"\xE4\xB8\xAD \xC3\xA9 \xF0\x9F\x93\xB7\"");
  add("invalid UTF-8 copied", Json::Value("\xFF\xFE \xC3 \xED\xA0\x80 \xC0\xAF"),
      "\"\xFF\xFE \xC3 \xED\xA0\x80 \xC0\xAF\"");

  Json::Value reals(Json::arrayValue);
  for (double d : {2.0, 0.1, -0.0, 1.5, 1e21, 1e-7, 123456789012345680.0, 100.0,
                   std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()})
    reals.append(d);
  add("reals", reals,
      "[2.0,0.10000000000000001,-0.0,1.5,1e+21,9.9999999999999995e-08,1.2345678901234568e+17,100.0,null,"
      "1e+9999,-1e+9999]",
      "[2,0.10000000000000001,-0,1.5,1e+21,9.9999999999999995e-08,1.2345678901234568e+17,100,null,"
      "1e+9999,-1e+9999]");

  Json::Value integers(Json::arrayValue);
  integers.append(Json::Int64(std::numeric_limits<std::int64_t>::min()));
  integers.append(Json::Int64(std::numeric_limits<std::int64_t>::max()));
  integers.append(Json::UInt64(std::numeric_limits<std::uint64_t>::max()));
  integers.append(-1);
  integers.append(0);
  integers.append(Json::UInt(7));
  add("integers", integers, "[-9223372036854775808,9223372036854775807,18446744073709551615,-1,0,7]");

  Json::Value nested(Json::objectValue);
  nested["a"] = Json::Value(Json::arrayValue);
  nested["b"] = Json::Value(Json::objectValue);
  nested["c"].append(Json::Value(Json::arrayValue));
  nested["c"].append(Json::Value(Json::objectValue));
  nested["d"].append(Json::Value(Json::objectValue));
  nested["d"][0]["e"] = Json::Value(Json::arrayValue);
  add("nested empty arrays and objects", nested, R"({"a":[],"b":{},"c":[[],{}],"d":[{"e":[]}]})");

  // Inserted out of order; names that differ in case, length, a NUL, an escape and a non-ASCII byte.
  Json::Value keys(Json::objectValue);
  for (const std::string& key : {std::string("b"), std::string("a"), std::string("B"), std::string("_"),
                                 std::string("aa"), std::string(), std::string("10"), std::string("9"),
                                 std::string("\xC3\xA9"), std::string("a\0b", 3), std::string("k\"\n")})
    keys[key] = static_cast<int>(key.size());
  add("key order", keys,
      "{\"\":0,\"10\":2,\"9\":1,\"B\":1,\"_\":1,\"a\":1,\"a\\u0000b\":3,\"aa\":2,\"b\":1,\"k\\\"\\n\":3,"
      "\"\xC3\xA9\":2}");

  Json::Value scalars(Json::arrayValue);
  scalars.append(Json::Value());
  scalars.append(true);
  scalars.append(false);
  scalars.append("");
  add("scalars", scalars, R"([null,true,false,""])");
  add("null root", Json::Value(), "null", "");
  add("empty object", Json::Value(Json::objectValue), "{}");
  add("empty array", Json::Value(Json::arrayValue), "[]");
  return pins;
}

}  // namespace testsupport
