/*
 * Relays between the host and the push program over UDP. Init copies the user record from the
 * host, connects the sending socket, starts the receiver and then launches the push program. A
 * datagram enters through Recv on the receiver's thread, and SendMsgToSyncModule drops it, turns
 * it into a notice for one module, or, for a connection result, notifies four modules and reports
 * a usage event. Commands from the host arrive on another thread and change the same user record,
 * so the relay and the setters take m_recordLock.
 */
#include "Plugins/PushRelay/Module/TSyncController.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <exception>

#include <json/json.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Path.h>

#include "Plugins/PushRelay/Common/TCommon.h"
#include "base/Clock/DateTime.h"
#include "base/CommonTool.h"
#include "base/ExceptionLog.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/Sync/UsageEvent.h"

namespace SyncServiceTPush {

namespace {

// Appended to OLMAR_EXCUTABLE_PATH with no separator added in between.
const char* const kPushAppPath = "../tpush/PushCourier";
const char* const kConnectionEventId = "W688|10176";

// The Warn line of a failed step, in the form the bridge's logs use.
void WarnCurrentException(const char* function) {
  // The caller passes its own __func__, because here that would name this helper.
  SystemTool::LogDetail::WriteCurrentException(pSysLog, __FILE__, function, __LINE__);
}

// Reads and writes of a switch share this one mapping. The pointer leads into the record passed
// in, so for m_userInfo the lock must be held as long as it is used. Null means the module has no
// switch.
bool* SwitchField(SyncUserInfo& info, ModuleIdEnum module) {
  switch (module) {
    case MODULE_ID_ALBUM: return &info.albumSyncOn;
    case MODULE_ID_CALLENDAR: return &info.calendarSyncOn;
    case MODULE_ID_NOTE: return &info.noteSyncOn;
    case MODULE_ID_INFO: return &info.infoSyncOn;
    default: return nullptr;
  }
}

// The default case serves MODULE_ID_INFO: the caller has already passed CheckModule, whose table
// holds just the four module ids.
const char* SwitchOffText(ModuleIdEnum module) {
  switch (module) {
    case MODULE_ID_ALBUM: return "Album switch is close ,no notification required";
    case MODULE_ID_CALLENDAR: return "Callendar switch is close,no notification required";
    case MODULE_ID_NOTE: return "Note switch is close,no notification required";
    default: return "Info switch is close,no notification required";
  }
}

// Thrown when a sign-in cannot be converted; SetUserInfo catches it, logs it and returns false.
struct ConversionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

// An absent member returns false and leaves out untouched, which is how SetUserInfo keeps old
// values. A member that is present but null, an array or an object throws instead.
template <>
bool TSyncController::GetJsonValue<std::string>(const Json::Value& object, const std::string& key, std::string& out) {
  if (!object.isMember(key)) return false;
  const Json::Value& v = object[key];
  if (v.isString()) {
    out = v.asString();
  } else if (v.isIntegral()) {
    // Unsigned is tried first so that values above the signed 64-bit maximum survive; negative
    // ones take the signed path. A real with a whole value counts as integral too, so 3.0 becomes
    // "3".
    out = v.isUInt64() ? std::to_string(v.asUInt64()) : std::to_string(v.asInt64());
  } else if (v.isNumeric() || v.isBool()) {
    out = v.asString();
  } else {
    throw ConversionError("member " + key + " is no text");
  }
  return true;
}

// Absent members behave as in the string version. Text is true unless it is empty, "0" or "false"
// in any letter case, so "False" gives false but "no" gives true.
template <>
bool TSyncController::GetJsonValue<bool>(const Json::Value& object, const std::string& key, bool& out) {
  if (!object.isMember(key)) return false;
  const Json::Value& v = object[key];
  if (v.isBool()) {
    out = v.asBool();
  } else if (v.isNumeric()) {
    out = v.asDouble() != 0;
  } else if (v.isString()) {
    std::string s = v.asString();
    // The unsigned char parameter matters: tolower is undefined for negative char values, which
    // non-ASCII bytes can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out = !(s.empty() || s == "0" || s == "false");
  } else {
    throw ConversionError("member " + key + " is no bool");
  }
  return true;
}

TSyncController::TSyncController() = default;

TSyncController::~TSyncController() {
  // No datagram may reach a controller whose members are going.
  UDPServer::Stop();
}

// The order matters: the host pointer and the push key table must be ready before the receiver can
// call Recv, and the push program starts last so that the receiver is started first. An exception
// is logged and skips the remaining steps.
void TSyncController::Init(ISyncController* controller) {
  try {
    m_controller = controller;
    // Filled on this thread before the receiver starts, so no lock is contended yet.
    {
      // The host fills a local copy between two short lock scopes, so its code never runs under
      // m_recordLock.
      SyncUserInfo filled;
      {
        std::lock_guard<std::mutex> lock(m_recordLock);
        filled = m_userInfo;
      }
      controller->GetUserInfo(filled);
      std::lock_guard<std::mutex> lock(m_recordLock);
      m_userInfo = filled;
    }
    InitMqttMappingMsg();
    auto client = std::make_shared<Poco::Net::DatagramSocket>(Poco::Net::SocketAddress::IPv4);
    // Connecting a datagram socket only fixes the peer address and sends nothing, so it works
    // before the push program is running.
    client->connect(Poco::Net::SocketAddress(UDP_SERVER_IP, static_cast<Poco::UInt16>(kPushAppPort)));
    // Not inherited by the push program started below.
    ::fcntl(client->impl()->sockfd(), F_SETFD, FD_CLOEXEC);
    // Stored only once connected: after a failed connect it stays null and SendMsgToTPushApp
    // returns without sending.
    m_client = client;
    UDPServer::Start(UDP_SERVER_IP, kBridgePort);
    StartTPushApp();
  } catch (...) {
    WarnCurrentException(__func__);
  }
  OLOG_INFO("TSyncController start");
}

// Must run before the receiver starts, since CheckModule reads the table without a lock. The three
// note keys share one module, and so one switch, but keep separate commands.
void TSyncController::InitMqttMappingMsg() {
  const std::pair<const char*, ModuleInfo> rows[] = {
      {"album", {MODULE_ID_ALBUM, MQTTMsg::MQTT_NOTIFY_ALBUM}},
      {"calendar", {MODULE_ID_CALLENDAR, MQTTMsg::MQTT_NOTIFY_CALLENDAR}},
      {"note_note", {MODULE_ID_NOTE, MQTTMsg::MQTT_NOTIFY_NOTE}},
      {"note_todo", {MODULE_ID_NOTE, MQTTMsg::MQTT_NOTIFY_TODO}},
      {"note_doc", {MODULE_ID_NOTE, MQTTMsg::MQTT_NOTIFY_DOC}},
      {"os", {MODULE_ID_INFO, MQTTMsg::MQTT_NOTIFY_INFO}},
  };
  for (const auto& row : rows) m_pushKeys[row.first] = row.second;
}

bool TSyncController::StartTPushApp() const {
  try {
    Poco::Path path(OLMAR_EXCUTABLE_PATH + kPushAppPath);
    OLOG_INFO("Start tpush app");
    path.makeAbsolute();
    SystemTool::CommonTool::StartProcess(path.toString(), {}, false);
    return true;
  } catch (...) {
    WarnCurrentException(__func__);
  }
  return false;
}

// Logs what DescribeForLog makes of the text, not the text itself. The result is true even when
// the relay drops the message.
bool TSyncController::Recv(const std::string& text) {
  OLOG_INFO("%s", TCommon::DescribeForLog(text));
  SendMsgToSyncModule(text);
  return true;
}

// The lock ends with the return, so the caller can go on to call the host without it. A module
// without a switch counts as off.
bool TSyncController::SwitchOf(ModuleIdEnum module) {
  std::lock_guard<std::mutex> lock(m_recordLock);
  const bool* on = SwitchField(m_userInfo, module);
  return on && *on;
}

// False means dropped: no host, unparsable text, another user's openId or an unknown push key. A
// notice held back by its switch and an unknown command are only logged and still return true. For
// example, an arrived message with key "note_todo" becomes MQTT_NOTIFY_TODO for MODULE_ID_NOTE and
// is sent if noteSyncOn is set.
bool TSyncController::SendMsgToSyncModule(const std::string& text) {
  if (!m_controller) return false;
  std::string cmd, pushKey, openId;
  if (!TCommon::ParserMqttMsg(text, cmd, pushKey, openId)) return false;
  if (cmd == MQTTMsg::MQTT_SUBSCRIBE_MSG_ARRIVED) {
    {
      // Its own scope, so the lock is released before SwitchOf takes the same non-recursive mutex.
      std::lock_guard<std::mutex> lock(m_recordLock);
      if (openId != m_userInfo.openId) return false;
    }
    ModuleInfo info;
    if (!CheckModule(pushKey, info)) return false;
    const std::string notice = TCommon::FormatSyncMsgMsg(info);
    OLOG_INFO("%s", notice);
    if (SwitchOf(info.moduleId)) {
      m_controller->SendMsgToModule(info.moduleId, notice);
    } else {
      OLOG_WARN("%s", SwitchOffText(info.moduleId));
    }
    return true;
  }
  if (cmd == MQTTMsg::MQTT_CONNECT_SERVER_SUCCESS || cmd == MQTTMsg::MQTT_ALL_SERVER_CONNECT_FAILED) {
    // Connection results concern the link and not a user's data, so neither openId nor the
    // switches are checked here.
    for (ModuleIdEnum module : {MODULE_ID_ALBUM, MODULE_ID_CALLENDAR, MODULE_ID_NOTE, MODULE_ID_INFO}) {
      ModuleInfo info;
      info.moduleId = module;
      info.cmd = cmd;
      m_controller->SendMsgToModule(module, TCommon::FormatSyncMsgMsg(info));
    }
    Report(cmd == MQTTMsg::MQTT_CONNECT_SERVER_SUCCESS ? BURIED_POINT_CONNECTED : BURIED_POINT_ALL_FAILED);
    return true;
  }
  OLOG_WARN("Unknown mqtt notify msg :%s", cmd);
  return true;
}

// Resets info first, so an unknown key leaves a default ModuleInfo and not the caller's earlier
// content.
bool TSyncController::CheckModule(const std::string& pushKey, ModuleInfo& info) {
  info = ModuleInfo();
  auto it = m_pushKeys.find(pushKey);
  if (it == m_pushKeys.end()) {
    OLOG_WARN("Unknown mqtt module :%s", pushKey);
    return false;
  }
  info = it->second;
  return true;
}

void TSyncController::Report(BuriedPointType type) {
  Json::Value value(Json::objectValue);
  // 0 stands for connected, 1 for the other outcome.
  value["mode"] = type == BURIED_POINT_CONNECTED ? 0 : 1;
  SystemTool::IO::JsonWriteOptions style;
  style.spacing = SystemTool::IO::JsonWriteOptions::Spacing::Spaced;
  const std::int64_t now =
      SystemTool::Clock::DateTime::Now(true, SystemTool::Clock::DateRegion::Local).ToMsTime_t();
  m_controller->Report(SystemTool::WriteUsageEvent(kConnectionEventId, 0, now, value, 0,
                                                   SystemTool::UsageTimeForm::Number, style));
}

void TSyncController::SendMsgToTPushApp(const std::string& text) {
  try {
    if (!m_client) return;
    m_client->sendBytes(text.data(), static_cast<int>(text.size()));
  } catch (...) {
    WarnCurrentException(__func__);
  }
}

// The lock covers the whole copy, change and store, so a concurrent switch change is not
// overwritten by an older copy. Members missing from exdata keep their values: {"openId": 7,
// "noteSyncOn": "0"} sets openId to "7" and noteSyncOn to false and leaves the token as it was.
bool TSyncController::SetUserInfo(const Json::Value& message) {
  std::lock_guard<std::mutex> lock(m_recordLock);
  try {
    if (!message.isObject()) throw ConversionError("no command object");
    const Json::Value& exdata = message["exdata"];
    // The const operator[] yields null for a missing member, so absent and null exdata both end
    // here.
    if (exdata.isNull()) throw ConversionError("no exdata");
    Json::Value user;
    std::string error;
    if (!TCommon::ParseJson(TCommon::TextOf(exdata), user, error)) throw ConversionError("exdata is no JSON");
    if (!user.isObject()) throw ConversionError("exdata is no JSON object");
    // Into a copy: a member that fails to convert leaves the record as it was.
    SyncUserInfo next = m_userInfo;
    GetJsonValue(user, "openId", next.openId);
    GetJsonValue(user, "token", next.token);
    GetJsonValue(user, "albumSyncOn", next.albumSyncOn);
    GetJsonValue(user, "calendarSyncOn", next.calendarSyncOn);
    GetJsonValue(user, "noteSyncOn", next.noteSyncOn);
    GetJsonValue(user, "infoSyncOn", next.infoSyncOn);
    m_userInfo = next;
    return true;
  } catch (...) {
    WarnCurrentException(__func__);
  }
  return false;
}

SyncUserInfo& TSyncController::GetUserInfo() { return m_userInfo; }

// A module without a switch leaves the record unchanged; the closing Info line is written either
// way.
void TSyncController::SetSyncSwitchState(ModuleIdEnum module, bool on) {
  std::lock_guard<std::mutex> lock(m_recordLock);
  if (bool* field = SwitchField(m_userInfo, module)) {
    *field = on;
  } else {
    OLOG_WARN("Unknown moduleId :%d", static_cast<int>(module));
  }
  OLOG_INFO("Set moduleId switch : %s -- %s", TCommon::GetSyncModuleDesc(module), on ? "Open" : "Close");
}

// Ends receiving only. m_client stays, so a command still being handled can reach the push
// program.
void TSyncController::Stop() { UDPServer::Stop(); }

}  // namespace SyncServiceTPush
