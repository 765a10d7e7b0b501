/*
 * Links the engine to the host through one atomic controller pointer, which each method using it
 * loads once, so the null test and the call see the same controller. Without one, messages and
 * reports are dropped and the user checks give fixed answers. Init also builds the addresses in
 * DocURL, so it must run with a controller before requests are sent. The gates have two sources:
 * the control state in NoteControlInfo and the user record the controller fills.
 */
#include "Plugins/MemoWeave/Doc/DocCommon/DocSyncController.h"

#include <json/json.h>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocURL.h"
#include "base/PocoCommon.h"
#include "base/Sync/ISyncController.h"
#include "base/Sync/SyncUserInfo.h"
#include "base/Sync/UsageEvent.h"

namespace SyncService {

namespace {

// The document engine's module id in its pass results.
constexpr int kDocModuleId = 23;
constexpr int kPType = 0;

}  // namespace

DocSyncController& DocSyncController::instance() {
  static DocSyncController controller;
  return controller;
}

DocSyncController::DocSyncController() = default;
DocSyncController::~DocSyncController() = default;

void DocSyncController::Init(ISyncController* controller) {
  m_controller.store(controller);
  // A null controller leaves the addresses of an earlier Init in place.
  if (!controller) return;
  std::string host;
  controller->GetHost(host);
  DocURL::instance().SetHost(host);
}

void DocSyncController::SendMsgToUI(const std::string& text, bool flag1, bool flag2) {
  ISyncController* controller = m_controller.load();
  if (!controller || text.empty()) return;
  controller->SendMsg(text, flag1, flag2);
}

void DocSyncController::SendMsgToReport(const std::string& text) {
  if (ISyncController* controller = m_controller.load()) controller->Report(text);
}

void DocSyncController::BuryPoint_W688_10085(bool success) {
  Json::Value value(Json::objectValue);
  value["result"] = success ? 1 : 0;
  value["moduleID"] = kDocModuleId;
  const std::string text = SystemTool::WriteUsageEvent("W688|10085", kPType, PocoCommon::GetMillTimestamp(), value,
                                                       1, SystemTool::UsageTimeForm::Text);
  if (ISyncController* controller = m_controller.load()) controller->Report(text);
}

void DocSyncController::BuryPoint_W688_10259(int code, const std::string& detail) {
  Json::Value value(Json::objectValue);
  value["model"] = "doc";
  value["fail_reason"] = code;
  value["fail_info"] = detail;
  const std::string text = SystemTool::WriteUsageEvent("W688|10259", kPType, PocoCommon::GetMillTimestamp(), value,
                                                       0, SystemTool::UsageTimeForm::Text);
  if (ISyncController* controller = m_controller.load()) controller->Report(text);
}

bool DocSyncController::IsLoginAndSwitchOpen() const {
  return NoteControlInfo::GetInstance()->GetControl() == NoteControlInfo::SyncOn;
}

// Not the opposite of IsLoginAndSwitchOpen: this asks the host's user record, not the control
// state. For a tourist while the control state is not SyncOn, both are false.
bool DocSyncController::IsLoginAndSwitchClose() const {
  ISyncController* controller = m_controller.load();
  if (!controller) return true;
  SyncUserInfo info;
  controller->GetUserInfo(info);
  return !info.isTourist && !info.noteSyncOn;
}

bool DocSyncController::IsTourist() const {
  ISyncController* controller = m_controller.load();
  // False here but true in IsLoginAndSwitchClose: with no controller the pair reads as signed in
  // with sync off.
  if (!controller) return false;
  SyncUserInfo info;
  controller->GetUserInfo(info);
  return info.isTourist;
}

bool DocSyncController::AllowSync(NOTE_DOC_MSG id) const {
  // Answered before the control state is read, so a logout sync can still run once sync is off.
  if (id == DOC_LOGOUT_SYNC) return true;
  return NoteControlInfo::GetInstance()->GetControl() == NoteControlInfo::SyncOn;
}

}  // namespace SyncService
