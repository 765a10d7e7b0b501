#pragma once
// The library's one JSON writer: compact, members in ascending key order, UTF-8 copied unchanged,
// only '"', '\' and control characters escaped ("\u00XX" with upper-case hex).
#include <string>

namespace Json {
class Value;
}

namespace TBackup {

std::string WriteJson(const Json::Value& value);
// A JSON string literal of text, quotes included.
std::string QuoteJsonString(const std::string& text);

}  // namespace TBackup
