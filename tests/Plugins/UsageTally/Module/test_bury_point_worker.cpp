// The bury-point worker: which kind takes a record, and a worker without its database module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Plugins/UsageTally/BuryPoint/IBuryPoint.h"
#include "Plugins/UsageTally/Module/BuryPointWorker.h"
#include "tests/Plugins/UsageTally/support/ReportFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using SyncServiceReport::BuryPointPolicy;
using SyncServiceReport::BURY_POINT_POLICY_DAY;
using SyncServiceReport::BURY_POINT_POLICY_NUM;
using SyncServiceReport::BURY_POINT_POLICY_SYNC_NUM;

// Checks which policy object the worker picks for a record, that an exception inside a policy
// loses just the record at hand, and that a worker whose database module cannot be loaded refuses
// records without creating files. The first two use the fixture's worker and database. The last
// runs in a child copy of the program, which this variable tells to act as the child and where to
// keep its data.
const char* const kChildDir = "USAGETALLY_NO_TABLE_MODULE_DIR";
const char* const kNoPolicyLine = "can not find bury point policy :";

class BuryPointWorkerTest : public usagetest::StoreFixture {};

TEST_F(BuryPointWorkerTest, PolicyChoice) {
  struct Case {
    const char* eventId;
    bool dayReport;
    BuryPointPolicy policy;
  };
  // Without the day flag the id does not matter. With it, the whole id has to match:
  // "W688|100851", "W688|1008" and the lower-case "w688|10085" all fall back to the day policy.
  const std::vector<Case> cases = {
      {"W688|10085", false, BURY_POINT_POLICY_NUM},  {"W688|10030", false, BURY_POINT_POLICY_NUM},
      {"W688|10085", true, BURY_POINT_POLICY_SYNC_NUM}, {"W688|10086", true, BURY_POINT_POLICY_SYNC_NUM},
      {"W688|100851", true, BURY_POINT_POLICY_DAY},  {"W688|1008", true, BURY_POINT_POLICY_DAY},
      {"w688|10085", true, BURY_POINT_POLICY_DAY},   {"", true, BURY_POINT_POLICY_DAY},
      {"A100|1", true, BURY_POINT_POLICY_DAY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.eventId) + (c.dayReport ? " day" : ""));
    // Compares with the very object handed to the worker, so an equal policy made elsewhere would
    // not pass.
    EXPECT_EQ(worker->GetBuryPointPolicy(usagetest::Record(c.eventId, "{}", "1797561953000", c.dayReport)),
              policies.at(c.policy));
  }
}

// Fails on its first record only.
class ThrowingOnce : public SyncServiceReport::IBuryPoint {
 public:
  bool Report(const SyncServiceReport::ST_OptLog& record) override {
    if (!thrown) {
      // Set before the throw, or every later record would fail as well.
      thrown = true;
      throw std::runtime_error("kind broke");
    }
    return ReportImpl(record);
  }
  bool thrown = false;
};

TEST_F(BuryPointWorkerTest, AKindThatThrowsCostsOneRecord) {
  // The fixture's worker is released before its policies are replaced and a second worker opens
  // the same database.
  worker.reset();
  auto throwing = std::make_shared<ThrowingOnce>();
  policies = usagetest::MakePolicies();
  policies[BURY_POINT_POLICY_NUM] = throwing;
  worker = std::make_unique<SyncServiceReport::BuryPointWorker>();
  ASSERT_TRUE(worker->Init(policies));
  const usagetest::LogSince log;
  // The worker catches the exception and returns false. The record is not tried again, which is
  // why only W1|2 is in the table below.
  EXPECT_FALSE(worker->Report(usagetest::Record("W1|1", "{}", "1797561953000")));
  EXPECT_TRUE(worker->Report(usagetest::Record("W1|2", "{}", "1797561953000")));
  EXPECT_TRUE(log.Has("Std exception :kind broke "));
  EXPECT_EQ(Query("select eventID from OperLog;"), "W1|2\n");
}

// In a copy of the program whose folder has no libTableKit.dylib.
TEST(BuryPointWorkerWithoutModule, EveryRecordIsOneWarnAndNothingIsCreated) {
  if (const char* dir = std::getenv(kChildDir)) {
    usagetest::OpenReportLog();
    SyncServiceReport::Config::instance().Init(dir);
    SyncServiceReport::BuryPointWorker worker;
    // Each result is printed after its call: the loader prints its own error text.
    const bool init = worker.Init(usagetest::MakePolicies());
    // The leading newline ends whatever the loader left unfinished, so that "result" starts a line
    // of its own.
    std::cout << "\nresult init=" << init << std::endl;
    for (const char* id : {"W1|1", "W1|2"}) {
      // Called although Init failed: the worker must answer false, not crash.
      const bool stored = worker.Report(usagetest::Record(id, "{}", "1797561953000", false));
      std::cout << "result report=" << stored << std::endl;
    }
    const bool day = worker.Report(usagetest::Record("W1|3", "{}", "1797561953000", true));
    std::cout << "result day=" << day << std::endl;
    return;
  }
  const std::string folder = usagetest::CopyProgram(false);
  const std::string dataDir = testsupport::MakeTempDir("nomodule");
  // Points AppData at the data folder, under which the child's log is looked for below.
  const usagetest::MachineIni machine({{"AppData", dataDir}});
  std::string out;
  ASSERT_EQ(usagetest::RunCopy(folder, "BuryPointWorkerWithoutModule.*",
                               {std::string(kChildDir) + "=" + dataDir, machine.Entry()}, &out),
            0)
      << out;
  EXPECT_EQ(usagetest::ResultLines(out), (std::vector<std::string>{"init=0", "report=0", "report=0", "day=0"}))
      << out;
  EXPECT_FALSE(std::filesystem::exists(dataDir + "/tessary/database")) << "nothing is created";
  const std::string logText = testsupport::ReadFile(dataDir + "/tessary/log/sync_service_log/" + usagetest::kLogName);
  // The printed results are checked before this point, so a build without a logger skips only the
  // log counts.
  if (!pSysLog) GTEST_SKIP() << "no logger built";
  // One hit for three records shows that loading is tried once, in Init, and not again for each
  // record.
  EXPECT_EQ(usagetest::Occurrences(logText, "Failed to load sqlite plugin:"), 1) << logText;
  // The number after the colon is the policy: the two plain records ask for 0 and the day record
  // for 1.
  EXPECT_EQ(usagetest::Occurrences(logText, std::string(kNoPolicyLine) + "0"), 2) << logText;
  EXPECT_EQ(usagetest::Occurrences(logText, std::string(kNoPolicyLine) + "1"), 1) << logText;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
