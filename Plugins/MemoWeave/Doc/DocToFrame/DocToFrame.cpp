/*
 * Turns one error code into a window notice, where the code calls for one, and a failure event for
 * the usage statistics. It keeps no state of its own and hands both to the DocSyncController.
 */
#include "Plugins/MemoWeave/Doc/DocToFrame/DocToFrame.h"

#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocSyncController.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"
#include "base/MsgName.h"

namespace SyncService {

namespace {

constexpr int kCodeTokenExpired = 401;
constexpr int kCodeCloudSpaceFull = 23000;
// The exdata of the cloud-full notice: the document module's page.
const char* const kCloudFullExdata = "2";

}  // namespace

DocToFrame::~DocToFrame() = default;

void DocToFrame::ProcessErrorCode(int code, const std::string& detail) {
  // Zero means no error, so callers can pass a code on without testing it first.
  if (code == 0) return;
  DocSyncController& controller = DocSyncController::instance();
  const std::vector<std::string> noRecords;
  // The two notices exclude each other, but neither returns early: the event at the end is sent
  // for them as well.
  if (code == kCodeCloudSpaceFull) {
    controller.SendMsgToUI(SocketMsg::Formatting(CommonMsg::CLOUD_SPACE_FULL, kCloudFullExdata, noRecords,
                                                 SocketMsg::kBlank, SocketMsg::kResCodeOk),
                           false, true);
  } else if (code == kCodeTokenExpired) {
    controller.SendMsgToUI(SocketMsg::Formatting(CommonMsg::TOKEN_EXPIRE, SocketMsg::kBlank, noRecords,
                                                 SocketMsg::kBlank, SocketMsg::kResCodeOk),
                           false, false);
  }
  // The enum's underlying type is fixed as int, so a code it does not list, such as 401, can be
  // cast without losing its value.
  const std::string text = detail.empty() ? std::string(DocUtil::GetSyncFailMsgIDDesc(static_cast<DocSyncFailErrCode>(code))) : detail;
  controller.BuryPoint_W688_10259(code, text);
}

}  // namespace SyncService
