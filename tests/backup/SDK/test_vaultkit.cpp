// The library entry and the Controller: argument checks, the settings record, routing by exact
// module name, and the exports of the built module.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "backup/SDK/Controller/VaultKit.h"
#include "base/ModuleLoader.h"
#include "tests/backup/SDK/VaultTestSupport.h"

namespace {
namespace OLMAR_UNITY_ID {

using vaulttest::Has;

// Records every call with the settings record's text as the module sees it.
class RecordingModule : public ICommon {
 public:
  explicit RecordingModule(std::vector<std::string>& calls) : m_calls(calls) {}
  bool Start() override { return Note("Start"); }
  bool Stop() override { return Note("Stop"); }
  bool StartBackup() override { return Note("StartBackup"); }
  bool StopBackup() override { return Note("StopBackup"); }
  void GetBackupProcess() override { Note("GetBackupProcess"); }
  void GetBackupReport() override { Note("GetBackupReport"); }
  bool Configure(DeviceInfo* info) override { return Note("Configure " + info->ToString()); }
  void ChangeConfigure(DeviceInfo* info) override { Note("ChangeConfigure " + info->ToString()); }

 private:
  bool Note(const std::string& call) {
    m_calls.push_back(call);
    return true;
  }
  std::vector<std::string>& m_calls;
};

void Host(std::string) {}

struct KitWithRecorder {
  KitWithRecorder() { kit.GetController().Register(kAlbumModuleName, std::make_unique<RecordingModule>(calls)); }
  std::vector<std::string> calls;
  VaultKit kit;
};

TEST(VaultKitConfigure, RefusalsLogTheirReasonAndKeepTheRecord) {
  const std::string log0 = vaulttest::LogPath();
  KitWithRecorder k;
  ASSERT_TRUE(k.kit.Configure("P1", "10.0.0.2", 8080, "/tmp/b", true, Host, 1));
  ASSERT_EQ(k.calls.size(), 1u);
  EXPECT_EQ(k.calls[0], "Configure name:P1 ip:10.0.0.2 port:8080 mode:1 switch:1 path:/tmp/b");

  struct Case {
    std::string name, ip, path;
    HostCallback cb;
    const char* error;
  } cases[] = {
      {"", "10.0.0.3", "/tmp/c", nullptr, "Device name is empty"},  // the first reason only
      {"P2", "", "/tmp/c", Host, "Phone ip is empty"},
      {"P2", "10.0.0.3", "", Host, "Backup save path is empty"},
      {"P2", "10.0.0.3", "/tmp/c", nullptr, "No callback function is configured"},
      {".", "10.0.0.3", "/tmp/c", Host, "Device name is invalid"},
      {"..", "10.0.0.3", "/tmp/c", Host, "Device name is invalid"},
      {"a/b", "10.0.0.3", "/tmp/c", Host, "Device name is invalid"},
      {"a\\b", "10.0.0.3", "/tmp/c", Host, "Device name is invalid"},
      {std::string("a\0b", 3), "10.0.0.3", "/tmp/c", Host, "Device name is invalid"},
      // names that become "..", "." or nothing once invalid UTF-8 is dropped
      {".\xFF.", "10.0.0.3", "/tmp/c", Host, "Device name is invalid"},
      {"..\xC3", "10.0.0.3", "/tmp/c", Host, "Device name is invalid"},
      {"\xE2\x80.", "10.0.0.3", "/tmp/c", Host, "Device name is invalid"},
      {"\xFF", "10.0.0.3", "/tmp/c", Host, "Device name is invalid"},
  };
  for (const auto& c : cases) {
    const std::size_t mark = vaulttest::LogMark();
    EXPECT_FALSE(k.kit.Configure(c.name, c.ip, 9, c.path, false, c.cb, 2)) << c.error;
    const std::string log = vaulttest::LogSince(mark);
    EXPECT_TRUE(Has(log, c.error)) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
  EXPECT_EQ(k.calls.size(), 1u);  // no module was configured
  // The record kept its former values: a change that keeps address, port and mode shows them.
  std::string name = "P1";
  k.kit.ChangeConfigure("TAlbum", name, "/tmp/b", true, "", -1, -1);
  ASSERT_EQ(k.calls.size(), 2u);
  EXPECT_EQ(k.calls[1], "ChangeConfigure name:P1 ip:10.0.0.2 port:8080 mode:1 switch:1 path:/tmp/b");
}

TEST(VaultKitChangeConfigure, KeepsUnsetFieldsAndStopsEarly) {
  KitWithRecorder k;
  ASSERT_TRUE(k.kit.Configure("P1", "10.0.0.2", 8080, "/tmp/b", true, Host, 1));
  struct Case {
    std::string name, path, ip;
    bool on;
    int port, mode;
    const char* reaches;  // the module's view, or nullptr when the module is not reached
  } cases[] = {
      {"P2", "/tmp/c", "", false, -1, -1, "name:P2 ip:10.0.0.2 port:8080 mode:1 switch:0 path:/tmp/c"},
      {"P3", "/tmp/d", "10.0.0.9", true, 9090, 0, "name:P3 ip:10.0.0.9 port:9090 mode:0 switch:1 path:/tmp/d"},
      {"P4", "", "10.0.0.1", false, 1, 1, nullptr},   // the name is stored, nothing else
      {"", "/tmp/e", "10.0.0.1", false, 1, 1, nullptr},  // nothing changes
      {"..", "/tmp/e", "10.0.0.1", false, 1, 1, nullptr},  // refused name: nothing changes
      {"P5", "/tmp/f", "", true, -1, -1, "name:P5 ip:10.0.0.9 port:9090 mode:0 switch:1 path:/tmp/f"},
  };
  for (const auto& c : cases) {
    const std::size_t before = k.calls.size();
    std::string name = c.name;
    k.kit.ChangeConfigure("TAlbum", name, c.path, c.on, c.ip, c.port, c.mode);
    if (!c.reaches) {
      EXPECT_EQ(k.calls.size(), before) << c.name;
      continue;
    }
    ASSERT_EQ(k.calls.size(), before + 1) << c.name;
    EXPECT_EQ(k.calls.back(), std::string("ChangeConfigure ") + c.reaches);
  }
  // "P4" was stored by its early return and then replaced by "P5"; nothing else of it landed.
}

TEST(VaultKitRouting, OnlyTheExactNameIsReached) {
  KitWithRecorder k;
  for (const std::string name : {"talbum", "TAlbum ", "", "TAlbu", "Other"}) {
    k.kit.StartJob(name, "x");
    k.kit.CancelJob(name, "x");
    EXPECT_TRUE(k.kit.GetBackupProcess(name, "x"));
    EXPECT_TRUE(k.kit.GetBackupReport(name, "x"));
    std::string device = "P1";
    k.kit.ChangeConfigure(name, device, "/tmp/b", true, "", -1, -1);
  }
  EXPECT_TRUE(k.calls.empty());
  k.kit.StartJob("TAlbum", "");
  k.kit.CancelJob("TAlbum", "");
  k.kit.GetBackupProcess("TAlbum", "");
  k.kit.GetBackupReport("TAlbum", "");
  EXPECT_TRUE(k.kit.Start());
  EXPECT_TRUE(k.kit.Stop());
  EXPECT_EQ(k.calls, (std::vector<std::string>{"StartBackup", "StopBackup", "GetBackupProcess", "GetBackupReport",
                                                "Start", "Stop"}));
}

TEST(VaultKitController, WalksEveryModuleAndLogsFailures) {
  // A module that fails everything, next to a null entry: both are logged, the walk goes on.
  class Failing : public ICommon {
   public:
    bool Start() override { return false; }
    bool Stop() override { return false; }
    bool StartBackup() override { return false; }
    bool StopBackup() override { return false; }
    void GetBackupProcess() override {}
    void GetBackupReport() override {}
    bool Configure(DeviceInfo*) override { return false; }
    void ChangeConfigure(DeviceInfo*) override {}
  };
  vaulttest::LogPath();
  std::vector<std::string> calls;
  Controller c;
  c.Register("A", std::make_unique<Failing>());
  c.Register("B", nullptr);
  c.Register("TAlbum", std::make_unique<RecordingModule>(calls));
  DeviceInfo info;
  info.SetAutoBackup(true);
  const std::size_t mark = vaulttest::LogMark();
  EXPECT_FALSE(c.Configure(nullptr));
  EXPECT_TRUE(c.Configure(&info));
  EXPECT_TRUE(c.Start());
  EXPECT_TRUE(c.Stop());
  const std::string log = vaulttest::LogSince(mark);
  for (const char* line : {"Device info == nullptr!", "Config Controller button status:Open", "Failed to config module[A]",
                           "TAlbum module[B] == nullptr", "Failed to start module[A]", "Start TAlbum successfully",
                           "Failed to stop module[A] and exit stop process"})
    EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
  EXPECT_EQ(calls.size(), 3u);  // Configure, Start, Stop reached the module after the failing one
}

TEST(VaultKitModule, ExportsCreateAndDestroy) {
  SystemTool::ModuleLoader<IVaultKit> loader(testsupport::BinDir() + "libVaultKit.dylib");
  ASSERT_NE(loader.m_module, nullptr) << loader.m_errorText;
  EXPECT_TRUE(loader.m_module->Start());
  EXPECT_TRUE(loader.m_module->GetBackupReport("TAlbum", ""));  // nothing configured: nothing sent
  // DestoryModule with null does nothing.
  using DestroyFn = void (*)(IVaultKit*);
  auto destroy = reinterpret_cast<DestroyFn>(loader.m_dllLoader->GetSymbol("DestoryModule"));
  ASSERT_NE(destroy, nullptr);
  destroy(nullptr);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
