// The to-do pass run again from a store copied with the sqlite3 program while the pass waited on
// a request, put back once the worker had let the store go: it ends with the rows and the cloud
// of an undisturbed run, no to-do twice on either side, nothing lost.
#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Report/NoteReportWorker.h"
#include "Plugins/MemoWeave/ToDo/ToDoSyncWorker.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/MemoWeave/support/StaleStoreFixture.h"
#include "tests/support/StaleStore.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

using namespace SyncService;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

const char* const kToken = "stale-todo-token";
constexpr int kToDos = 1;
constexpr int kCloudItems = 250;  // two pages
constexpr int kLocalItems = 60;   // two packets
// New to-dos the cloud took without the client filing the answer go up again as creates; the
// cloud refuses a packet naming one guid it holds, and each refusal turns one of them into an
// update: up to one to-do per packet and pass.
constexpr int kMaxPasses = 80;

std::string Num(int i) {
  std::string s = std::to_string(i);
  return std::string(3 - s.size(), '0') + s;
}

// The to-do worker with the plug-in's pieces around it; the store is open from construction to
// destruction only, as the plug-in holds it between its start and its stop.
class ToDoEngineRun {
 public:
  ToDoEngineRun(const std::string& host, const std::string& folder, const std::string& openId) {
    control = NoteControlInfo::GetInstance();
    EXPECT_TRUE(db.ConfigDBPath(folder.c_str()));
    control->SetDatabaseHelper(&db);
    controller.SetHost(host);
    control->SetSyncController(&controller);
    control->UpdateHostAddr();
    EXPECT_TRUE(account.Init());
    account.SetOpenID(openId);
    account.SetToken(kToken);
    account.ReadLocalInfo();
    control->SetAccountHelper(&account);
    report.Init();
    control->SetNoteReportWorker(&report);
    control->SetControl(NoteControlInfo::SyncOn);
    worker = std::make_unique<ToDoSyncWorker>();
    EXPECT_TRUE(worker->Init(nullptr));
  }
  ~ToDoEngineRun() {
    worker.reset();
    control->SetNoteReportWorker(nullptr);
    control->SetAccountHelper(nullptr);
    control->SetSyncController(nullptr);
    control->SetDatabaseHelper(nullptr);
    control->SetControl(NoteControlInfo::SyncOff);
  }

  NoteControlInfo* control = nullptr;
  DatabaseHelper db;
  weavehost::RecordingController controller;
  AccountHelper account;
  NoteReportWorker report;
  std::unique_ptr<ToDoSyncWorker> worker;
};

class ToDoStaleStore : public memotest::StaleStoreFixture {
 protected:
  ToDoStaleStore() : StaleStoreFixture("todostale") {}
  bool Pass(const std::string& openId) {
    ToDoEngineRun run(cloud.BaseUrl(), Folder(openId), openId);
    return run.worker->QuitSync();
  }
  std::string Dirty(const std::string& openId) { return Cli(openId, "select count(*) from ToDo where dirty = 1;"); }

  // Two pages of cloud to-dos, one of them edited here, and two packets of new ones here.
  void Prepare(const std::string& openId) {
    cloud.AddAccount(openId, kToken);
    ASSERT_EQ(testsupport::RunProgram({"mkdir", "-p", Folder(openId)}), 0);
    ASSERT_GT(cloud.SeedElement(openId, kToDos, "toDos", Parse(R"({"guid":"s1","content":"old","updateTime":1000})")), 0);
    for (int i = 0; i < kCloudItems; ++i)
      cloud.SeedElement(openId, kToDos, "toDos",
                        Parse(R"({"guid":"c)" + Num(i) + R"(","content":"cloud-)" + Num(i) +
                              R"(","updateTime":1000,"createTime":1,"bgColor":"b"})"));
    { ToDoEngineRun tables(cloud.BaseUrl(), Folder(openId), openId); }  // makes the tables
    std::string sql = "insert into User (userId) select '" + openId + "' where not exists (select 1 from User where userId = '" +
                      openId + "');";
    sql += "insert into ToDo (guid, updateSequenceNum, createTime, updateTime, contentToDo, bgColor, type, sort, dirty) "
           "values ('s1', 1, 1, 3000, 'edited', 'b', 0, 0, 1);";
    for (int i = 0; i < kLocalItems; ++i)
      sql += "insert into ToDo (guid, updateSequenceNum, createTime, updateTime, contentToDo, bgColor, type, sort, "
             "dirty) values ('l" + Num(i) + "', null, 1, 2000, 'local-" + Num(i) + "', 'b', 0, 0, 1);";
    Cli(openId, sql);
  }
  // Passes until nothing is left to send, at most kMaxPasses.
  int Settle(const std::string& openId) {
    int pass = 0;
    while (pass < kMaxPasses) {
      Pass(openId);
      ++pass;
      if (Dirty(openId) == "0\n") break;
    }
    return pass;
  }
  // The rows and the cloud's to-dos without sequence numbers (a repeated packet moves the
  // cloud's); the counts show twins; the sequence numbers of both sides are compared apart.
  std::string State(const std::string& openId) {
    std::string out = Cli(openId,
                          "select count(*), count(distinct guid), count(distinct contentToDo), sum(dirty), "
                          "min(updateSequenceNum) > 0 from ToDo;"
                          "select guid, contentToDo, deleted from ToDo where guid in ('s1', 'c000', 'c249', 'l000', "
                          "'l049', 'l050', 'l059') order by guid;");
    const Json::Value all = cloud.Snapshot(openId)["sync"][std::to_string(kToDos)]["toDos"];
    std::map<std::string, std::string> items;
    std::map<std::string, int> contents;
    for (const Json::Value& t : all) {
      items[t["guid"].asString()] = t["content"].asString();
      ++contents[t["content"].asString()];
    }
    int twins = 0;
    for (const auto& c : contents) twins += c.second - 1;
    out += "cloud " + std::to_string(items.size()) + " to-dos, twins " + std::to_string(twins) + "\n";
    for (const char* guid : {"s1", "l000", "l049", "l050", "l059"}) out += std::string(guid) + "=" + items[guid] + "\n";
    const std::string usn = Cli(openId, "select todoUSN from User where userId = '" + openId + "';");
    out += std::string("usn matches: ") + (std::atoll(usn.c_str()) == cloud.UpdateCount(openId, kToDos) ? "yes" : usn) +
           "\n";
    int behind = 0;
    std::istringstream rows(Cli(openId, "select guid || ' ' || updateSequenceNum from ToDo;"));
    for (std::string row; std::getline(rows, row);) {
      const std::size_t blank = row.find(' ');
      if (blank == std::string::npos) continue;
      if (cloud.Element(openId, kToDos, row.substr(0, blank))["updateSequenceNum"].asInt64() !=
          std::atoll(row.c_str() + blank + 1))
        ++behind;
    }
    out += "rows whose usn is not the cloud's: " + std::to_string(behind) + "\n";
    return out;
  }
};

TEST_F(ToDoStaleStore, ARunFromACopyTakenMidPassEndsAsAnUndisturbedRun) {
  REQUIRE_PROGRAM("sqlite3");
  Prepare("calm");
  Settle("calm");
  const std::string calm = State("calm");
  ASSERT_NE(calm.find("311|311|311|0|1\n"), std::string::npos) << calm;
  ASSERT_NE(calm.find("cloud 311 to-dos, twins 0\ns1=edited\nl000=local-000\n"), std::string::npos) << calm;

  // The copy is taken at the request after skip requests to its path.
  const std::vector<testsupport::StaleCase> cases = {
      {"stale-page", "at the second page: nothing sent", paths::kSyncChunk, 1},
      {"stale-first-packet", "once the cloud took the first packet, before its answer", paths::kCombineSync, 0},
      {"stale-second-packet", "once the cloud took the second packet, the first one's answer filed",
       paths::kCombineSync, 1},
  };
  for (const testsupport::StaleCase& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(c.openId);
    const std::string copy = work + "/" + c.openId + "-copy.db";
    const std::string mark = std::string(" openId=") + c.openId + " ";
    // The hook runs once the stand-in handled the request and before its answer leaves.
    testsupport::CopyAtRequest copyAt(Store(c.openId), copy, c.skip, [&](const std::string& line) {
      return line.find(std::string(" ") + c.path + " ") != std::string::npos && line.find(mark) != std::string::npos;
    });
    cloud.SetRequestLog(std::ref(copyAt));
    Settle(c.openId);
    cloud.SetRequestLog(nullptr);
    ASSERT_TRUE(copyAt.Copied());
    EXPECT_EQ(State(c.openId), calm);
    ASSERT_TRUE(testsupport::PutStoreBack(copy, Store(c.openId)));
    ASSERT_NE(State(c.openId), calm);
    Settle(c.openId);
    EXPECT_EQ(State(c.openId), calm);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
