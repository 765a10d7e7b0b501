#pragma once
// A test host for the plug-in module: loads libUsageTally.dylib from the build folder as the
// host does, with the recording controller, over a user data folder of its own.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/ModuleLoader.h"
#include "base/Sync/IReport.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/UsageTally/support/ReportFixture.h"

namespace usagetest {

inline const char* const kMemoryRoot = "/dev/shm/";

class TallyHost {
 public:
  explicit TallyHost(const std::string& userDataDir = MemoryDir())
      : dataDir(userDataDir),
        machine({{"AppData", dataDir}}),
        loader(std::make_unique<SystemTool::ModuleLoader<IReport>>(testsupport::BinDir() + kReportModule)) {}
  ~TallyHost() {
    loader.reset();
    if (dataDir.rfind(kMemoryRoot, 0) == 0) std::filesystem::remove_all(dataDir);
  }

  // A fresh folder in memory where the machine has one: rows are stored one statement at a time,
  // each synced to disk, and a loaded machine's disk would make the tests about its speed.
  static std::string MemoryDir() {
    if (!std::filesystem::is_directory(kMemoryRoot)) return testsupport::MakeTempDir("tally");
    std::string pattern = std::string(kMemoryRoot) + "usagetally-XXXXXX";
    if (!::mkdtemp(pattern.data())) return testsupport::MakeTempDir("tally");
    return pattern;
  }

  IReport* Module() { return loader ? loader->m_module : nullptr; }
  bool Begin() {
    if (!Module()) return false;
    Module()->Config(&controller);
    return Module()->Start();
  }
  // Stop and DestoryModule, as the host ends.
  void End() {
    if (Module()) Module()->Stop();
    loader.reset();
  }
  std::string Db() const { return ReportDbPath(dataDir); }
  std::string Query(const std::string& query) const { return Sql(Db(), query); }
  std::string Log() const { return testsupport::ReadFile(dataDir + "/tessary/log/sync_service_log/" + kLogName); }

  const std::string dataDir;
  const MachineIni machine;
  weavehost::RecordingController controller;
  std::unique_ptr<SystemTool::ModuleLoader<IReport>> loader;
};

}  // namespace usagetest
