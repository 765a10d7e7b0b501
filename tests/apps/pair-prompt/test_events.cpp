// Event posts to the connection service, and the indented usage record.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>

#include "apps/pair-prompt/HttpWork.h"
#include "apps/pair-prompt/Logging.h"
#include "apps/pair-prompt/UsageReport.h"
#include "base/IO/JsonWrite.h"
#include "tests/apps/pair-prompt/support/PairPromptKit.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/support/Loopback.h"

namespace {
namespace OLMAR_UNITY_ID {

using pairprompttest::ProgramLog;

TEST(PairPromptEvents, EveryEventBodyIsPostedWithItsCountAndTheExactHeaderName) {
  apptest::LinkHostStandin linkHost;
  ASSERT_TRUE(linkHost.Started());
  struct Case {
    const char* name;
    // A std::function lets calls with different parameters share one column.
    std::function<void(HttpWork&)> send;
    // The number before # is one more than the length of the JSON after it:
    // {"event":"QtAgree","args":[]} has 29 characters and is sent as 30#. Changing an event name
    // or argument therefore changes the number as well.
    const char* body;
  };
  const Case cases[] = {
      {"launch", [](HttpWork& w) { w.SendLaunchSuccess(); }, "36#{\"event\":\"LaunchSuccess\",\"args\":[]}"},
      {"agree empty", [](HttpWork& w) { w.SendTessarAgree(""); }, "32#{\"event\":\"QtAgree\",\"args\":[\"\"]}"},
      {"agree true", [](HttpWork& w) { w.SendTessarAgree("true"); }, "36#{\"event\":\"QtAgree\",\"args\":[\"true\"]}"},
      {"agree false", [](HttpWork& w) { w.SendTessarAgree("false"); },
       "37#{\"event\":\"QtAgree\",\"args\":[\"false\"]}"},
      {"offer agree", [](HttpWork& w) { w.SendAgree(); }, "30#{\"event\":\"QtAgree\",\"args\":[]}"},
      {"refuse", [](HttpWork& w) { w.SendRefuse(); }, "31#{\"event\":\"QtRefuse\",\"args\":[]}"},
      {"launch suite", [](HttpWork& w) { w.LaunchTessary(); }, "36#{\"event\":\"launchTessary\",\"args\":[]}"},
      {"nfc up", [](HttpWork& w) { w.SendReportNFC(0, 1); },
       "52#{\"event\":\"reportNFCConnectResult\",\"args\":[\"0\",\"1\"]}"},
      {"nfc failed", [](HttpWork& w) { w.SendReportNFC(-2, 1); },
       "53#{\"event\":\"reportNFCConnectResult\",\"args\":[\"-2\",\"1\"]}"},
      {"nfc number 12", [](HttpWork& w) { w.SendReportNFC(-2, 12); },
       "54#{\"event\":\"reportNFCConnectResult\",\"args\":[\"-2\",\"12\"]}"},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so the size check below counts this row's post alone.
    linkHost.Server().ClearRequests();
    HttpWork work;
    c.send(work);
    // Read without any waiting, so the test relies on the send call returning only after the
    // request has reached the server.
    const auto requests = linkHost.Server().RequestsTo("/");
    // An ASSERT, since requests[0] below must not be touched when the list is empty.
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].method, "POST") << c.name;
    EXPECT_EQ(requests[0].body, c.body) << c.name;
    // HTTP treats header names as case-insensitive, but this compares the exact spelling, small c
    // and capital T, so a tidied-up "Content-Type" would fail.
    bool exactName = false;
    for (const auto& h : requests[0].headers) exactName |= h.first == "content-Type" && h.second == "text/plain";
    EXPECT_TRUE(exactName) << c.name;
  }
}

TEST(PairPromptEvents, NothingListeningLogsTheErrorAndThePost) {
  apptest::LinkHostStandin linkHost;
  ASSERT_TRUE(linkHost.Started());
  linkHost.UsePort(testsupport::FreeLoopbackPort());
  ProgramLog log;
  QElapsedTimer clock;
  clock.start();
  HttpWork().SendRefuse();
  // Below the three seconds a silent listener costs, so a refused connection must be noticed at
  // once and not waited out.
  EXPECT_LT(clock.elapsed(), 2500);
  const std::string text = apptest::PairPromptLog();
  EXPECT_TRUE(testsupport::Has(text, "[Debug] \"发送post消息失败：")) << text;
  // The body is logged even though the post failed. QDebug quotes the QString and escapes the
  // quotes inside it, hence the backslashes in the expected text.
  EXPECT_TRUE(testsupport::Has(text, "[Debug] \"post:31#{\\\"event\\\":\\\"QtRefuse\\\",\\\"args\\\":[]}\"")) << text;
}

TEST(PairPromptEvents, AServiceThatDropsTheConnectionIsLoggedAndTheCallerGoesOn) {
  apptest::LinkHostStandin linkHost;
  ASSERT_TRUE(linkHost.Started());
  standin::Faults drop;
  drop.dropConnection = true;
  // The fault is set for "/", the path the events are posted to.
  linkHost.Server().SetFaults("/", drop);
  ProgramLog log;
  HttpWork().SendAgree();
  const std::string text = apptest::PairPromptLog();
  EXPECT_TRUE(testsupport::Has(text, "发送post消息失败：")) << text;
  // 30# is the count of the QtAgree event without arguments, so this is the line of the post just
  // made.
  EXPECT_TRUE(testsupport::Has(text, "post:30#")) << text;
}

TEST(PairPromptEvents, ASilentListenerHoldsThePostForThreeSecondsWithoutAnError) {
  apptest::LinkHostStandin linkHost;
  ASSERT_TRUE(linkHost.Started());
  pairprompttest::SilentListener silent;
  const int port = silent.Listen();
  ASSERT_NE(port, 0);
  linkHost.UsePort(port);
  ProgramLog log;
  QElapsedTimer clock;
  clock.start();
  HttpWork().SendLaunchSuccess();
  // Taken before Close(), so that closing the listener does not count as waiting.
  const qint64 waited = clock.elapsed();
  silent.Close();
  // 100 ms under the three seconds leaves room for timer inaccuracy; the upper bound is wide so
  // that a slow machine does not fail the test.
  EXPECT_GE(waited, 2900);
  EXPECT_LT(waited, 10000);
  const std::string text = apptest::PairPromptLog();
  // Running out of time is not logged as a failure, unlike a refused or dropped connection, but
  // the post line is still written.
  EXPECT_FALSE(testsupport::Has(text, "发送post消息失败")) << text;
  EXPECT_TRUE(testsupport::Has(text, "post:36#")) << text;
}

// The same object through both writers.
struct IndentedPin {
  const char* name;
  // Goes through WriteJson, while theirs goes through QJsonDocument and supplies the expected
  // bytes.
  Json::Value ours;
  QJsonObject theirs;
};

TEST(PairPromptUsageRecord, IndentedWriterGivesTheToolkitsIndentedBytes) {
  std::vector<IndentedPin> pins;
  {
    Json::Value v(Json::objectValue);
    // Members are added in a different order from the output: both Json::Value and QJsonObject
    // keep their keys sorted.
    v["eventID"] = "W688|10055";
    v["pType"] = 0;
    // Too large for 32 bits, hence the explicit 64-bit types on both sides.
    v["createTime"] = Json::Int64(1700000000123);
    v["value"]["exposure"] = 1;
    v["isDayReport"] = 0;
    pins.push_back({"usage record", v,
                    QJsonObject{{"eventID", "W688|10055"},
                                {"pType", 0},
                                {"createTime", qint64(1700000000123)},
                                {"value", QJsonObject{{"exposure", 1}}},
                                {"isDayReport", 0}}});
  }
  {
    Json::Value v(Json::objectValue);
    v["b"] = true;
    v["a"]["z"].append(1);
    // One string with a line feed, a control character, a quote, a backslash and a non-ASCII
    // letter, so both escaping and plain UTF-8 output are compared.
    v["a"]["z"].append("x\n\x01\"\\é");
    // Empty containers appear as array elements here and as object members below, since their
    // indentation could go wrong in either place.
    v["a"]["z"].append(Json::Value(Json::arrayValue));
    v["a"]["z"].append(Json::Value(Json::objectValue));
    v["a"]["e"] = Json::Value(Json::objectValue);
    v["c"] = Json::Value(Json::arrayValue);
    // A default Json::Value is null, as is the default QJsonValue opposite.
    v["n"] = Json::Value();
    v["neg"] = -7;
    pins.push_back({"nesting, empty containers, escapes", v,
                    QJsonObject{{"b", true},
                                {"a", QJsonObject{{"z", QJsonArray{1, QString::fromUtf8("x\n\x01\"\\é"), QJsonArray{},
                                                                   QJsonObject{}}},
                                                  {"e", QJsonObject{}}}},
                                {"c", QJsonArray{}},
                                {"n", QJsonValue()},
                                {"neg", -7}}});
  }
  pins.push_back({"empty", Json::Value(Json::objectValue), QJsonObject{}});
  SystemTool::IO::JsonWriteOptions indented;
  indented.spacing = SystemTool::IO::JsonWriteOptions::Spacing::Indented;
  for (const IndentedPin& pin : pins) {
    // The toolkit ends the document with a line feed; the writer leaves it to the caller.
    const QByteArray expected = QJsonDocument(pin.theirs).toJson(QJsonDocument::Indented);
    EXPECT_EQ(SystemTool::IO::WriteJson(pin.ours, indented) + "\n", expected.toStdString()) << pin.name;
  }
}

TEST(PairPromptUsageRecord, RecordIsIndentedWithItsFiveMembersAndALineFeed) {
  Json::Value value(Json::objectValue);
  value["exposure"] = 1;
  // Clock readings on both sides of the call bound createTime without fixing its value.
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  const std::string record = PairPrompt::UsageRecord("W688|10055", value);
  const qint64 after = QDateTime::currentMSecsSinceEpoch();
  const QJsonObject parsed = QJsonDocument::fromJson(QByteArray::fromStdString(record)).object();
  ASSERT_EQ(parsed.size(), 5) << record;
  EXPECT_EQ(parsed.value("eventID").toString(), "W688|10055");
  // The default of -1 keeps a missing or non-numeric member from passing as the expected 0.
  EXPECT_EQ(parsed.value("pType").toInt(-1), 0);
  EXPECT_EQ(parsed.value("isDayReport").toInt(-1), 0);
  EXPECT_EQ(parsed.value("value").toObject().value("exposure").toInt(), 1);
  // Read as a double because milliseconds since the epoch do not fit toInt(); a double holds whole
  // numbers of this size exactly.
  const qint64 created = static_cast<qint64>(parsed.value("createTime").toDouble());
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  // Writing the parsed record out again must give the same bytes, which checks indentation, key
  // order and the closing line feed in one go.
  EXPECT_EQ(QByteArray::fromStdString(record), QJsonDocument(parsed).toJson(QJsonDocument::Indented));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
