/*
 * Translates between the link's texts and JSON objects whose "op" member tells their kind. The
 * builders fill a Json::Value and print it through Compact; ParseFrame goes the other way,
 * checking the shape step by step and giving the reason in why when a frame is refused. Nothing is
 * kept between calls.
 */
#include "outside/bridgekit/Src/BridgeFrames.h"

#include <memory>

#include <json/json.h>

namespace bridgekit {

namespace {

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // With no indentation the frame is one line, and line breaks inside a text are escaped. Members
  // come out sorted by key, so name "a" with data "hi" gives {"data":"hi","name":"a","op":"send"}.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// A member that must be a text when present; absent reads as empty.
bool Text(const Json::Value& frame, const char* key, std::string& out) {
  const Json::Value& v = frame[key];
  // An explicit JSON null counts as absent too.
  if (v.isNull()) {
    out.clear();
    return true;
  }
  if (!v.isString()) return false;
  out = v.asString();
  return true;
}

}  // namespace

std::string SendFrame(const std::string& name, const std::string& data) {
  Json::Value f;
  f["op"] = "send";
  f["name"] = name;
  f["data"] = data;
  return Compact(f);
}

std::string ForwardFrame(const std::string& source, const std::vector<std::string>& targets, const std::string& data) {
  Json::Value f;
  f["op"] = "forward";
  f["source"] = source;
  // Typed as an array from the start, so that no targets prints as [] and not as null.
  Json::Value list(Json::arrayValue);
  for (const auto& t : targets) list.append(t);
  f["targets"] = list;
  f["data"] = data;
  return Compact(f);
}

std::string CommandFrame(long long id, const std::string& name, const std::string& data) {
  Json::Value f;
  f["op"] = "command";
  f["id"] = static_cast<Json::Int64>(id);
  f["name"] = name;
  f["data"] = data;
  return Compact(f);
}

std::string ReplyFrame(long long id, const std::string& data) {
  Json::Value f;
  f["op"] = "reply";
  f["id"] = static_cast<Json::Int64>(id);
  f["data"] = data;
  return Compact(f);
}

InFrame ParseFrame(const std::string& text) {
  InFrame in;
  Json::Value frame;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string error;
  // Arrays and plain values can parse as well, but members can be looked up by name only in an
  // object.
  if (!reader->parse(text.data(), text.data() + text.size(), &frame, &error) || !frame.isObject()) {
    in.why = "not a JSON object";
    return in;
  }
  const Json::Value& op = frame["op"];
  if (!op.isString()) {
    in.why = "no \"op\"";
    return in;
  }
  const Json::Value& id = frame["id"];
  // A whole number written as 7.0 is accepted as 7. A missing or non-numeric id is not refused
  // here; hasId is what tells it from a real id of 0.
  if (id.isIntegral()) {
    in.id = id.asInt64();
    in.hasId = true;
  }
  const std::string kind = op.asString();
  const char* nameKey = "name";
  if (kind == "message") {
    in.kind = InFrame::Kind::Message;
  } else if (kind == "forward") {
    in.kind = InFrame::Kind::Forward;
    // A forward names its sender under "source", which ends up in the same name field.
    nameKey = "source";
  } else if (kind == "command") {
    in.kind = InFrame::Kind::Command;
  } else if (kind == "reply") {
    in.kind = InFrame::Kind::Reply;
  } else {
    in.why = "unknown \"op\" " + kind;
    return in;
  }
  if (!Text(frame, nameKey, in.name) || !Text(frame, "data", in.data)) {
    // The kind was set above, so it must be taken back before the frame is returned.
    in.kind = InFrame::Kind::Junk;
    in.why = "a member that is not a text";
  }
  return in;
}

}  // namespace bridgekit
