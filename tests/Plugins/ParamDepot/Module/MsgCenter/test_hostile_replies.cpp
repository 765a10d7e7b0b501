/*
 * Feeds the download cycle replies that are huge, deeply nested or cut off, and checks that
 * neither the stored file nor the intervals in use change. Each case first loads a known file into
 * the store singleton and notes its lookups, then runs the failing cycle, and last hands a reload
 * message to its processor and compares the lookups again. The order matters: without the load at
 * the start, the comparison would say nothing about the stored file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Plugins/ParamDepot/Module/ConfigData/ServiceConfigComData.h"
#include "Plugins/ParamDepot/Module/MsgCenter/DownLoadConfigMsgProc.h"
#include "Plugins/ParamDepot/Module/MsgCenter/HasNewConfigMsgProc.h"
#include "tests/Plugins/ParamDepot/support/CfgLog.h"
#include "tests/Plugins/ParamDepot/support/DownloadBench.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using standin::cloud::PollingRoutes;
using ServiceConfigNS::ServiceConfigComData;
using ServiceConfigNS::Singleton;

// Status 1 means 9 seconds, and status 2 means 4 minutes, that is 240 seconds.
const std::string kStored = R"({"generalSets":[{"status":1,"cycle":9,"unit":1},{"status":2,"cycle":4,"unit":2}]})";

// Every answer of the lookup: module ids 0 to 3 in page states 0 to 2.
std::vector<std::int64_t> AllLookups() {
  // The answer for a module and state sits at module * 3 + state, so the first two entries are
  // module 0 in states 0 and 1.
  std::vector<std::int64_t> out;
  for (int module = 0; module <= 3; ++module)
    for (int state = 0; state <= 2; ++state)
      out.push_back(Singleton<ServiceConfigComData>::GetInstance().GetConfigPollingTime(module, state));
  return out;
}

// Nested(2) gives {"code":200,"data":[[]]}. The text is well-formed and its code is good, so only
// the depth can make it fail.
std::string Nested(int levels) {
  return R"({"code":200,"data":)" + std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']') + "}";
}

TEST(HostileRepliesTest, StoredFileAndLookupsStayAsTheyWere) {
  struct Case {
    const char* name;
    std::string body;      // a raw body, or empty
    bool cutMidway;        // the served envelope, cut after half its bytes
    std::string record;
  };
  constexpr std::size_t kHugeBytes = 20u * 1024 * 1024;
  const std::vector<Case> cases{
      // Past the transfer module's reply cap: the request itself fails.
      {"20 MiB that are not JSON", std::string(kHugeBytes, 'x'), false, "Req failed"},
      {"\"data\" nested 100,000 levels", Nested(100000), false, "Parse requested data error:["},
      {"a body cut midway", "", true, "Req failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfgtest::DownloadBench bench;
    ASSERT_TRUE(bench.started);
    testsupport::WriteFile(bench.folder.stored, kStored);
    // The store is shared by the whole process, so each case loads its file anew, after writing
    // it.
    Singleton<ServiceConfigComData>::GetInstance().Init();
    const std::vector<std::int64_t> before = AllLookups();
    ASSERT_EQ(before[0], 9) << "the stored file is in the store";
    ASSERT_EQ(before[1], 240);

    // An empty body leaves the cloud's normal reply in place, which the cut case needs.
    if (!c.body.empty()) bench.cloud.SetPollingBody(c.body);
    if (c.cutMidway) {
      standin::cloud::CloudFault cut;
      cut.transport.closeAfterBytes = 20;
      bench.cloud.SetFault(PollingRoutes::kPollingDetail, cut);
    }
    cfgtest::LogWindow log;
    ServiceConfigNS::DownLoadConfigMsgProc proc(testsupport::BinDir());
    EXPECT_EQ(bench.RunCycle(proc).size(), 3u) << "three retries, no more";
    EXPECT_TRUE(log.Has(cfgtest::kError, c.record));
    EXPECT_TRUE(log.Has(cfgtest::kError, "Retry abort times over 3 for failTimes:4"));
    // Four tries with at most two transfers each give 8.
    EXPECT_LE(bench.cloud.RequestsTo(PollingRoutes::kPollingDetail).size(), 8u);

    EXPECT_EQ(testsupport::ReadFile(bench.folder.stored), kStored);
    // The watcher's reload of the file changes nothing either.
    ServiceConfigNS::tagServiceConfigMsg_ reload;
    // The reload is handed straight to its processor instead of going through the queue, so it is
    // finished when the lookups are compared.
    reload.cmd = ServiceConfigNS::MSG_DEF_HAS_NEW_CONFIG_SERVICECONFIG;
    reload.path = bench.folder.stored;
    reload.fileChangeType = 4;
    ServiceConfigNS::HasNewConfigMsgProc().MsgProc(reload);
    EXPECT_EQ(AllLookups(), before);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
