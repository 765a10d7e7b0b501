/*
 * Wraps a payload in the text sent to the host and stamps it with an id made of a shared prefix
 * and the current time. The prefix is a single static string, so it is read and replaced under a
 * lock and handed out as a copy.
 */
#include "backup/SDK/Common/WebsocketMsg.h"

#include <json/json.h>

#include "backup/SDK/Common/Clock.h"
#include "backup/SDK/Common/JsonWriter.h"

namespace TBackup {

std::mutex WebsocketMsg::s_uuidLock;
std::string WebsocketMsg::uuid = "albumbackupwebsocketmsg";

namespace {
constexpr const char* kMsgPrefix = "msg:";
}

WebsocketMsg::WebsocketMsg(const std::string& msgName) : name(msgName) {}

void WebsocketMsg::SetUuid(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(s_uuidLock);
  uuid = prefix;
}

std::string WebsocketMsg::GetUuid() {
  std::lock_guard<std::mutex> lock(s_uuidLock);
  return uuid;
}

std::string WebsocketMsg::ToString(const std::string& payload) const {
  const std::int64_t now = NowMs();
  Json::Value root(Json::objectValue);
  root["msgId"] = GetUuid() + std::to_string(now);
  root["name"] = name;
  root["payload"] = payload;
  return kMsgPrefix + WriteJson(root);
}

std::string WebsocketMsg::ToString(const std::string& key, const std::string& value) const {
  Json::Value payload(Json::objectValue);
  payload[key] = value;
  // The inner object is serialised here and again as a string member, so a receiver has to parse
  // twice.
  return ToString(WriteJson(payload));
}

}  // namespace TBackup
