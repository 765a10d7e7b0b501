#pragma once
// The library's JSON style: compact, members in ascending key order, UTF-8 copied unchanged,
// only '"', '\' and control characters escaped ("\u00XX" with upper-case hex).
#include <string>

#include <json/json.h>

#include "base/IO/JsonWrite.h"

namespace TBackup {

constexpr SystemTool::IO::JsonWriteOptions kJsonStyle{SystemTool::IO::JsonWriteOptions::KeyOrder::Sorted,
                                                      SystemTool::IO::JsonWriteOptions::HexCase::Upper,
                                                      SystemTool::IO::JsonWriteOptions::WholeReals::WithPoint};

inline std::string WriteJson(const Json::Value& value) { return SystemTool::IO::WriteJson(value, kJsonStyle); }
// A JSON string literal of text, quotes included.
inline std::string QuoteJsonString(const std::string& text) { return WriteJson(Json::Value(text)); }

}  // namespace TBackup
