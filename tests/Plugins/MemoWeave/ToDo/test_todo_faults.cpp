// The to-do pass under faults of the cloud, the network, the switch and the process: after the
// faults clear and passes rerun, both sides hold every change exactly once.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Report/NoteReportWorker.h"
#include "Plugins/MemoWeave/ToDo/ToDoSyncWorker.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/support/ShortTimeoutCopy.h"
#include "tests/support/SqliteCli.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

extern char** environ;

using namespace SyncService;
namespace paths = standin::cloud::paths;
using standin::cloud::CloudFault;

namespace {
namespace OLMAR_UNITY_ID {

const char* const kOpenId = "open-1";
const char* const kToken = "tok-1";
// The record type handed to SeedElement, Element and UpdateCount; the other client's commit below
// carries the same 1 in its JSON.
constexpr int kToDos = 1;
// A pass run in a child process: the cloud's address and the database folder.
const char* const kChildHost = "TODO_FAULT_CHILD_HOST";
const char* const kChildDb = "TODO_FAULT_CHILD_DB";
// Becomes the child's test filter, so it must stay equal to the suite and test name of the TEST_F
// below; otherwise the child would not reach its one-pass branch.
const char* const kTestName = "ToDoFaults.EveryChangeArrivesOnceAfterTheFaultsClear";
// More than two pages of 200, and more than one packet of 50.
constexpr int kCloudItems = 250;
constexpr int kLocalItems = 60;
// Holds back the answer to the second page long enough for the parent to see the request and kill
// the child first.
constexpr int kHeldPageMs = 20000;
// A lost packet answer leaves its creates to the duplicate repair, one record per packet and pass.
constexpr int kMaxReruns = 80;

// Pads to three digits, 7 becoming 007, so guids run from c000 to c249 and l000 to l059. The
// subtraction is unsigned: a four-digit number would wrap it round and make the string constructor
// throw, so the item counts may not exceed 1000.
std::string Num(int i) {
  std::string s = std::to_string(i);
  return std::string(3 - s.size(), '0') + s;
}

using testsupport::Cli;

// The plug-in's pieces around one to-do worker: database, account, host, report worker.
class Plugin {
 public:
  // The order matters: the controller has its host before UpdateHostAddr is called, the database
  // helper is registered before the account is set up, and the worker comes last, when everything
  // is registered and the switch is on.
  Plugin(const std::string& host, const std::string& dbFolder) {
    control = NoteControlInfo::GetInstance();
    helper = std::make_unique<DatabaseHelper>();
    EXPECT_TRUE(helper->ConfigDBPath(dbFolder.c_str()));
    control->SetDatabaseHelper(helper.get());
    controller.SetHost(host);
    control->SetSyncController(&controller);
    control->UpdateHostAddr();
    account = std::make_unique<AccountHelper>();
    EXPECT_TRUE(account->Init());
    account->SetOpenID(kOpenId);
    account->SetToken(kToken);
    account->ReadLocalInfo();
    control->SetAccountHelper(account.get());
    report = std::make_unique<NoteReportWorker>();
    report->Init();
    control->SetNoteReportWorker(report.get());
    control->SetControl(NoteControlInfo::SyncOn);
    worker = std::make_unique<ToDoSyncWorker>();
    EXPECT_TRUE(worker->Init(nullptr));
  }
  // The worker goes first because it uses the other pieces. After that each pointer is taken out
  // of the shared instance before its object is destroyed, so the instance is not left pointing at
  // a freed one.
  ~Plugin() {
    worker.reset();
    control->SetNoteReportWorker(nullptr);
    report.reset();
    control->SetAccountHelper(nullptr);
    account.reset();
    control->SetSyncController(nullptr);
    control->SetDatabaseHelper(nullptr);
    helper.reset();
    control->SetControl(NoteControlInfo::SyncOff);
  }

  // Not owned. Since the constructor and destructor overwrite the pointers in this one instance,
  // two Plugin objects must not be alive in a process at the same time.
  NoteControlInfo* control = nullptr;
  std::unique_ptr<DatabaseHelper> helper;
  weavehost::RecordingController controller;
  std::unique_ptr<AccountHelper> account;
  std::unique_ptr<NoteReportWorker> report;
  std::unique_ptr<ToDoSyncWorker> worker;
};

// Starts a program with extra environment entries; its process id, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  // The extra entries stand ahead of the inherited ones, so a lookup from the start finds them
  // first if a name occurs twice.
  std::vector<std::string> env = extraEnv;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  std::vector<char*> args, envp;
  // The pointers lead into argv and env, which both outlive the spawn call. env must be complete
  // by now, as a later push_back could move its strings. Each array ends in a null pointer, which
  // is how its end is found.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number and does not search PATH, so the first argument has to be
  // a path to the program and argv must not be empty.
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  return pid;
}

// Waits up to timeoutMs for the child; its exit status, or -1 (the child is then killed).
int Reap(pid_t pid, int timeoutMs) {
  // Polls every 20 ms, so 5000 ms means 250 tries. A child ended by a signal gives -1 just as a
  // time-out does, and the killed case relies on that.
  int status = 0;
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  // The blocking wait after the kill collects the child, so no zombie is left behind.
  waitpid(pid, &status, 0);
  return -1;
}

// Where the first pass runs: in this process, in a child with the short time-out, or in a child
// the parent kills while the second page is held back.
enum class Runner { InProcess, TimeOutHost, KilledBetweenPages };

class ToDoFaults : public ::testing::Test {
 protected:
  // Where a pass runs in a child: a copy of this binary beside the forwarder that gives the
  // transfer module a 1 s time-out.
  std::string ChildFolder() { return shorttimeout::CopyBeside(testsupport::SelfName()); }
  pid_t SpawnPass(const std::string& folder, const std::string& host, const std::string& db) {
    // The filter limits the child to this one test, and the host and database entries steer it
    // into the branch at the top of the body.
    return Spawn({folder + testsupport::SelfName(), shorttimeout::FilterArgument(kTestName)},
                 {std::string(kChildHost) + "=" + host, std::string(kChildDb) + "=" + db,
                  shorttimeout::ForwardEntry()});
  }
};

// In the child: one pass on the database the parent prepared.
void RunChildPass(const std::string& host, const std::string& db) {
  // The parent looks at the exit status and not at the printed result, so a pass that returns
  // false still ends the child with 0, as the time-out case expects.
  Plugin plugin(host, db);
  std::cout << "result pass=" << plugin.worker->QuitSync() << std::endl;
}

struct FaultCase {
  const char* name;
  // Called once before the first pass. What it installs stays until SetRequestLog(nullptr) and
  // ClearFaults, so whatever it captures has to live that long.
  std::function<void(standin::cloud::StandinCloud&, NoteControlInfo*)> arm;
  Runner runner;
  // Compared for the InProcess runner only; a child's pass result is not passed back.
  bool firstPassResult;
  bool firstPassWritesCloud;  // the cloud's items are in the table after the faulted pass
  bool otherClient;           // another client commits "o1" and edits "c010"
};

TEST_F(ToDoFaults, EveryChangeArrivesOnceAfterTheFaultsClear) {
  // Stands before everything else, so the child neither starts a cloud of its own nor spawns
  // further children.
  if (const char* host = std::getenv(kChildHost)) {
    const char* db = std::getenv(kChildDb);
    ASSERT_NE(db, nullptr);
    RunChildPass(host, db);
    return;
  }
  auto status = [](int code) {
    CloudFault f;
    f.transport.status = code;
    return f;
  };
  auto offAfterFirst = [](const char* path) {
    return [path](standin::cloud::StandinCloud& cloud, NoteControlInfo* control) {
      // Kept on the heap because the log callback runs after this lambda has returned. The flag
      // limits the switch-off to the first matching request.
      auto fired = std::make_shared<bool>(false);
      cloud.SetRequestLog([path, control, fired](const std::string& line) {
        if (!*fired && line.find(path) != std::string::npos) {
          *fired = true;
          control->SetControl(NoteControlInfo::SyncOff);
        }
      });
    };
  };
  // The closing flags are firstPassResult, firstPassWritesCloud and otherClient. A fault on a page
  // gives false and false, as the pull ends with nothing written; one on a packet gives true and
  // true, as the pull is already in the table by then.
  const std::vector<FaultCase> cases = {
      {"HTTP 401 on a page",
       [&](standin::cloud::StandinCloud& c, NoteControlInfo*) { c.SetFault(paths::kSyncChunk, status(401)); },
       Runner::InProcess, false, false, false},
      {"HTTP 500 on every packet",
       [&](standin::cloud::StandinCloud& c, NoteControlInfo*) { c.SetFault(paths::kCombineSync, status(500)); },
       Runner::InProcess, true, true, false},
      {"error envelope with data on a page",
       [](standin::cloud::StandinCloud& c, NoteControlInfo*) {
         CloudFault f;
         f.replaceEnvelope = true;
         f.envelopeCode = 10005;
         // The data would pass for a real page, so the pass has to go by the envelope's code; a
         // row named bogus is looked for after the first pass.
         f.envelopeData = Parse(R"({"updateCount":999,"chunkHighUsn":999,"toDos":[{"guid":"bogus"}]})");
         c.SetFault(paths::kSyncChunk, f);
       },
       Runner::InProcess, false, false, false},
      {"malformed JSON from every packet",
       [](standin::cloud::StandinCloud& c, NoteControlInfo*) {
         CloudFault f;
         f.transport.malformedBody = true;
         c.SetFault(paths::kCombineSync, f);
       },
       Runner::InProcess, true, true, false},
      {"time-outs on a page",
       [](standin::cloud::StandinCloud& c, NoteControlInfo*) {
         CloudFault f;
         f.transport.delayMs = shorttimeout::kSlowAnswerMs;
         // Three slow answers match the three page requests counted once the child has ended, so
         // no try gets its page in time.
         c.SetFault(paths::kSyncChunk, f, 3);
       },
       Runner::TimeOutHost, false, false, false},
      {"connection cut inside a packet's answer",
       [](standin::cloud::StandinCloud& c, NoteControlInfo*) {
         CloudFault f;
         // Only the first packet loses its answer. Its creates then come back as duplicates,
         // repaired one per packet and pass, which is why the reruns may number dozens.
         f.transport.closeAfterBytes = 20;
         c.SetFault(paths::kCombineSync, f, 1);
       },
       Runner::InProcess, true, true, false},
      {"another client commits between pull and push",
       [](standin::cloud::StandinCloud& c, NoteControlInfo*) {
         // With s1 the cloud holds 251 records, 200 on the first page and 51 on the second, so a
         // commit after the second page request falls behind the pull and ahead of the first
         // packet.
         c.CommitAfter(paths::kSyncChunk, 2, kOpenId,
                       Parse(R"({"type":1,"lastUpdateCount":0,
                         "createSync":{"type":1,"lastUpdateCount":0,"toDos":[{"guid":"o1","content":"other","createTime":5,"updateTime":5,"bgColor":"b"}]},
                         "updateSync":{"type":1,"lastUpdateCount":0,"toDos":[{"guid":"c010","content":"other","updateTime":9000}]}})"));
       },
       Runner::InProcess, true, true, true},
      {"sync switched off between pages", offAfterFirst(paths::kSyncChunk), Runner::InProcess, false, false, false},
      {"sync switched off between packets", offAfterFirst(paths::kCombineSync), Runner::InProcess, true, true, false},
      {"worker killed between pages",
       [](standin::cloud::StandinCloud& c, NoteControlInfo*) {
         // The second page is held back until the process is gone.
         auto fired = std::make_shared<bool>(false);
         standin::cloud::StandinCloud* cloud = &c;
         c.SetRequestLog([cloud, fired](const std::string& line) {
           if (!*fired && line.find(paths::kSyncChunk) != std::string::npos) {
             *fired = true;
             CloudFault held;
             held.transport.delayMs = kHeldPageMs;
             // Set while the first page's request is logged, so that page still arrives and the
             // single delay falls on the second.
             cloud->SetFault(paths::kSyncChunk, held, 1);
           }
         });
       },
       Runner::KilledBetweenPages, false, false, false},
  };

  const std::string childFolder = ChildFolder();
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    standin::cloud::StandinCloud cloud;
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kOpenId, kToken);
    const std::string dbFolder = testsupport::MakeTempDir("db");
    const std::string db = dbFolder + "/NoteSync.db";
    // Seeded first, to match the sequence number 1 of the local row below. That row's updateTime
    // of 3000 against 1000 here makes the local edit the newer one.
    ASSERT_TRUE(cloud.SeedElement(kOpenId, kToDos, "toDos", Parse(R"({"guid":"s1","content":"old","updateTime":1000})")) >
                0);
    for (int i = 0; i < kCloudItems; ++i)
      cloud.SeedElement(kOpenId, kToDos, "toDos",
                        Parse(R"({"guid":"c)" + Num(i) + R"(","content":"cloud-)" + Num(i) +
                              R"(","updateTime":1000,"createTime":1,"bgColor":"b"})"));
    {
      Plugin prepare(cloud.BaseUrl(), dbFolder);  // creates the tables
    }
    std::string sql = std::string("insert into User (userId) select '") + kOpenId +
                      "' where not exists (select 1 from User where userId = '" + kOpenId + "');";
    sql += "insert into ToDo (guid, updateSequenceNum, createTime, updateTime, contentToDo, bgColor, type, sort, dirty) "
           "values ('s1', 1, 1, 3000, 'edited', 'b', 0, 0, 1);";
    // A null sequence number makes the row go up as a create, while s1 with its number 1 goes up
    // as an update.
    for (int i = 0; i < kLocalItems; ++i)
      sql += "insert into ToDo (guid, updateSequenceNum, createTime, updateTime, contentToDo, bgColor, type, sort, "
             "dirty) values ('l" + Num(i) + "', null, 1, 2000, 'local-" + Num(i) + "', 'b', 0, 0, 1);";
    Cli(db, sql);

    bool firstResult = false;
    if (c.runner == Runner::InProcess) {
      Plugin plugin(cloud.BaseUrl(), dbFolder);
      c.arm(cloud, plugin.control);
      firstResult = plugin.worker->QuitSync();
      cloud.SetRequestLog(nullptr);
    } else {
      // This process's switch does not reach the child, so the faults of the child cases act on
      // the cloud alone.
      c.arm(cloud, NoteControlInfo::GetInstance());
      const pid_t child = SpawnPass(childFolder, cloud.BaseUrl(), dbFolder);
      ASSERT_GT(child, 0);
      if (c.runner == Runner::KilledBetweenPages) {
        // A second page request means the child has the first page and is now waiting on the held
        // answer.
        EXPECT_TRUE(WaitUntil([&] { return cloud.RequestsTo(paths::kSyncChunk).size() >= 2; }, 20000));
        kill(child, SIGKILL);
        EXPECT_EQ(Reap(child, 5000), -1);
      } else {
        EXPECT_EQ(Reap(child, 60000), 0);
        EXPECT_EQ(cloud.RequestsTo(paths::kSyncChunk).size(), 3u);
      }
      cloud.SetRequestLog(nullptr);
    }
    // Faults set without a count would otherwise go on through the reruns.
    cloud.ClearFaults();
    if (c.runner == Runner::InProcess) {
      EXPECT_EQ(firstResult, c.firstPassResult);
    }
    const std::string afterFirst = Cli(db, "select count(*) from ToDo where guid like 'c%';");
    EXPECT_EQ(afterFirst, c.firstPassWritesCloud ? std::to_string(kCloudItems) + "\n" : "0\n");
    EXPECT_EQ(Cli(db, "select count(*) from ToDo where guid = 'bogus';"), "0\n");

    {
      // The new Plugin also turns the switch back on for the cases that turned it off.
      Plugin plugin(cloud.BaseUrl(), dbFolder);
      for (int pass = 0; pass < kMaxReruns; ++pass) {
        EXPECT_TRUE(plugin.worker->QuitSync()) << "rerun " << pass;
        // Clean rows alone are not enough: a commit by the other client may still be waiting to be
        // pulled, which shows as a USN behind the cloud's count.
        if (Cli(db, "select count(*) from ToDo where dirty = 1;") == "0\n" &&
            plugin.account->GetToDoUSN() == cloud.UpdateCount(kOpenId, kToDos))
          break;
      }
    }
    // Every local edit is in the cloud.
    EXPECT_EQ(cloud.Element(kOpenId, kToDos, "s1")["content"].asString(), "edited");
    for (int i = 0; i < kLocalItems; ++i)
      EXPECT_EQ(cloud.Element(kOpenId, kToDos, "l" + Num(i))["content"].asString(), "local-" + Num(i));
    // Every cloud change is in the table, once.
    const int expectedRows = 1 + kLocalItems + kCloudItems + (c.otherClient ? 1 : 0);
    EXPECT_EQ(Cli(db, "select count(*), count(distinct guid) from ToDo;"),
              std::to_string(expectedRows) + "|" + std::to_string(expectedRows) + "\n");
    EXPECT_EQ(Cli(db, "select contentToDo from ToDo where guid = 'c123';"), "cloud-123\n");
    // Both rows hold the same text, so the query needs no order.
    if (c.otherClient) {
      EXPECT_EQ(Cli(db, "select contentToDo from ToDo where guid in ('o1', 'c010');"), "other\nother\n");
    }
    EXPECT_EQ(Cli(db, "select count(*) from ToDo where dirty = 1 or updateSequenceNum < 1;"), "0\n");
    EXPECT_EQ(Cli(db, std::string("select todoUSN from User where userId = '") + kOpenId + "';"),
              std::to_string(cloud.UpdateCount(kOpenId, kToDos)) + "\n");
    // The rows carry the cloud's own sequence numbers.
    EXPECT_EQ(Cli(db, "select updateSequenceNum from ToDo where guid = 'l007';"),
              std::to_string(cloud.Element(kOpenId, kToDos, "l007")["updateSequenceNum"].asInt64()) + "\n");
    cloud.Stop();
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
