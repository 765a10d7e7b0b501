// The to-do worker's pass against the stand-in cloud, on a NoteSync.db read back through sqlite3.
#include <json/json.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Report/NoteReportWorker.h"
#include "Plugins/MemoWeave/ToDo/Business/ToDoBusinessClient.h"
#include "Plugins/MemoWeave/ToDo/ToDoSyncWorker.h"
#include "outside/cloud/CloudPaths.h"
#include "tests/Plugins/MemoWeave/support/RecordingUsageReport.h"
#include "tests/Plugins/MemoWeave/support/SignedInCloud.h"
#include "tests/support/TestHelpers.h"

using namespace notetest;

using namespace SyncService;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

constexpr int kToDos = 1;

// A started to-do worker on the signed-in account, its usage events going where the test says.
class ToDoWorkerFixture : public SignedInCloud<ToDoBusinessClient> {
 protected:
  // Called at the end of a derived SetUp. The usage object stays owned by the derived class and
  // must live until StopWorker; it is registered and the switch turned on before the worker
  // starts.
  void StartWorker(IUsageReport* usage) {
    control->SetNoteReportWorker(usage);
    control->SetControl(NoteControlInfo::SyncOn);
    // The signed-in account's row, where the to-do USN is kept.
    Cli(std::string("insert into User (userId) values ('") + kOpenId + "');");
    worker = std::make_unique<ToDoSyncWorker>();
    ASSERT_TRUE(worker->Init(nullptr));
  }
  // The worker is destroyed before the report pointer is cleared, so a pass still running does not
  // lose its report.
  void StopWorker() {
    worker.reset();
    control->SetNoteReportWorker(nullptr);
  }
  // Expects the derived class to have called StopWorker already, since the base then takes down
  // the cloud and account the worker uses.
  void TearDown() override {
    control->SetControl(NoteControlInfo::SyncOff);
    SignedInCloud<ToDoBusinessClient>::TearDown();
  }

  // Null before StartWorker and again after StopWorker.
  std::unique_ptr<ToDoSyncWorker> worker;
};

class ToDoWorkerTest : public ToDoWorkerFixture {
 protected:
  void SetUp() override {
    ToDoWorkerFixture::SetUp();
    report = std::make_unique<NoteReportWorker>();
    report->Init();
    StartWorker(report.get());
  }
  // The report is freed only after StopWorker, because the control holds a plain pointer to it.
  void TearDown() override {
    StopWorker();
    report.reset();
    ToDoWorkerFixture::TearDown();
  }

  // A row written as the window's own code writes it.
  void Row(const std::string& guid, const std::string& usn, int deleted, long long updateTime,
           const std::string& content = "local", int type = 0) {
    // usn is pasted in as SQL text, so a test can pass null as well as a number. guid and content
    // are not escaped and must hold no single quote. The row is always dirty, with createTime 10.
    Cli("insert into ToDo (guid, deleted, updateSequenceNum, createTime, updateTime, contentToDo, bgColor, type, sort, "
        "reminderTime, symbolInfo, noticeType, dirty) values ('" + guid + "', " + std::to_string(deleted) + ", " +
        usn + ", 10, " + std::to_string(updateTime) + ", '" + content + "', 'blue', " + std::to_string(type) +
        ", 1, 0, null, null, 1);");
  }
  // Seeded records are numbered in order from 1, which the expected sequence numbers and USNs in
  // the tests build on.
  int64_t Seed(const std::string& json) { return cloud.SeedElement(kOpenId, kToDos, "toDos", Parse(json)); }
  // Sets the account object and the stored value together, so both agree on where the next pull
  // starts.
  void SetLocalUsn(int64_t usn) {
    account->SetToDoUSN(usn);
    ASSERT_TRUE(account->WriteToDoUSN(usn));
  }
  // Runs one instruction on the worker thread and waits for its usage event; the event's value.
  Json::Value Run(NoteControInstruction::Operator op) {
    // The count is taken before the instruction is sent, and the wait is for it to grow, so an
    // event from an earlier pass cannot end the wait. Only instructions that end in a pass event
    // can be run this way.
    const std::size_t before = PassEvents().size();
    worker->Notification(NoteControInstruction(op, ""));
    EXPECT_TRUE(WaitUntil([&] { return PassEvents().size() > before; }));
    auto events = PassEvents();
    // Without an event the result is a null value, so the caller's expectations fail instead of
    // back() being called on an empty vector.
    return events.empty() ? Json::Value() : events.back();
  }
  std::vector<Json::Value> PassEvents() {
    // Moves events still queued in the report worker on to the controller, whose reports are then
    // filtered for the pass event.
    report->PopData();
    std::vector<Json::Value> out;
    for (const auto& text : controller.Reports()) {
      Json::Value v = Parse(text);
      if (v["eventID"].asString() == "W688|10085") out.push_back(v["value"]);
    }
    return out;
  }
  std::vector<Json::Value> Bodies(const char* path) {
    std::vector<Json::Value> out;
    for (const auto& r : cloud.RequestsTo(path)) out.push_back(r.json);
    return out;
  }
  // Returns the whole message rather than its msg part, because moduleId sits beside msg.
  std::vector<Json::Value> Modified() {
    std::vector<Json::Value> out;
    for (const auto& m : controller.Messages()) {
      Json::Value v = Parse(m.text);
      if (v["msg"]["cmd"].asString() == "TODO_MODIFY") out.push_back(v);
    }
    return out;
  }
  // stoll stops at the newline that ends the sqlite3 output, and throws if there is no number, so
  // the user row must exist.
  int64_t StoredUsn() { return std::stoll(Cli("select todoUSN from User where userId = 'open-1';")); }

  std::unique_ptr<NoteReportWorker> report;
};

// Five cloud records take the numbers 1 to 5. tie has 100 on both sides and stays local, newer has
// 300 against 200 and takes the cloud's content, fresh is inserted, and the two deleted ones have
// no local row and add none. mine exists only here and goes up as a create.
TEST_F(ToDoWorkerTest, PairingLetsTheNewerSideWinAndTiesStayLocal) {
  Seed(R"({"guid":"tie","content":"cloud","updateTime":100})");
  Seed(R"({"guid":"newer","content":"cloud","updateTime":300})");
  Seed(R"({"guid":"removed","deleted":0,"updateTime":300})");
  Seed(R"({"guid":"gone-absent","deleted":-1})");
  Seed(R"({"guid":"fresh","content":"cloud","updateTime":5,"type":1})");
  Row("tie", "1", 1, 100);
  Row("newer", "2", 1, 200);
  Row("mine", "null", 1, 50);

  Json::Value event = Run(NoteControInstruction::SYNC);
  EXPECT_EQ(event["result"].asInt(), 1);
  EXPECT_EQ(event["errorCode"].asInt(), 2222);
  EXPECT_EQ(event["moduleID"].asInt(), 22);

  auto sent = Bodies(paths::kCombineSync);
  ASSERT_EQ(sent.size(), 1u);
  // The packet names the count reached by the pull, 5, and not the 0 the client started from.
  EXPECT_EQ(sent[0]["lastUpdateCount"].asInt64(), 5);
  ASSERT_EQ(sent[0]["updateSync"]["toDos"].size(), 1u);
  EXPECT_EQ(sent[0]["updateSync"]["toDos"][0]["guid"].asString(), "tie");
  ASSERT_EQ(sent[0]["createSync"]["toDos"].size(), 1u);
  EXPECT_EQ(sent[0]["createSync"]["toDos"][0]["guid"].asString(), "mine");
  EXPECT_EQ(cloud.Element(kOpenId, kToDos, "tie")["content"].asString(), "local");

  // The packet's create is numbered before its update, so mine gets 6 and tie gets 7, which is
  // also the USN stored. newer has the cloud's content but keeps its old number 2 and stays dirty.
  EXPECT_EQ(Cli("select guid, contentToDo, dirty, updateSequenceNum from ToDo order by guid;"),
            "fresh|cloud|0|5\n"
            "mine|local|0|6\n"
            "newer|cloud|1|2\n"
            "tie|local|0|7\n");
  auto modified = Modified();
  ASSERT_EQ(modified.size(), 1u);
  // The window hears only of rows the cloud changed here, and with the count of the pull, 5, not
  // the 7 reached after the packet.
  EXPECT_EQ(modified[0]["msg"]["exdata"].asString(), R"({"lastUpdateCount":5,"todos":["newer","fresh"]})");
  EXPECT_EQ(StoredUsn(), 7);

  // The daily counts read the rows the pass left.
  report->PushW688_10075();
  report->PopData();
  Json::Value counts;
  for (const auto& text : controller.Reports())
    if (Parse(text)["eventID"].asString() == "W688|10075") counts = Parse(text)["value"];
  EXPECT_EQ(counts["all_num"].asInt(), 4);
  EXPECT_EQ(counts["alr_num"].asInt(), 1);

  // The cloud winner that stayed dirty goes up as an update in the next pass.
  cloud.ClearRequests();
  // The requests were cleared just before, so the single body found next belongs to this pass.
  Run(NoteControInstruction::SYNC);
  sent = Bodies(paths::kCombineSync);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["updateSync"]["toDos"][0]["guid"].asString(), "newer");
  EXPECT_EQ(cloud.Element(kOpenId, kToDos, "newer")["content"].asString(), "cloud");
}

TEST_F(ToDoWorkerTest, OneHundredTwentyChangesGoInChainedPacketsOfFifty) {
  std::string sql;
  for (int i = 0; i < 120; ++i)
    sql += "insert into ToDo (guid, updateSequenceNum, createTime, updateTime, contentToDo, bgColor, type, sort, "
           "dirty) values ('g" + std::to_string(i) + "', null, 1, 2, 'c', 'b', 0, 0, 1);";
  Cli(sql);
  EXPECT_EQ(Run(NoteControInstruction::LOCALCHANGESYNC)["errorCode"].asInt(), 2222);
  auto sent = Bodies(paths::kCombineSync);
  ASSERT_EQ(sent.size(), 3u);
  // 120 rows split into 50, 50 and 20. Each packet starts from the count the one before it left,
  // 0, 50 and 100, and the last one brings the stored USN to 120.
  const unsigned sizes[] = {50, 50, 20};
  const int64_t counts[] = {0, 50, 100};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i]["createSync"]["toDos"].size(), sizes[i]);
    EXPECT_EQ(sent[i]["lastUpdateCount"].asInt64(), counts[i]);
    EXPECT_EQ(sent[i]["createSync"]["lastUpdateCount"].asInt64(), counts[i]);
  }
  EXPECT_EQ(Cli("select count(*) from ToDo where dirty = 0 and updateSequenceNum > 0;"), "120\n");
  EXPECT_EQ(StoredUsn(), 120);
}

TEST_F(ToDoWorkerTest, ADuplicateCreateIsRepairedAndSentAsAnUpdateNextPass) {
  Seed(R"({"guid":"dup","content":"cloud"})");
  // With the local USN already at the cloud's count of 1 the pull brings nothing, so the row with
  // number -1 is still taken for new and sent as a create.
  SetLocalUsn(1);
  Row("dup", "-1", 1, 50);
  Json::Value event = Run(NoteControInstruction::SYNC);
  EXPECT_EQ(event["errorCode"].asInt(), 2222);
  // The repair gives the row the cloud's number 1 but leaves it dirty. That is what turns it into
  // an update in the next pass, and the first pass still ends with 2222.
  EXPECT_EQ(Cli("select updateSequenceNum, dirty from ToDo;"), "1|1\n");
  Run(NoteControInstruction::SYNC);
  auto sent = Bodies(paths::kCombineSync);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["createSync"]["toDos"][0]["guid"].asString(), "dup");
  EXPECT_EQ(sent[1]["updateSync"]["toDos"][0]["guid"].asString(), "dup");
  EXPECT_EQ(cloud.Element(kOpenId, kToDos, "dup")["content"].asString(), "local");
  EXPECT_EQ(Cli("select dirty from ToDo;"), "0\n");
}

TEST_F(ToDoWorkerTest, NothingToDoMakesNoRequestOrWritesNothing) {
  // Instruction 5 without a local change asks nothing of the cloud.
  Json::Value event = Run(NoteControInstruction::LOCALCHANGESYNC);
  EXPECT_EQ(event["result"].asInt(), 1);
  // 2221 is the code of a pass that found nothing to pull or send; 2222 is that of a pass that did
  // some work.
  EXPECT_EQ(event["errorCode"].asInt(), 2221);
  EXPECT_TRUE(cloud.Requests().empty());
  // Instruction 4 with both sides at 2: the count is asked, nothing else.
  Seed(R"({"guid":"a"})");
  Seed(R"({"guid":"b"})");
  SetLocalUsn(2);
  EXPECT_EQ(Run(NoteControInstruction::SYNC)["errorCode"].asInt(), 2221);
  EXPECT_EQ(cloud.Requests().size(), 1u);
  // Only deletions of guids the table never held: the count is stored.
  Seed(R"({"guid":"x","deleted":-1})");
  // The two deletions take the numbers 3 and 4. No row changes, yet the USN has to move to 4, or
  // later passes would fetch the same deletions again.
  Seed(R"({"guid":"y","deleted":-1})");
  EXPECT_EQ(Run(NoteControInstruction::SYNC)["errorCode"].asInt(), 2222);
  EXPECT_EQ(StoredUsn(), 4);
  EXPECT_EQ(Cli("select count(*) from ToDo;"), "0\n");
}

TEST_F(ToDoWorkerTest, AbnormalRowsAreSetAsideAndNeverSent) {
  Cli("insert into ToDo (guid, updateSequenceNum, createTime, updateTime, contentToDo, bgColor, type, sort, dirty) "
      "values ('bad', -1, 0, 2, 'c', 'b', 0, 0, 1);");
  // createTime 0 is what sets this row apart from those other tests send. It is marked with status
  // 10, and the pass ends as if there were nothing to do.
  EXPECT_EQ(Run(NoteControInstruction::SYNC)["errorCode"].asInt(), 2221);
  EXPECT_EQ(Cli("select localDataStatus from ToDo;"), "10\n");
  EXPECT_TRUE(Bodies(paths::kCombineSync).empty());
  // The row still has dirty = 1, but once set aside it no longer counts as a change waiting to be
  // sent.
  EXPECT_FALSE(worker->CheckDirtyData());
  EXPECT_TRUE(worker->ClearFullSync());
  EXPECT_EQ(Cli("select count(*) from ToDo;"), "0\n");
}

TEST_F(ToDoWorkerTest, ACloudRecordThatCannotBeWrittenKeepsTheUsnUntilItIs) {
  Seed(R"({"guid":"ok"})");
  Seed(R"({"guid":"bad"})");
  // The trigger makes the insert of one record fail inside SQLite, while the other record of the
  // same page could be written.
  Cli("create trigger refuse before insert on ToDo when new.guid = 'bad' begin select raise(abort, 'no'); end;");
  Json::Value event = Run(NoteControInstruction::SYNC);
  EXPECT_EQ(event["result"].asInt(), 0);
  // ok is missing too: the page is written as a whole or not at all. With the USN still at 0, the
  // next pass fetches both records again.
  EXPECT_EQ(Cli("select count(*) from ToDo;"), "0\n");
  EXPECT_EQ(StoredUsn(), 0);
  auto failures = controller.Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].module, "todo");
  Cli("drop trigger refuse;");
  EXPECT_EQ(Run(NoteControInstruction::SYNC)["result"].asInt(), 1);
  EXPECT_EQ(Cli("select guid from ToDo order by guid;"), "bad\nok\n");
  EXPECT_EQ(StoredUsn(), 2);
}

// NUL bytes in cloud to-dos: taken out of the texts; a to-do whose guid holds one is refused
// without holding back the rest of the page or the stored USN.
TEST_F(ToDoWorkerTest, NulBytesInCloudToDosNeitherStopThePageNorHoldTheUsn) {
  // The raw string passes the escape on to the JSON parser, which turns it into a real NUL byte
  // inside the text.
  Seed(R"({"guid":"a","content":"bu\u0000y milk","bgColor":"re\u0000d"})");
  Seed(R"({"guid":"b\u0000ad","content":"never"})");
  Seed(R"({"guid":"c","content":"plain"})");
  EXPECT_EQ(Run(NoteControInstruction::SYNC)["result"].asInt(), 1);
  // Only the NUL bytes go, so the first row reads buy milk and red. A null bgColor would make the
  // whole joined line null, so the row of c also shows that an absent colour is stored as empty
  // text.
  EXPECT_EQ(Cli("select guid || '|' || contentToDo || '|' || bgColor from ToDo order by guid;"),
            "a|buy milk|red\nc|plain|\n");
  // The refused record b still counts towards the USN, which reaches 3; stopping at 1 would bring
  // the same page back on every pass.
  EXPECT_EQ(StoredUsn(), 3);
  // Nothing is asked again on the next pass.
  cloud.ClearRequests();
  Run(NoteControInstruction::SYNC);
  EXPECT_TRUE(cloud.RequestsTo(paths::kSyncChunk).empty());
}

TEST_F(ToDoWorkerTest, FailedPassesReportTheirCodeAndWriteNothing) {
  struct Case {
    const char* name;
    std::function<void()> arm;
    int code;
  };
  // The fault is good for one request, so it is used up by its own case and does not reach the
  // next.
  auto refuse = [this](const char* path) {
    return [this, path] {
      standin::cloud::CloudFault f;
      f.transport.status = 500;
      cloud.SetFault(path, f, 1);
    };
  };
  // Refusals by the cloud and the switch share 2201, while a table that cannot be read gives 2203.
  // That case must stay last, because the rename is not undone.
  const Case cases[] = {
      {"count refused", refuse(paths::kSyncState), 2201},
      {"page refused", refuse(paths::kSyncChunk), 2201},
      {"sync off", [this] { control->SetControl(NoteControlInfo::SyncOff); }, 2201},
      {"table unreadable", [this] { Cli("alter table ToDo rename to Gone;"); }, 2203},
  };
  Seed(R"({"guid":"a"})");
  Row("mine", "null", 1, 50);
  for (const Case& c : cases) {
    // Reports and failures of the case before are dropped, so exactly one failure is expected
    // below.
    controller.Clear();
    c.arm();
    Json::Value event = Run(NoteControInstruction::SYNC);
    EXPECT_EQ(event["result"].asInt(), 0) << c.name;
    EXPECT_EQ(event["errorCode"].asInt(), c.code) << c.name;
    EXPECT_FALSE(worker->LastPassResult()) << c.name;
    // The failure report may reach the host just after the pass's usage event.
    EXPECT_TRUE(WaitUntil([&] { return !controller.Failures().empty(); })) << c.name;
    auto failures = controller.Failures();
    ASSERT_EQ(failures.size(), 1u) << c.name;
    EXPECT_EQ(failures[0].module, "todo") << c.name;
    EXPECT_EQ(failures[0].code, c.code) << c.name;
    EXPECT_EQ(StoredUsn(), 0) << c.name;
    EXPECT_TRUE(Bodies(paths::kCombineSync).empty()) << c.name;
    // Undoes the case that turned the switch off; the cases after it need it on.
    control->SetControl(NoteControlInfo::SyncOn);
  }
  // Only the local row is there, so the cloud's record a was not written by any of the failed
  // passes.
  EXPECT_EQ(Cli("select guid from Gone;"), "mine\n");
}

TEST_F(ToDoWorkerTest, StartUpFixGivesRowsWithoutCreateTimeOne) {
  Cli("insert into ToDo (guid, createTime, contentToDo, bgColor, type, sort) values ('z', 0, 'c', 'b', 0, 0);");
  // Sent directly and not through Run, since the fix is watched through the table and not through
  // a pass event.
  worker->Notification(NoteControInstruction(NoteControInstruction::STARTUPFIX, ""));
  EXPECT_TRUE(WaitUntil([&] { return Cli("select createTime > 0 from ToDo;") == "1\n"; }));
}

TEST_F(ToDoWorkerTest, QuitSyncWaitsForTheRunningPass) {
  Seed(R"({"guid":"a"})");
  Row("mine", "null", 1, 50);
  standin::cloud::CloudFault slow;
  // The delay keeps the worker's pass in its first request long enough for QuitSync to be called
  // in the middle of it.
  slow.transport.delayMs = 400;
  cloud.SetFault(paths::kSyncState, slow, 1);
  worker->Notification(NoteControInstruction(NoteControInstruction::SYNC, ""));
  ASSERT_TRUE(WaitUntil([&] { return !cloud.RequestsTo(paths::kSyncState).empty(); }));
  EXPECT_TRUE(worker->QuitSync());
  // The worker's pass had ended, usage event and all, before the quitting pass began.
  EXPECT_EQ(PassEvents().size(), 1u);
  auto requests = cloud.Requests();
  std::vector<std::string> order;
  for (const auto& r : requests) order.push_back(r.path);
  // The first three requests are the worker's pass: count, page and packet. The last is the
  // quitting pass, which asks the count and finds nothing left to do; had the passes overlapped,
  // the second count would come earlier.
  const std::vector<std::string> expected = {paths::kSyncState, paths::kSyncChunk, paths::kCombineSync,
                                             paths::kSyncState};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(Cli("select dirty from ToDo where guid = 'mine';"), "0\n");
}

TEST_F(ToDoWorkerTest, CleansLocalDirtyDataRekeysRowsAndTellsTheWindow) {
  Row("live", "null", 1, 50);
  Row("dead", "4", -1, 50);
  // The live row gets a new guid and the number -1 and is dirty, so it would go up as a new to-do;
  // the deleted row is dropped.
  ASSERT_TRUE(worker->CleansLocalDirtyData());
  auto rows = Rows("select guid, updateSequenceNum, dirty from ToDo;");
  ASSERT_EQ(rows.size(), 1u);
  // The new guid differs from run to run, so the test checks its form, 32 lower-case hex digits,
  // and then uses it in the expected message.
  const std::string fresh = rows[0][0];
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(rows[0][1], "-1");
  EXPECT_EQ(rows[0][2], "1");
  auto modified = Modified();
  ASSERT_EQ(modified.size(), 1u);
  const Json::Value& msg = modified[0]["msg"];
  EXPECT_EQ(modified[0]["moduleId"].asInt(), 2);
  EXPECT_EQ(msg["exdata"].asString(),
            R"({"delete":{"todos":["live","dead"]},"lastUpdateCount":0,"todos":[")" + fresh + R"("]})");
  EXPECT_EQ(msg["resMsg"].asString(), " ");
  EXPECT_EQ(msg["resCode"].asInt(), 0);
  // The comparison is with an empty array, which is not equal to a missing or null value.
  EXPECT_EQ(msg["recordIdTable"], Json::Value(Json::arrayValue));
  EXPECT_TRUE(worker->ClearTableData());
  EXPECT_EQ(Cli("select count(*) from ToDo;"), "0\n");
}

// The to-do worker sees the report worker only through the usage-report interface: a recording
// one takes its place.
class ToDoWorkerUsageReportTest : public ToDoWorkerFixture {
 protected:
  using Recorded = notetest::RecordingUsageReport;

  void SetUp() override {
    ToDoWorkerFixture::SetUp();
    StartWorker(&report);
  }
  // The worker is stopped here, while the report still exists; as a member of the derived class,
  // the report is destroyed before the base's worker member.
  void TearDown() override {
    StopWorker();
    ToDoWorkerFixture::TearDown();
  }
  // Runs one pass on the worker thread; the events it sent once its outcome is in.
  std::vector<Recorded::Event> Pass() {
    // Cleared before the instruction is sent, so the wait below cannot be met by the outcome of an
    // earlier pass.
    report.Clear();
    worker->Notification(NoteControInstruction(NoteControInstruction::SYNC, ""));
    EXPECT_TRUE(WaitUntil([&] {
      for (const auto& e : report.Events())
        if (e.id == Recorded::kPassOutcome) return true;
      return false;
    }));
    // A failure follows its outcome; give it the time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return report.Events();
  }

  Recorded report;
};

TEST_F(ToDoWorkerUsageReportTest, APassSendsItsOutcomeAndAFailedPassItsFailureToo) {
  auto events = Pass();
  // Exactly one event: a pass that succeeds sends its outcome and no failure.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, Recorded::kPassOutcome);
  EXPECT_EQ(events[0].moduleId, 22);
  EXPECT_TRUE(events[0].result);
  EXPECT_EQ(events[0].code, 2221);

  standin::cloud::CloudFault refused;
  refused.transport.status = 500;
  cloud.SetFault(paths::kSyncState, refused, 1);
  Pass();
  // The failure comes after the outcome, so its arrival is waited for here and does not hang on
  // the short sleep in Pass.
  ASSERT_TRUE(WaitUntil([&] { return report.Events().size() >= 2; }));
  events = report.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, Recorded::kPassOutcome);
  EXPECT_FALSE(events[0].result);
  EXPECT_EQ(events[0].code, 2201);
  EXPECT_EQ(events[1].id, Recorded::kPassFailure);
  EXPECT_EQ(events[1].module, "todo");
  EXPECT_EQ(events[1].code, 2201);
  EXPECT_EQ(events[1].detail, " ");
}

// The outcome is sent while the pass still holds the busy flag: a report that throws there must
// not leave the flag set, or the quitting pass would wait for ever.
TEST_F(ToDoWorkerUsageReportTest, AReportThatThrowsStillReleasesTheBusyFlag) {
  report.ThrowOnPassOutcome(true);
  Pass();
  // Turned off before the quitting pass, so that its own report goes through and only the flag
  // left by the first pass is tested.
  report.ThrowOnPassOutcome(false);
  auto quit = std::async(std::launch::async, [this] { return worker->QuitSync(); });
  ASSERT_EQ(quit.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(quit.get());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
