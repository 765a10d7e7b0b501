// vaulthost from folders that lack the settings file, its "PageSize", the SQLite module or the
// transfer module: the job thread runs without the settings, a missing module fails the
// configuration with its text and a usage event, and nothing crashes.
#include <gtest/gtest.h>

#include <json/json.h>

#include <filesystem>
#include <string>
#include <vector>

#include "outside/phone/StandinPhone.h"
#include "tests/backup/SDK/PhoneSupport.h"
#include "tests/backup/SDK/ReportPort/ReportServer.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;

using testsupport::Has;

// Tells MakeHostDir to write no settings file at all, as opposed to one with incomplete content.
const char* const kNoEcf = nullptr;

// The second argument names one module to leave out, by its exact file name. The rest are copied
// if this build has them, so a module can be missing without the test asking for it.
std::string MakeHostDir(const char* ecf, const std::string& without = "") {
  const std::string dir = testsupport::MakeTempDir("host");
  for (const std::string f : {"vaulthost", "libVaultKit.dylib", "libLogKeep.dylib", "libTableKit.dylib",
                              "libWireFetch.dylib"})
    if (f != without && fs::exists(testsupport::BinDir() + f)) fs::copy_file(testsupport::BinDir() + f, dir + "/" + f);
  if (ecf) testsupport::WriteFile(dir + "/ecf", ecf);
  return dir;
}

struct HostRun {
  // What one run left behind: the console text, the library's log and the exit code. The code
  // starts at -1, so a run that never took place does not look successful.
  std::string out;
  std::string log;
  int rc = -1;
};

// Configures the phone with the switch on, then asks for a job and stops.
HostRun RunHost(const std::string& host, const phonestandin::StandinPhone& phone, const std::string& work,
            const std::string& waitFor) {
  HostRun run;
  const std::string script = work + "/run.script";
  // waitFor is either a complete script line with its newline or nothing, and it goes between
  // configure and start. The short sleep gives the requested job time to run before the stop.
  testsupport::WriteFile(script, "initlog " + work + "/log\n"
                                 "configure P1 127.0.0.1 " + std::to_string(phone.Port()) + " " + work + "/backup 1 1\n" +
                                     waitFor +
                                     "start\n"
                                     "sleep 200\n"
                                     "stop\n");
  run.rc = testsupport::RunProgram({host + "/vaulthost", "--script", script}, &run.out);
  // The host has ended by now, so the log is complete.
  run.log = testsupport::ReadFile(work + "/log/VaultKit.log");
  return run;
}

TEST(VaulthostModules, WithoutSettingsOrPageSizeTheJobThreadRunsWithTheDefaultPage) {
  auto phone = vaulttest::StartPhone();
  // Each case pairs a settings text with the query of the first album request. A PageSize of 49 is
  // below the limit and gives way to 1000, while 60 is used as it stands.
  const struct {
    const char* name;
    const char* ecf;
    const char* firstPage;
  } cases[] = {{"no ecf", kNoEcf, "size=1000&pageIndex=0"},
               {"no PageSize", "[Config]\noutputHttpResOnDebug=true\n", "size=1000&pageIndex=0"},
               {"PageSize below 50", "[Config]\nPageSize=49\n", "size=1000&pageIndex=0"},
               {"PageSize 60", "[Config]\nPageSize=60\n", "size=60&pageIndex=0"}};
  for (const auto& c : cases) {
    // All cases share one phone. Without this, pages[0] would still be the first request of the
    // first case.
    phone->Server().ClearRequests();
    // A work folder for each case keeps its log and backup apart from those of the others.
    const std::string work = testsupport::MakeTempDir("work");
    const HostRun run = RunHost(MakeHostDir(c.ecf), *phone, work, "wait AlbumBackupInfo 10000\n");
    EXPECT_EQ(run.rc, 0) << c.name << run.out;
    EXPECT_TRUE(Has(run.out, "wait AlbumBackupInfo: ok")) << c.name << run.out;
    EXPECT_TRUE(Has(run.log, "begin job")) << c.name << run.log;
    const auto pages = phone->Server().RequestsTo("/pc_back/album_info");
    // Guards the access to pages[0] below; a failure here ends the whole test, not just this case.
    ASSERT_FALSE(pages.empty()) << c.name;
    EXPECT_EQ(pages[0].query, c.firstPage) << c.name;
    EXPECT_TRUE(Has(run.out, "vaulthost: done")) << c.name;
  }
}

TEST(VaulthostModules, AMissingModuleFailsTheConfigurationWithItsText) {
  auto phone = vaulttest::StartPhone();
  vaulttest::ReportServer server;
  const struct {
    // The module left out, the reason expected in the usage event, and texts that must all occur
    // in the log, in whatever order.
    const char* module;
    const char* reason;
    std::vector<std::string> logged;
  } cases[] = {
      // The modules load before the host sets the log up: what is logged is the configuration.
      {"libTableKit.dylib", "m_pClient is nullptr, load libTableKit failed",
       {"db == nullptr", "failed to config db", "db not init"}},
      // The database is ready: a job asked for runs, without a phone link to reach the phone.
      {"libWireFetch.dylib", "Failed to config FM", {"libWireFetch is not loaded", "Failed to config FM"}},
  };
  for (const auto& c : cases) {
    phone->Server().ClearRequests();
    const std::string work = testsupport::MakeTempDir("work");
    // The settings are complete here, so the missing module is the only thing that can fail the
    // configuration. No wait line is passed, since no message from the phone's data can be
    // expected.
    const HostRun run = RunHost(MakeHostDir("[Config]\nPageSize=50\noutputHttpResOnDebug=true\n", c.module), *phone,
                            work, "");
    EXPECT_EQ(run.rc, 0) << c.module << run.out;
    // The configure call still returns true. The failure becomes visible only in the log and the
    // usage event, so a caller cannot rely on the return value to detect it.
    EXPECT_TRUE(Has(run.out, "configure -> true")) << c.module << run.out;
    EXPECT_TRUE(Has(run.out, "vaulthost: done")) << c.module << run.out;
    for (const std::string& line : c.logged) EXPECT_TRUE(Has(run.log, line)) << c.module << ": " << line << "\n" << run.log;
    EXPECT_FALSE(Has(run.log, "config helper")) << c.module;
    // Both failures come before any contact, so the phone sees no request of any kind, even though
    // a job is asked for afterwards.
    EXPECT_TRUE(phone->Server().Requests().empty()) << c.module;

    // The report server is shared between the cases. The backup path contains the work folder of
    // this case, so it picks out the event that belongs to this run.
    const auto got = server.Collect("\"local_dire\":\"" + work + "/backup\"", 1);
    ASSERT_EQ(got.size(), 1u) << c.module;
    Json::Value event;
    Json::Reader().parse(got[0], event);
    EXPECT_EQ(event["eventID"].asString(), "W688|10242");
    // A failed configuration reports 0 and explains itself in fail_reason, whereas a cancelled job
    // reports -1 under the same event.
    EXPECT_EQ(event["value"]["reserved_result"].asInt(), 0) << c.module;
    EXPECT_EQ(event["value"]["fail_reason"].asString(), c.reason) << c.module;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
