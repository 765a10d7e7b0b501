/*
 * Drives a TSyncController against a recording host: notices relayed to modules, connection
 * changes passed to four modules, sign-ins that change the user record, and sends to the push
 * program. Notices enter by a direct SendMsgToSyncModule call or as datagrams to the bridge port,
 * which the controller handles on another thread; the tests wait on the host before reading those
 * results. The host files its calls by slot: "14" for messages to modules, "10" for usage events,
 * "8" for the request for the user record. The fixture starts a new controller for each test and
 * stops it afterwards.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "Plugins/PushRelay/Module/TSyncController.h"
#include "Plugins/UsageTally/Report.h"
#include "tests/Plugins/PushRelay/support/PushTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

using SyncServiceTPush::TSyncController;

// The target is written out first and stored as a string, so exdata is JSON text inside the JSON
// and not a nested object.
std::string Notice(const std::string& pushKey, const std::string& openId) {
  Json::Value target(Json::objectValue);
  target["module"] = pushKey;
  target["openId"] = openId;
  Json::Value d(Json::objectValue);
  d["cmd"] = "MQTT_SUBSCRIBE_MSG_ARRIVED";
  d["exdata"] = Json::writeString(Json::StreamWriterBuilder(), target);
  return Json::writeString(Json::StreamWriterBuilder(), d);
}

// Takes the whole command, not just its exdata. The parse result is not checked, so the text
// itself must be valid JSON.
Json::Value Login(const std::string& exdata) {
  Json::Value v;
  Json::Reader().parse(exdata, v);
  return v;
}

// The controller over the recording host, started as the plug-in starts it; datagrams reach it
// from the push program's port.
class ControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    SyncUserInfo user;
    user.openId = "u1";
    user.token = "t1";
    // Comes before Init, because the controller asks the host for this record while it starts.
    host.SetUserInfo(user, true);
    controller = std::make_unique<TSyncController>();
    controller->Init(&host);
  }
  void TearDown() override {
    // The receiving thread calls into host, so it has to end before the fixture's members go. In
    // tests that stop the controller themselves this is a second Stop.
    controller->Stop();
    controller.reset();
  }
  // A failed ASSERT leaves only this helper; the test body goes on, though the test is marked as
  // failed.
  void Send(const std::string& text) { ASSERT_TRUE(pushApp.SendTo(pushtest::kBridgePort, text)); }

  pushtest::CourierRecord courier;
  pushtest::ThreadRecordingController host;
  pushtest::UdpEnd pushApp{0};
  // Declared last, so it would be destroyed first, before the host it points to.
  std::unique_ptr<TSyncController> controller;
};

struct Target {
  const char* pushKey;
  int moduleId;  // -1: no entry
  const char* cmd;
};

TEST_F(ControllerTest, NoticeRelayByPushKeySwitchAndOpenId) {
  const Target targets[] = {{"album", 0, "MQTT_NOTIFY_ALBUM"},        {"calendar", 1, "MQTT_NOTIFY_CALLENDAR"},
                            {"note_note", 2, "MQTT_NOTIFY_NOTE"},     {"note_todo", 2, "MQTT_NOTIFY_TODO"},
                            {"note_doc", 2, "MQTT_NOTIFY_DOC"},       {"os", 3, "MQTT_NOTIFY_INFO"},
                            {"photo", -1, ""}};
  // "U1" differs from the owner only in case and must be turned away like "u2".
  const char* openIds[] = {"u1", "u2", "U1"};
  std::vector<std::string> written;
  for (const auto& t : targets) {
    for (bool on : {true, false}) {
      // The other switches get the opposite of the one under test, so a relay that looked at the
      // wrong switch would fail in both rounds. For "photo", which has no module, the four
      // switches simply share one state.
      for (int id = 0; id < 4; ++id) controller->SetSyncSwitchState(static_cast<ModuleIdEnum>(id), !on);
      if (t.moduleId >= 0) controller->SetSyncSwitchState(static_cast<ModuleIdEnum>(t.moduleId), on);
      for (const char* openId : openIds) {
        SCOPED_TRACE(std::string(t.pushKey) + (on ? " on " : " off ") + openId);
        const bool owner = std::string(openId) == "u1";
        const std::size_t before = host.Slot("14").size();
        // The result says whether the notice was meant for this user and a known module, not
        // whether it was passed on: with the switch off it is still true, but no call follows.
        EXPECT_EQ(controller->SendMsgToSyncModule(Notice(t.pushKey, openId)), owner && t.moduleId >= 0);
        // No wait is needed, as a direct call has relayed the notice by the time it returns.
        const auto calls = host.Slot("14");
        if (owner && on && t.moduleId >= 0) {
          ASSERT_EQ(calls.size(), before + 1);
          EXPECT_EQ(calls.back().moduleId, t.moduleId);
          EXPECT_EQ(calls.back().text, std::string("{ \"cmd\": \"") + t.cmd + "\", \"exdata\": \"\", \"moduleId\": " +
                                           std::to_string(t.moduleId) + " }");
          written.push_back(calls.back().text);
        } else {
          EXPECT_EQ(calls.size(), before);
        }
      }
    }
  }
  // Of the 7 x 2 x 3 = 42 combinations, only the six known keys with their switch on and openId
  // "u1" produce a text.
  EXPECT_EQ(written.size(), 6u);
  EXPECT_EQ(pushtest::PythonJsonCheck(written), "");
  // Other names do nothing and count as handled; a notice turned away is not kept for later.
  EXPECT_TRUE(controller->SendMsgToSyncModule(R"({"cmd":"SOMETHING_ELSE","exdata":""})"));
  EXPECT_TRUE(host.Slot("14").size() == written.size());
}

TEST_F(ControllerTest, ConnectionChangeReachesAllFourModulesThenOneUsageEvent) {
  const std::pair<const char*, int> cases[] = {{"MQTT_CONNECT_SERVER_SUCCESS", 0},
                                               {"MQTT_ALL_SERVER_CONNECT_FAILED", 1}};
  std::size_t expected14 = 0;
  std::size_t expected10 = 0;
  std::vector<std::string> texts;
  std::vector<std::string> events;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // With every switch off, and the push key ignored.
    Send(std::string(R"({"cmd":")") + c.first + R"(","exdata":"{\"module\":\"photo\",\"openId\":\"zz\"}"})");
    // The slots keep growing over both rounds, so the expected totals do too: 4 and 1 after the
    // first, 8 and 2 after the second.
    expected14 += 4;
    expected10 += 1;
    // The usage event is the last of the five calls, so once it is there the four module calls are
    // as well.
    ASSERT_TRUE(host.WaitFor("10", expected10));
    const auto all = host.HostCalls();
    // Takes the five calls of this round, modules 0 to 3 in order and then the event; whatever
    // came earlier is cut off.
    std::vector<pushtest::HostCall> tail(all.end() - 5, all.end());
    for (int m = 0; m < 4; ++m) {
      EXPECT_EQ(tail[static_cast<std::size_t>(m)].slot, "14");
      EXPECT_EQ(tail[static_cast<std::size_t>(m)].moduleId, m);
      EXPECT_EQ(tail[static_cast<std::size_t>(m)].text, std::string("{ \"cmd\": \"") + c.first +
                                                           "\", \"exdata\": \"\", \"moduleId\": " + std::to_string(m) +
                                                           " }");
      EXPECT_NE(tail[static_cast<std::size_t>(m)].thread, std::this_thread::get_id());
      // One thread makes the five calls, which is what fixes their order.
      EXPECT_EQ(tail[static_cast<std::size_t>(m)].thread, tail[4].thread);
      texts.push_back(tail[static_cast<std::size_t>(m)].text);
    }
    ASSERT_EQ(tail[4].slot, "10");
    const std::string event = tail[4].text;
    texts.push_back(event);
    events.push_back(event);
  }
  const long long now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Python reads each event and prints its values, the type of createTime and the number of
  // members. createTime must be a whole number of milliseconds within a minute of now.
  const auto read = pushtest::PythonEvalEach(
      events, "v['eventID'], v['value'], v['pType'], v['isDayReport'], type(v['createTime']).__name__, len(v), "
              "abs(v['createTime'] - " + std::to_string(now) + ") < 60000");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0], "W688|10176 {'mode': 0} 0 0 int 5 True");
  EXPECT_EQ(read[1], "W688|10176 {'mode': 1} 0 0 int 5 True");
  // The reporting plug-in takes each as one plain record (a row of its own, not a day report).
  for (std::size_t i = 0; i < events.size(); ++i) {
    SyncServiceReport::ST_OptLog record;
    ASSERT_TRUE(SyncServiceReport::Report::JsonToStruct(events[i], record)) << events[i];
    EXPECT_EQ(record.eventID, "W688|10176");
    // Events were added in the order of the cases, so the index equals the mode: 0 for the
    // successful connection, 1 for the failed one. The value comes back without the blank Python
    // shows.
    EXPECT_EQ(record.value, "{\"mode\":" + std::to_string(i) + "}");
    EXPECT_EQ(static_cast<int>(record.pType), 0);
    EXPECT_FALSE(record.isDayReport);
  }
  EXPECT_EQ(host.Slot("14").size(), expected14);
  EXPECT_EQ(pushtest::PythonJsonCheck(texts), "");
  // The start asked for the user record on the starting thread.
  ASSERT_EQ(host.Slot("8").size(), 1u);
  // SetUp runs on the same thread as the test body, so this is the thread that called Init.
  EXPECT_EQ(host.Slot("8")[0].thread, std::this_thread::get_id());
}

struct LoginCase {
  const char* command;
  bool ok;
  const char* openId;
  const char* token;
  bool album, calendar, note, info;
};

TEST_F(ControllerTest, SignInRecordChangesAllOrNothing) {
  // The rows build on each other, so their order matters. The first five fail and leave u1 and t1.
  // The sixth sets u3, turns note on by "yes" and album by 1, and keeps t1. The seventh turns the
  // number 123 into a text and note off by "FALSE", while album stays on from the row before.
  const LoginCase cases[] = {
      // A member that does not convert: nothing of the command is taken.
      {R"({"exdata":{"openId":"u2","token":"t2","albumSyncOn":true,"calendarSyncOn":{}}})", false, "u1", "t1", false,
       false, false, false},
      {R"({"cmd":"USER_LOG_IN"})", false, "u1", "t1", false, false, false, false},
      {R"({"exdata":null})", false, "u1", "t1", false, false, false, false},
      {R"({"exdata":"not json"})", false, "u1", "t1", false, false, false, false},
      {R"({"exdata":"[1]"})", false, "u1", "t1", false, false, false, false},
      // Absent members stay; texts and numbers convert.
      {R"({"exdata":"{\"openId\":\"u3\",\"noteSyncOn\":\"yes\",\"albumSyncOn\":1}"})", true, "u3", "t1", true, false,
       true, false},
      {R"({"exdata":{"token":123,"noteSyncOn":"FALSE","infoSyncOn":true,"calendarSyncOn":"0"}})", true, "u3", "123",
       true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // A refused command must leave the record as the previous row left it, which the checks below
    // compare member by member.
    EXPECT_EQ(controller->SetUserInfo(Login(c.command)), c.ok);
    const SyncUserInfo& u = controller->GetUserInfo();
    EXPECT_EQ(u.openId, c.openId);
    EXPECT_EQ(u.token, c.token);
    EXPECT_EQ(u.albumSyncOn, c.album);
    EXPECT_EQ(u.calendarSyncOn, c.calendar);
    EXPECT_EQ(u.noteSyncOn, c.note);
    EXPECT_EQ(u.infoSyncOn, c.info);
  }
  EXPECT_FALSE(controller->SetUserInfo(Json::Value()));
}

TEST_F(ControllerTest, ModuleFourChangesNoSwitch) {
  // Switched on first, so that a switch changed by either call below would show as off.
  for (int id = 0; id < 4; ++id) controller->SetSyncSwitchState(static_cast<ModuleIdEnum>(id), true);
  controller->SetSyncSwitchState(MODULE_ID_FRAME, false);
  controller->SetSyncSwitchState(static_cast<ModuleIdEnum>(-1), false);
  const SyncUserInfo& u = controller->GetUserInfo();
  EXPECT_TRUE(u.albumSyncOn && u.calendarSyncOn && u.noteSyncOn && u.infoSyncOn);
}

TEST_F(ControllerTest, HostHandlerMayCallBackIntoTheController) {
  controller->SetSyncSwitchState(MODULE_ID_NOTE, true);
  std::atomic<int> hookRuns{0};
  // Takes the record lock on the receiver's thread: held by the relay, this would never return.
  host.SetModuleHook([&](int, const std::string&) {
    // Closes the switch while the notice that needed it is still being relayed; that notice counts
    // as delivered.
    controller->SetSyncSwitchState(MODULE_ID_NOTE, false);
    ++hookRuns;
  });
  Send(Notice("note_note", "u1"));
  ASSERT_TRUE(host.WaitFor("14", 1));
  // The switch the handler closed turns the next notice away.
  Send(Notice("note_todo", "u1"));
  // Serves as an end mark: datagrams are handled in turn, so once its usage event is there the
  // refused notice has been dealt with, and no silence has to be waited out.
  Send(R"({"cmd":"MQTT_CONNECT_SERVER_SUCCESS","exdata":""})");
  ASSERT_TRUE(host.WaitFor("10", 1));
  const auto calls = host.Slot("14");
  // One relayed notice and four connection messages. The closed note switch does not hold back the
  // connection message.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_NE(calls[0].text.find("MQTT_NOTIFY_NOTE"), std::string::npos);
  EXPECT_NE(calls[1].text.find("MQTT_CONNECT_SERVER_SUCCESS"), std::string::npos);
  EXPECT_EQ(hookRuns.load(), 5);
}

TEST_F(ControllerTest, ThrowingHostCallDoesNotStopTheRelay) {
  controller->SetSyncSwitchState(MODULE_ID_ALBUM, true);
  std::atomic<bool> thrown{false};
  host.SetModuleHook([&](int, const std::string&) {
    // exchange returns the old value, so only the first call throws.
    if (!thrown.exchange(true)) throw std::runtime_error("host failed");
  });
  testing::internal::CaptureStdout();
  Send(Notice("album", "u1"));
  Send(Notice("album", "u1"));
  // The slot also counts the call that threw, so two entries show that the relay went on to the
  // second notice.
  ASSERT_TRUE(host.WaitFor("14", 2));
  // Stops the receiver before the captured output is read, so the exception text has been printed
  // by then.
  controller->Stop();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Std exception: host failed"), std::string::npos) << out;
  EXPECT_EQ(host.Slot("14").size(), 2u);
  EXPECT_EQ(host.ModuleMessages().size(), 1u);  // the first never reached the module
}

TEST_F(ControllerTest, SendsAfterStopAndWithoutAPushProgram) {
  // Takes the push program's port, so the test itself receives what the controller sends.
  pushtest::UdpEnd pushProgram(pushtest::kPushAppPort);
  ASSERT_TRUE(pushProgram.Bound());
  controller->Stop();
  // Stop ends the receiving side only; a text sent afterwards must still arrive, and unchanged.
  controller->SendMsgToTPushApp("{ \"cmd\": \"USER_LOG_OUT\", \"openId\": \"u1\" }");
  std::string got;
  ASSERT_TRUE(pushProgram.Receive(got));
  EXPECT_EQ(got, "{ \"cmd\": \"USER_LOG_OUT\", \"openId\": \"u1\" }");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
