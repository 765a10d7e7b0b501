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
}

bool JsonUtil::StringToOBJ(const std::string& text, Poco::SharedPtr<Poco::JSON::Object>& obj) {
  if (text.empty()) {
    OLOG_ERROR("string empty");
    return false;
  }
  try {
    Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
    Poco::Dynamic::Var result = parser.parse(text);
    Poco::JSON::Object::Ptr parsed = result.extract<Poco::JSON::Object::Ptr>();
    if (parsed.isNull()) {
      OLOG_ERROR("object nullptr");
      return false;
    }
    obj = parsed;
    return true;
  } catch (const Poco::JSON::JSONException& e) {
    OLOG_ERROR("JSONException : %s", e.message());
  } catch (const Poco::Exception& e) {
    OLOG_ERROR("Exception:%s", e.displayText());
  } catch (const std::exception& e) {
    OLOG_ERROR("exception:%s", e.what());
  } catch (...) {
    OLOG_ERROR("unexpected Exception for jsonstr:%s", text);
  }
  return false;
}

bool JsonUtil::OBJToString(const Poco::SharedPtr<Poco::JSON::Object>& obj, std::string& text) {
  if (obj.isNull()) return false;
  try {
    std::ostringstream out;
    obj->stringify(out, kIndent);
    text = out.str();
    return true;
  } catch (const Poco::JSON::JSONException& e) {
    OLOG_ERROR("JSONException : %s", e.message());
  } catch (const Poco::Exception& e) {
    OLOG_ERROR("Exception:%s", e.displayText());
  } catch (const std::exception& e) {
    OLOG_ERROR("exception:%s", e.what());
  } catch (...) {
    OLOG_ERROR("unexpected Exception");
  }
  return false;
}

bool JsonUtil::GetVal(const Poco::SharedPtr<Poco::JSON::Object>& obj, const std::string& key, std::string& value) {
  if (key.empty() || obj.isNull()) return false;
  try {
    if (!obj->has(key)) return false;
    Poco::Dynamic::Var member = obj->get(key);
    if (!member.isString()) return false;
    value = member.extract<std::string>();
    return true;
  } catch (...) {
    return false;
  }
}

bool JsonUtil::GetVal(const Poco::SharedPtr<Poco::JSON::Object>& obj, const std::string& key,
                      Poco::SharedPtr<Poco::JSON::Object>& value) {
  if (key.empty() || obj.isNull()) return false;
  try {
    if (!obj->has(key)) return false;
    // A member set by code may hold an object itself rather than a shared pointer to one.
    Poco::Dynamic::Var member = obj->get(key);
    if (member.type() == typeid(Poco::JSON::Object::Ptr)) {
      Poco::JSON::Object::Ptr held = member.extract<Poco::JSON::Object::Ptr>();
      if (held.isNull()) return false;
      value = held;
      return true;
    }
    if (member.type() == typeid(Poco::JSON::Object)) {
      value = new Poco::JSON::Object(member.extract<Poco::JSON::Object>());
      return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}

bool JsonUtil::GetVal(const Poco::SharedPtr<Poco::JSON::Object>& obj, const std::string& key,
                      Poco::SharedPtr<Poco::JSON::Array>& value) {
  if (key.empty() || obj.isNull()) return false;
  try {
    Poco::JSON::Array::Ptr member = obj->getArray(key);
    if (member.isNull()) return false;
    value = member;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace ServiceConfigNS
