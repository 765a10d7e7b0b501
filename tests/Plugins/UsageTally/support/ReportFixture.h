#pragma once
// Helpers of the reporting plug-in's tests: "Report.db" read back with the sqlite3 program, the
// plug-in's log, a store over a fresh file (the worker with the three kinds) and a copy of the test
// program for runs that need their own executable folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Plugins/UsageTally/BuryPoint/DayBuryPoint.h"
#include "Plugins/UsageTally/BuryPoint/NumBuryPoint.h"
#include "Plugins/UsageTally/BuryPoint/SyncNumBuryPoint.h"
#include "Plugins/UsageTally/Config/Config.h"
#include "Plugins/UsageTally/Module/BuryPointWorker.h"
#include "Plugins/UsageTally/Report.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "base/MachineSettings.h"
#include "base/Sync/UsageEvent.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace usagetest {

inline const char* const kLogName = "SystemLog_Report.log";
inline const char* const kTableModule = "libTableKit.dylib";
inline const char* const kLogModule = "libLogKeep.dylib";
inline const char* const kReportModule = "libUsageTally.dylib";

inline std::string ReportDbPath(const std::string& userDataDir) {
  return userDataDir + "/tessary/database/Report.db";
}

// The output of sqlite3 for the query: one line per row, columns joined by '|'.
inline std::string Sql(const std::string& db, const std::string& query) {
  std::string out;
  // Waits for a writer's lock, as the plug-in's own statements do.
  testsupport::RunProgram(testsupport::SqliteArgs(db, query), &out);
  return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The log folder below the user data folder in use, with a trailing '/'.
inline std::string LogFolder() {
  return SystemTool::CommonTool::GetUserDataDir() + "/tessary/log/sync_service_log/";
}

// Points the logger at the plug-in's file, as the plug-in registers it.
inline void OpenReportLog() {
  if (pSysLog) pSysLog->Init(LogFolder(), kLogName, "PLUGINS/USAGETALLY", "REPORT", 10485760ULL, 104857600ULL, 1, false);
}

inline std::string LogText() { return testsupport::ReadFile(LogFolder() + kLogName); }

using testsupport::Occurrences;

// The log written since it was made; the logger writes on its own thread, so reads wait.
class LogSince {
 public:
  LogSince() : m_start(LogText().size()) {}
  std::string Text() const {
    const std::string all = LogText();
    return all.size() > m_start ? all.substr(m_start) : std::string();
  }
  bool Has(const std::string& piece, int count = 1, int waitMs = 5000) const {
    return WaitUntil([&] { return Occurrences(Text(), piece) >= count; }, waitMs);
  }

 private:
  std::size_t m_start;
};

// Names the machine settings file for this process while it lives (the user data folder, the
// install path and, when given, the report server's port come from it), and restores the earlier one.
class MachineIni {
 public:
  explicit MachineIni(const std::map<std::string, std::string>& keys, int reportPort = 0) {
    const char* earlier = std::getenv(SystemTool::kMachineIniEnv);
    m_had = earlier != nullptr;
    if (earlier) m_earlier = earlier;
    m_path = testsupport::MakeTempDir("machine") + "/local_machine.ini";
    std::string text = "[SOFTWARE\\Tessary]\n";
    for (const auto& kv : keys) text += kv.first + "=" + kv.second + "\n";
    if (reportPort > 0)
      text += std::string("[") + SystemTool::kReportPortSection + "]\n" + SystemTool::kReportPortKey + "=" +
              std::to_string(reportPort) + "\n";
    testsupport::WriteFile(m_path, text);
    ::setenv(SystemTool::kMachineIniEnv, m_path.c_str(), 1);
  }
  ~MachineIni() {
    if (m_had)
      ::setenv(SystemTool::kMachineIniEnv, m_earlier.c_str(), 1);
    else
      ::unsetenv(SystemTool::kMachineIniEnv);
  }
  const std::string& Path() const { return m_path; }
  std::string Entry() const { return std::string(SystemTool::kMachineIniEnv) + "=" + m_path; }

 private:
  std::string m_path;
  std::string m_earlier;
  bool m_had = false;
};

inline SyncServiceReport::BuryPointWorker::Policies MakePolicies() {
  using namespace SyncServiceReport;
  BuryPointWorker::Policies policies;
  policies[BURY_POINT_POLICY_NUM] = std::make_shared<NumBuryPoint>();
  policies[BURY_POINT_POLICY_DAY] = std::make_shared<DayBuryPoint>();
  policies[BURY_POINT_POLICY_SYNC_NUM] = std::make_shared<SyncNumBuryPoint>();
  return policies;
}

inline SyncServiceReport::ST_OptLog Record(const std::string& eventId, const std::string& value,
                                           const std::string& createTime, bool dayReport = false) {
  SyncServiceReport::ST_OptLog record;
  record.eventID = eventId;
  record.value = value;
  record.createTime = createTime;
  record.isDayReport = dayReport;
  return record;
}

// Milliseconds text of a local time "YYYY-MM-DD HH:MM:SS".
inline std::string LocalMs(const std::string& localTime) {
  std::tm tm{};
  std::istringstream in(localTime);
  in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
  tm.tm_isdst = -1;
  return std::to_string(static_cast<long long>(std::mktime(&tm)) * 1000);
}

// The worker over a fresh "Report.db" in its own user data folder, with the three kinds.
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sqlite3");
    OpenReportLog();
    userDataDir = testsupport::MakeTempDir("report");
    SyncServiceReport::Config::instance().Init(userDataDir);
    Open();
  }
  void TearDown() override { worker.reset(); }

  void Open() {
    worker.reset();
    policies = MakePolicies();
    worker = std::make_unique<SyncServiceReport::BuryPointWorker>();
    ASSERT_TRUE(worker->Init(policies));
  }

  std::string Db() const { return ReportDbPath(userDataDir); }
  std::string Query(const std::string& query) const { return Sql(Db(), query); }
  SyncServiceReport::IBuryPoint& Kind(SyncServiceReport::BuryPointPolicy policy) { return *policies.at(policy); }

  std::string userDataDir;
  SyncServiceReport::BuryPointWorker::Policies policies;
  std::unique_ptr<SyncServiceReport::BuryPointWorker> worker;
};

// A fresh folder holding a copy of this test program and the chosen modules (the log module when
// built); the folder's path with a trailing '/'.
inline std::string CopyProgram(bool withTableModule, const std::map<std::string, std::string>& files = {}) {
  namespace fs = std::filesystem;
  const std::string bin = testsupport::BinDir();
  const std::string folder = testsupport::MakeTempDir("copy") + "/";
  testsupport::PlaceProgram(bin + testsupport::SelfName(), folder + testsupport::SelfName());
  if (withTableModule) fs::copy_file(bin + kTableModule, folder + kTableModule);
  if (fs::exists(bin + kLogModule)) fs::copy_file(bin + kLogModule, folder + kLogModule);
  for (const auto& file : files) testsupport::WriteFile(folder + file.first, file.second);
  return folder;
}

// Runs the copy with only `test` selected and the environment entries; its exit code, its output.
inline int RunCopy(const std::string& folder, const std::string& test, const std::vector<std::string>& env,
                   std::string* out) {
  std::vector<std::string> argv = {"env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(folder + testsupport::SelfName());
  argv.push_back("--gtest_filter=" + test);
  if (test.find("DISABLED_") != std::string::npos) argv.push_back("--gtest_also_run_disabled_tests");
  return testsupport::RunProgram(argv, out);
}

// python3's json reading of each text: one line per text, the members the expression names
// (a comma-separated list over `v`) joined by blanks.
inline std::vector<std::string> PythonEach(const std::vector<std::string>& texts, const std::string& expression) {
  const std::string script =
      "import sys, json\n"
      "for line in sys.stdin.read().split():\n"
      "    v = json.loads(bytes.fromhex(line).decode())\n"
      "    print(' '.join(str(x) for x in (" + expression + ",)))\n";
  static const char* digits = "0123456789abcdef";
  std::string input;
  for (const std::string& text : texts) {
    for (unsigned char c : text) {
      input += digits[c >> 4];
      input += digits[c & 15];
    }
    input += "\n";
  }
  std::string out;
  testsupport::RunProgram({"python3", "-c", script}, &out, input);
  return Lines(out);
}

// The lines of a copy's output that start with "result ", without that mark.
inline std::vector<std::string> ResultLines(const std::string& out) {
  std::vector<std::string> lines;
  const std::string mark = "result ";
  for (const std::string& line : Lines(out))
    if (line.compare(0, mark.size(), mark) == 0) lines.push_back(line.substr(mark.size()));
  return lines;
}

}  // namespace usagetest
