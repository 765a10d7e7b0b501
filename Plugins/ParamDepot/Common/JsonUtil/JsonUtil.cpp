/*
 * Converts between JSON text and Poco objects and reads typed members, giving false instead of
 * letting exceptions out. The two conversions run inside Converted, which logs what was thrown.
 * The getters go through ReadMember, which stays silent because an absent or differently typed
 * member is an ordinary answer. Output values are assigned only on success, so a caller's default
 * survives a failure.
 */
#include "Plugins/ParamDepot/Common/JsonUtil/JsonUtil.h"

#include <exception>
#include <sstream>
#include <typeinfo>

#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include "base/LogHeader.h"

namespace ServiceConfigNS {

namespace {

constexpr unsigned int kIndent = 4;

// Runs a conversion; what it throws is logged for the operation named and gives false.
template <typename Step>
bool Converted(const char* operation, const std::string& unexpected, Step step) {
  // The handlers run from the most derived type to the most general: a JSONException is a Poco
  // exception, which is a std::exception, so another order would hide the specific ones.
  try {
    return step();
  } catch (const Poco::JSON::JSONException& e) {
    OLOG_AT_IN(operation, 4, OLMAR_EMPTY_STRING, false, "JSONException : %s", e.message());
  } catch (const Poco::Exception& e) {
    OLOG_AT_IN(operation, 4, OLMAR_EMPTY_STRING, false, "Exception:%s", e.displayText());
  } catch (const std::exception& e) {
    OLOG_AT_IN(operation, 4, OLMAR_EMPTY_STRING, false, "exception:%s", e.what());
  } catch (...) {
    OLOG_AT_IN(operation, 4, OLMAR_EMPTY_STRING, false, "%s", unexpected);
  }
  return false;
}

// Hands the member to read when the key and the object are usable; nothing thrown gets out.
template <typename Read>
bool ReadMember(const Poco::SharedPtr<Poco::JSON::Object>& obj, const std::string& key, Read read) {
  if (key.empty() || obj.isNull()) return false;
  try {
    // The key is tested first, so an absent member gives false without running the reader.
    return obj->has(key) && read(obj->get(key));
  } catch (...) {
    return false;
  }
}

// True, with value set, when the member holds a non-null shared pointer to a T.
template <typename T>
bool Held(const Poco::Dynamic::Var& member, Poco::SharedPtr<T>& value) {
  // The exact type is compared because extract throws on a mismatch. A JSON null or a number
  // therefore simply gives false.
  if (member.type() != typeid(Poco::SharedPtr<T>)) return false;
  Poco::SharedPtr<T> held = member.extract<Poco::SharedPtr<T>>();
  if (held.isNull()) return false;
  value = held;
  return true;
}

}  // namespace

bool JsonUtil::StringToOBJ(const std::string& text, Poco::SharedPtr<Poco::JSON::Object>& obj) {
  if (text.empty()) {
    OLOG_ERROR("string empty");
    return false;
  }
  // Taken outside the lambda, where __func__ would name the lambda's call operator instead of this
  // method.
  const char* const operation = __func__;
  return Converted(operation, "unexpected Exception for jsonstr:" + text, [&] {
    // The argument true makes the parsed objects keep their keys in the order of the text.
    Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
    Poco::Dynamic::Var result = parser.parse(text);
    // Text whose root is an array, such as [1,2], parses but fails here: extract throws, Converted
    // logs it and the result is false.
    Poco::JSON::Object::Ptr parsed = result.extract<Poco::JSON::Object::Ptr>();
    if (parsed.isNull()) {
      OLOG_AT_IN(operation, 4, OLMAR_EMPTY_STRING, false, "object nullptr");
      return false;
    }
    obj = parsed;
    return true;
  });
}

bool JsonUtil::OBJToString(const Poco::SharedPtr<Poco::JSON::Object>& obj, std::string& text) {
  if (obj.isNull()) return false;
  return Converted(__func__, "unexpected Exception", [&] {
    // Written to a stream first, so text keeps its old content if stringify throws half-way.
    std::ostringstream out;
    obj->stringify(out, kIndent);
    text = out.str();
    return true;
  });
}

bool JsonUtil::GetVal(const Poco::SharedPtr<Poco::JSON::Object>& obj, const std::string& key, std::string& value) {
  return ReadMember(obj, key, [&](const Poco::Dynamic::Var& member) {
    // No conversion takes place: a member holding the number 5 gives false, not "5".
    if (!member.isString()) return false;
    value = member.extract<std::string>();
    return true;
  });
}

bool JsonUtil::GetVal(const Poco::SharedPtr<Poco::JSON::Object>& obj, const std::string& key,
                      Poco::SharedPtr<Poco::JSON::Object>& value) {
  return ReadMember(obj, key, [&](const Poco::Dynamic::Var& member) {
    // A member set by code may hold an object itself rather than a shared pointer to one.
    if (member.type() == typeid(Poco::JSON::Object)) {
      // Makes a separate copy, so later changes to value do not reach the object inside obj. The
      // shared pointer case below hands out the same object instead.
      value = new Poco::JSON::Object(member.extract<Poco::JSON::Object>());
      return true;
    }
    return Held<Poco::JSON::Object>(member, value);
  });
}

bool JsonUtil::GetVal(const Poco::SharedPtr<Poco::JSON::Object>& obj, const std::string& key,
                      Poco::SharedPtr<Poco::JSON::Array>& value) {
  return ReadMember(obj, key, [&](const Poco::Dynamic::Var& member) { return Held<Poco::JSON::Array>(member, value); });
}

}  // namespace ServiceConfigNS
