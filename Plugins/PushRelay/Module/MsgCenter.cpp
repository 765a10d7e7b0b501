/*
 * Dispatches the host's commands. Init stores the controller and binds one handler to each command
 * name; ProcessMsg parses a text, looks up the handler and returns its answer, or false for
 * unreadable, unknown or failed commands. The handlers act through the controller, so Init must
 * come first and the controller must stay alive while commands are processed.
 */
#include "Plugins/PushRelay/Module/MsgCenter.h"

#include <exception>

#include <json/json.h>
#include <Poco/Error.h>
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>

#include "Plugins/PushRelay/Common/TCommon.h"
#include "Plugins/PushRelay/Module/TSyncController.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"

namespace SyncServiceTPush {

namespace {

// "moduleId" at the top level of the command: a JSON number or a numeric text.
int ModuleIdOf(const Json::Value& message) {
  const Json::Value& id = message["moduleId"];
  if (id.isNull()) throw Poco::InvalidAccessException("Can not convert empty value.");
  // A real number without a fraction counts as integral, so 2.0 gives 2, while 1.5 and true fall
  // through to the last exception. The text "2" is parsed and "2x" throws; ProcessMsg turns these
  // exceptions into false.
  if (id.isIntegral() && id.isInt()) return id.asInt();
  if (id.isString()) return Poco::NumberParser::parse(id.asString());
  throw Poco::SyntaxException("moduleId is no number");
}

}  // namespace

bool MsgCenter::Init(TSyncController* controller) {
  m_controller = controller;
  using namespace std::placeholders;
  // The bound functions hold this object's address, so it must stay in place while they are
  // registered.
  RegisterMsg(MQTTMsg::USER_LOG_IN, std::bind(&MsgCenter::Login, this, _1, _2));
  RegisterMsg(MQTTMsg::USER_LOG_OUT, std::bind(&MsgCenter::Logout, this, _1, _2));
  RegisterMsg(MQTTMsg::OPEN_SYNC_BUTTON, std::bind(&MsgCenter::OpenSyncButton, this, _1, _2));
  RegisterMsg(MQTTMsg::CLOSE_SYNC_BUTTON, std::bind(&MsgCenter::CloseSyncButton, this, _1, _2));
  RegisterMsg(MQTTMsg::SYNC_LOCAL_DIRTY_DATA_COMMON, std::bind(&MsgCenter::SyncNow, this, _1, _2));
  return true;
}

bool MsgCenter::ProcessMsg(const std::string& text) {
  std::string cmd;
  Json::Value message;
  if (!TCommon::ParserSyncMsg(text, cmd, message)) return false;
  try {
    MsgHandler handler = GetCBFunc(cmd);
    if (!handler) {
      OLOG_WARN("Unknown msg :%s", cmd);
      return false;
    }
    OLOG_INFO("Process msg :%s", cmd);
    return handler(cmd, message);
  } catch (const Poco::Exception& e) {
    OLOG_WARN("Poco exception :%s ", e.displayText());
  } catch (const std::exception& e) {
    OLOG_WARN("Std exception :%s ", e.what());
  } catch (...) {
    const int code = Poco::Error::last();
    OLOG_WARN("Unknown exception :%d-%s", code, Poco::Error::getMessage(code));
  }
  return false;
}

bool MsgCenter::Login(const std::string& cmd, const Json::Value& message) {
  // The datagram takes its openId from the stored user, so the user is stored first; refused data
  // sends nothing.
  if (!m_controller->SetUserInfo(message)) return false;
  m_controller->SendMsgToTPushApp(TCommon::FormatMqttSendMsg(cmd, m_controller->GetUserInfo().openId));
  return true;
}

bool MsgCenter::Logout(const std::string& cmd, const Json::Value&) {
  // The command's own members are not read: the openId is that of the stored user.
  m_controller->SendMsgToTPushApp(TCommon::FormatMqttSendMsg(cmd, m_controller->GetUserInfo().openId));
  return true;
}

bool MsgCenter::OpenSyncButton(const std::string&, const Json::Value& message) {
  m_controller->SetSyncSwitchState(static_cast<ModuleIdEnum>(ModuleIdOf(message)), true);
  return true;
}

bool MsgCenter::CloseSyncButton(const std::string&, const Json::Value& message) {
  m_controller->SetSyncSwitchState(static_cast<ModuleIdEnum>(ModuleIdOf(message)), false);
  return true;
}

bool MsgCenter::SyncNow(const std::string&, const Json::Value&) {
  // MODULE_ID_FRAME is left out because it stands for no sync module.
  for (ModuleIdEnum module : {MODULE_ID_ALBUM, MODULE_ID_CALLENDAR, MODULE_ID_NOTE, MODULE_ID_INFO})
    m_controller->SetSyncSwitchState(module, true);
  return true;
}

}  // namespace SyncServiceTPush
