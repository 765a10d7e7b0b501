/*
 * Keeps the current openId, stores it with the client version in BaseInfo and sends both to the
 * report-server program by UDP. Init takes the host's controller, Start asks it for the user,
 * makes the client and launches the program, and a login message given to ProcessMsg later
 * replaces the openId. The mutex guards the controller pointer, the user info and the client
 * pointer; it is held just long enough to copy them, never during a call to the host, the database
 * or the network. DBHelper must be ready before Start, which writes to the database.
 */
#include "Plugins/UsageTally/Module/ReportSyncController.h"

#include <Poco/Exception.h>
#include <Poco/Net/UDPClient.h>
#include <Poco/Path.h>

#include <stdexcept>
#include <vector>

#include "Plugins/UsageTally/Common/DBHelper.h"
#include "Plugins/UsageTally/Common/ReportDefine.h"
#include "Plugins/UsageTally/Common/ReportGuard.h"
#include "Plugins/UsageTally/Config/Config.h"
#include "base/BaseHeader.h"
#include "base/CommonTool.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/SFormat.h"
#include "base/SqlText.h"
#include "base/Sync/UsageEvent.h"

namespace SyncServiceReport {

namespace {

const char* const kCmdKey = "cmd";
const char* const kExdataKey = "exdata";
const char* const kOpenIdKey = "openId";
const char* const kNoticeOpenIdKey = "openID";
const char* const kNoticeVersionKey = "tessaryVersion";
const char* const kMsgTypeKey = "msgType";
const char* const kUpdateOpenId = "updateOpenID";
const char* const kBaseInfoOpenId = "OpenID";
const char* const kBaseInfoVersion = "TessaryVersion";

// The text of a member that is a text; empty for anything else or a missing member.
std::string TextMember(SystemTool::IO::JsonDocument& doc, const char* key) {
  if (!doc.IsObject() || !doc.IsContain(key)) return std::string();
  SystemTool::IO::JsonDocument member = doc.GetKeyValue(key);
  return member.IsString() ? member.ToString() : std::string();
}

}  // namespace

ReportSyncController& ReportSyncController::instance() {
  static ReportSyncController controller;
  return controller;
}

ReportSyncController::ReportSyncController() = default;
ReportSyncController::~ReportSyncController() = default;

void ReportSyncController::Init(ISyncController* controller) {
  std::lock_guard<std::mutex> lock(mutex);
  syncController = controller;
}

void ReportSyncController::Start() {
  REPORT_GUARD(false, [this] {
    ISyncController* controller = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      controller = syncController;
    }
    // Without a controller there is neither a client nor a started program.
    if (!controller) return false;
    // Filled outside the lock: the host's call may take its time.
    SyncUserInfo filled;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The copy starts from the present values, so whatever GetUserInfo leaves alone survives the
      // write-back.
      filled = userInfo;
    }
    controller->GetUserInfo(filled);
    {
      std::lock_guard<std::mutex> lock(mutex);
      userInfo = filled;
    }
    SaveUserBaseInfoToDB();
    // The last argument, false, makes a client that only sends and does not listen. UDP needs no
    // running peer, so the client can be made before the program starts.
    auto client = std::make_shared<Poco::Net::UDPClient>(REPORT_COMMON::UDP_SERVER_IP, SystemTool::ReportServerPort(),
                                                         false);
    {
      std::lock_guard<std::mutex> lock(mutex);
      udpClient = client;
    }
    Poco::Path program(OLMAR_EXCUTABLE_PATH + kReportServerProgram);
    program.makeAbsolute();
    SystemTool::CommonTool::StartProcess(program.toString(), {}, false);
    OLOG_INFO("ReportSyncController start");
    return true;
  });
}

void ReportSyncController::SaveUserBaseInfoToDB() {
  using SystemTool::SqlText::Literal;
  const std::string openId = GetOpenID();
  const std::string version = Config::instance().clientVersion;
  // The templates have no quotes around {0} and {1}, so each text value has to pass through
  // Literal to become valid SQL.
  std::vector<std::string> batch = {
      SFormat("insert or replace into BaseInfo(key, value) values({0}, {1});", Literal(kBaseInfoOpenId),
              Literal(openId)),
      SFormat("insert or replace into BaseInfo(key, value) values({0}, {1});", Literal(kBaseInfoVersion),
              Literal(version)),
  };
  // With "u1" signed in, rows marked "visitor" become rows of "u1". An empty openId must not get
  // here: it would wipe the mark by which the next sign-in finds these rows.
  if (!openId.empty() && openId != kVisitorOpenId)
    batch.push_back(SFormat("update OperLog set extData4 = {0} where extData4 = {1};", Literal(openId),
                            Literal(kVisitorOpenId)));
  DBHelper::instance().BatExecSql(batch);
}

void ReportSyncController::ProcessMsg(const std::string& msg) {
  REPORT_GUARD(false, [&] {
    std::string error;
    SystemTool::IO::JsonDocument doc = SystemTool::IO::JsonDocument::FromJson(msg, error);
    // A message that does not parse gets an empty command and leaves below like one meant for
    // another receiver.
    const std::string command = error.empty() ? TextMember(doc, kCmdKey) : std::string();
    if (command != CommonMsg::USER_LOG_IN) return false;
    const std::string exdataText = TextMember(doc, kExdataKey);
    // exdata is JSON packed in a string, as in "exdata":"{\"openId\":\"u1\"}", so it needs a
    // second parse.
    SystemTool::IO::JsonDocument exdata = SystemTool::IO::JsonDocument::FromJson(exdataText, error);
    if (!error.empty()) {
      OLOG_WARN("exdata formate error :%s", error);
      return false;
    }
    if (!exdata.IsObject()) throw std::invalid_argument("exdata is not an object");
    const std::string openId = TextMember(exdata, kOpenIdKey);
    {
      // The lock must end with this block: the calls below take the same mutex in GetOpenID, and a
      // std::mutex locked twice by one thread can deadlock.
      std::lock_guard<std::mutex> lock(mutex);
      userInfo.openId = openId;
    }
    // Both calls read the openId stored above. A failed send is logged by its own guard, and the
    // save still follows.
    SendOpenIDToReportServer();
    SaveUserBaseInfoToDB();
    OLOG_INFO("openid update : %s", command);
    return true;
  });
}

void ReportSyncController::SendOpenIDToReportServer() {
  REPORT_GUARD(false, [this] {
    SystemTool::IO::JsonDocument exdata;
    exdata.SetKeyValue(kNoticeOpenIdKey, GetOpenID());
    exdata.SetKeyValue(kNoticeVersionKey, Config::instance().clientVersion);
    SystemTool::IO::JsonDocument notice;
    notice.SetKeyValue(kMsgTypeKey, kUpdateOpenId);
    // Unlike in the login message, exdata is handed over as a document and not as a string, and
    // its key is spelled openID.
    notice.SetKeyValue(kExdataKey, exdata);
    return SendMsg(notice.ToJson());
  });
}

std::string ReportSyncController::GetOpenID() {
  std::lock_guard<std::mutex> lock(mutex);
  return userInfo.openId;
}

bool ReportSyncController::SendMsg(const std::string& msg) {
  return REPORT_GUARD(false, [&] {
    std::shared_ptr<Poco::Net::UDPClient> client;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The copied pointer keeps the client alive during the send, even if Start puts another one
      // in its place.
      client = udpClient;
    }
    if (!client) throw Poco::NullPointerException();
    // The copy gives a writable buffer, which the const msg does not.
    std::string bytes = msg;
    client->send(&bytes[0], static_cast<int>(bytes.size()));
    // UDP confirms no delivery, so true only means that the send raised no exception.
    return true;
  });
}

}  // namespace SyncServiceReport
