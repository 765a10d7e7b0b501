/*
 * Turns a reply text into a verdict in two stages: parsing, then a walk through the envelope that
 * stops at the first fault. Check runs both, Read only the walk, so a caller that already holds
 * the tree gets the same verdict. ForLog parses on its own and judges nothing. No state is kept
 * between calls.
 */
#include "base/Sync/ReplyEnvelope.h"

#include <exception>
#include <memory>

#include <json/json.h>

namespace SystemTool {

namespace {

const char* const kCode = "code";
const char* const kMsg = "msg";
const char* const kData = "data";
// Bounds what a server's own message adds to one log record.
constexpr std::size_t kMaxLoggedMsgBytes = 200;

// Returns null for an absent key. The root must be an object or null, as jsoncpp's find rejects
// other types; callers therefore test isObject first.
const Json::Value* Member(const Json::Value& root, const char* key) {
  return root.find(key, key + std::char_traits<char>::length(key));
}

}  // namespace

bool ReplyEnvelope::Parse(const std::string& text, Json::Value& root, std::string& errors) {
  errors.clear();
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const std::exception& e) {
    // jsoncpp throws past its nesting limit.
    errors = e.what();
    return false;
  }
}

ReplyEnvelope::Result ReplyEnvelope::Check(const std::string& text, const Options& options, Json::Value& root) {
  std::string errors;
  if (!Parse(text, root, errors)) {
    // A fresh Result already carries NotJson, so only the parser's text is added.
    Result result;
    result.parseErrors = errors;
    return result;
  }
  return Read(root, options);
}

ReplyEnvelope::Result ReplyEnvelope::Read(const Json::Value& root, const Options& options) {
  Result result;
  if (!root.isObject()) {
    result.fault = Fault::NotObject;
    return result;
  }
  const Json::Value* code = Member(root, kCode);
  // For a code of 3000000000, Int64 keeps the number, Int32 ends in CodeNotInteger, MissingAsZero
  // and PresentAsZero give 0, and UnreadableAsUnusable gives -1.
  const bool whole = code && (options.reading == CodeReading::Int64 ? code->isInt64() : code->isInt());
  if (whole) {
    result.code = options.reading == CodeReading::Int64 ? code->asInt64() : code->asInt();
  } else if (options.reading == CodeReading::MissingAsZero) {
    result.code = kCodeOk;
  } else if (options.reading == CodeReading::UnreadableAsUnusable) {
    result.code = kCodeUnreadable;
  } else if (code && options.reading == CodeReading::PresentAsZero) {
    result.code = kCodeOk;
  } else {
    result.fault = code ? Fault::CodeNotInteger : Fault::NoCode;
    return result;
  }
  // The -1 of an unreadable code also lands here, so it is reported as Refused and not as a code
  // fault.
  if (result.code != kCodeOk) {
    const Json::Value* msg = Member(root, kMsg);
    if (msg && msg->isString()) {
      result.msg = msg->asString();
      result.hasMsg = true;
    }
    result.fault = Fault::Refused;
    return result;
  }
  if (options.needData) {
    const Json::Value* data = Member(root, kData);
    if (!data || !data->isObject()) {
      result.fault = Fault::NoData;
      return result;
    }
  }
  result.fault = Fault::None;
  return result;
}

// For {"code":5,"msg":"no"} the result is "code:5 msg:no 21B"; a text that does not parse to an
// object gives its length alone.
std::string ReplyEnvelope::ForLog(const std::string& reply) {
  const std::string length = std::to_string(reply.size()) + "B";
  Json::Value root;
  std::string errors;
  if (!Parse(reply, root, errors) || !root.isObject()) return length;
  std::string out;
  const Json::Value* code = Member(root, kCode);
  if (code && code->isIntegral()) out += "code:" + std::to_string(code->asLargestInt()) + " ";
  const Json::Value* msg = Member(root, kMsg);
  if (msg && msg->isString()) out += "msg:" + msg->asString().substr(0, kMaxLoggedMsgBytes) + " ";
  return out + length;
}

}  // namespace SystemTool
