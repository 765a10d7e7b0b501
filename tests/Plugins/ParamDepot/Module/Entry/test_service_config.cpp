// The plug-in as the host drives it. Configuring it makes "ServiceConig.Config/" beside the
// running program, so every case runs in a copy of this test program in a temporary tree, with the
// modules it loads beside it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Module/MsgCenter/FactoryMsgProc.h"
#include "Plugins/ParamDepot/Module/MsgCenter/WorkMsgList.h"
#include "Plugins/ParamDepot/Module/Worker/Work.h"
#include "base/ModuleLoader.h"
#include "base/Sync/IServiceConfig.h"
#include "outside/cloud/CloudJson.h"
#include "outside/cloud/StandinCloud.h"
#include "tests/Plugins/ParamDepot/support/CfgLog.h"
#include "tests/Plugins/ParamDepot/support/QueueTap.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
using ServiceConfigNS::Singleton;

const char* const kLogModule = "libLogKeep.dylib";
const char* const kModules[] = {"libWireFetch.dylib", "libParamDepot.dylib"};
constexpr int kChildTimeoutMs = 60000;

// ------------------------------------------------------------------------------------------------
// The parent: one copy of the program per case.

TEST(EntryTest, EachCaseInACopyOfTheProgram) {
  const std::vector<std::string> children{
      "StartFollowsTheDownload",  "SilentServiceTimesOut", "StopWhilePausedThenDestruction",
      "DestroyedWithoutStop",     "HostCommands",          "TwoStartsOneWorker",
      "QueueOrderPauseAndResume", "StopDropsWaitingMessages", "ProcessorFailures",
      "WithoutTheLogger",         "HandedBackThenKeptUntilExit",
  };
  for (const auto& child : children) {
#if defined(__SANITIZE_THREAD__)
    // Kept until exit, the plug-in's threads are never joined, which the thread build reports as
    // a leak whatever the exit does; the plain and address builds run this case.
    if (std::string(child) == "HandedBackThenKeptUntilExit") continue;
#endif
    SCOPED_TRACE(child);
    const std::string bin = testsupport::MakeTempDir("host") + "/bin/";
    fs::create_directories(bin);
    testsupport::PlaceProgram(testsupport::BinDir() + testsupport::SelfName(), bin + testsupport::SelfName());
    for (const char* module : kModules) testsupport::PlaceProgram(testsupport::BinDir() + module, bin + module);
    if (child != "WithoutTheLogger") testsupport::PlaceProgram(testsupport::BinDir() + kLogModule, bin + kLogModule);
    const std::string out = bin + "child.out";
    testsupport::ChildToFile run;
    ASSERT_TRUE(run.Start({bin + testsupport::SelfName(), "--gtest_filter=EntryChild.DISABLED_" + child,
                           "--gtest_also_run_disabled_tests"},
                          out));
    const int status = run.Wait(kChildTimeoutMs);
    const std::string text = testsupport::ReadFile(out);
    EXPECT_EQ(status, 0) << text;
    EXPECT_TRUE(testsupport::Has(text, "[  PASSED  ] 1 test")) << text;
  }
}

// ------------------------------------------------------------------------------------------------
// The children.

// Waits for a record of that level holding piece.
bool WaitForRecord(const cfgtest::LogWindow& log, char level, const std::string& piece, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (log.Has(level, piece)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return log.Has(level, piece);
}

int CountRecords(const cfgtest::LogWindow& log, char level, const std::string& piece) {
  int n = 0;
  for (const auto& text : log.At(level)) n += text.find(piece) != std::string::npos ? 1 : 0;
  return n;
}

// A configuration document with one interval per page state: 12 s, 3 min and 2 h.
Json::Value ServedDocument() {
  Json::Value doc(Json::objectValue);
  Json::Value general(Json::arrayValue);
  const int items[][3] = {{1, 12, 1}, {2, 3, 2}, {3, 2, 3}};  // status, cycle, unit
  for (const auto& item : items) {
    Json::Value set(Json::objectValue);
    set["status"] = item[0];
    set["cycle"] = item[1];
    set["unit"] = item[2];
    general.append(set);
  }
  doc["generalSets"] = general;
  doc["chileModelSets"] = Json::Value(Json::arrayValue);
  return doc;
}

// The plug-in module loaded as the host loads it, and a stand-in configuration service.
struct Host {
  Host() {
    cloudStarted = cloud.Start();
    cloud.SetPollingDocument(ServedDocument());
    cfgtest::UseMachineSettings("PollingHost=" + cloud.BaseUrl() + "\nRetrySeconds=1\n");
    loader = std::make_unique<SystemTool::ModuleLoader<IServiceConfig>>(testsupport::BinDir() + "libParamDepot.dylib");
  }
  IServiceConfig* plugin() const { return loader->m_module; }
  // DestoryModule, then the library is unloaded.
  void Destroy() { loader.reset(); }

  standin::cloud::StandinCloud cloud;
  bool cloudStarted = false;
  std::unique_ptr<SystemTool::ModuleLoader<IServiceConfig>> loader;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(EntryChild, DISABLED_StartFollowsTheDownload) {
  Host host;
  ASSERT_TRUE(host.cloudStarted);
  ASSERT_NE(host.plugin(), nullptr) << host.loader->m_errorText;
  cfgtest::LogWindow log;
  host.plugin()->Config(nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(host.plugin()->Start());
  EXPECT_LT(SecondsSince(start), 2.5);
  EXPECT_FALSE(log.Has(cfgtest::kWarn, "WAIT_EVENT_TIMEOUT"));
  // Page state first, module id second: state 1 of the notes is the document's status 2.
  EXPECT_EQ(host.plugin()->ConvertModifyLoopStatus2RealTime(0, 2), 12);
  EXPECT_EQ(host.plugin()->ConvertModifyLoopStatus2RealTime(1, 2), 180);
  EXPECT_EQ(host.plugin()->ConvertModifyLoopStatus2RealTime(2, 2), 7200);
  EXPECT_EQ(testsupport::ReadFile(testsupport::BinDir() + "ServiceConig.Config/service_config.dat"),
            standin::cloud::WriteJson(ServedDocument()));
  EXPECT_TRUE(host.plugin()->Stop());
  host.Destroy();
  for (const char* piece : {"ServiceConfig", "Config module ", "Start module", "Stop module done", "~ServiceConfig",
                            "TaskMsgProc abort", "thread closed"})
    EXPECT_TRUE(log.Has(cfgtest::kInfo, piece)) << piece;
}

TEST(EntryChild, DISABLED_SilentServiceTimesOut) {
  Host host;
  ASSERT_TRUE(host.cloudStarted);
  ASSERT_NE(host.plugin(), nullptr) << host.loader->m_errorText;
  standin::cloud::CloudFault silent;
  silent.transport.delayMs = 30000;
  host.cloud.SetFault(standin::cloud::PollingRoutes::kPollingDetail, silent);
  cfgtest::LogWindow log;
  host.plugin()->Config(nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(host.plugin()->Start());
  const double waited = SecondsSince(start);
  EXPECT_GE(waited, 2.9);
  EXPECT_LT(waited, 6.0);
  EXPECT_EQ(CountRecords(log, cfgtest::kWarn, "WAIT_EVENT_TIMEOUT : 3 s"), 1);
  // The built-in document answers meanwhile.
  EXPECT_EQ(host.plugin()->ConvertModifyLoopStatus2RealTime(0, 2), 5);
  // The transfer in hand ends with the service; then the worker takes its stop notice.
  host.cloud.Stop();
  EXPECT_TRUE(host.plugin()->Stop());
  host.Destroy();
  EXPECT_TRUE(log.Has(cfgtest::kInfo, "thread closed"));
}

TEST(EntryChild, DISABLED_StopWhilePausedThenDestruction) {
  Host host;
  ASSERT_NE(host.plugin(), nullptr) << host.loader->m_errorText;
  cfgtest::LogWindow log;
  host.plugin()->Config(nullptr);
  EXPECT_TRUE(host.plugin()->Start());
  EXPECT_TRUE(host.plugin()->Pause());
  ASSERT_TRUE(WaitForRecord(log, cfgtest::kInfo, "TaskMsgProc wait"));
  EXPECT_TRUE(host.plugin()->Stop());
  host.Destroy();  // returns: Stop released the pause
  EXPECT_TRUE(log.Has(cfgtest::kInfo, "TaskMsgProc abort"));
  EXPECT_TRUE(log.Has(cfgtest::kInfo, "thread closed"));
}

TEST(EntryChild, DISABLED_DestroyedWithoutStop) {
  Host host;
  ASSERT_NE(host.plugin(), nullptr) << host.loader->m_errorText;
  cfgtest::LogWindow log;
  host.plugin()->Config(nullptr);
  EXPECT_TRUE(host.plugin()->Start());
  host.Destroy();  // returns: the plug-in stops itself first
  EXPECT_TRUE(log.Has(cfgtest::kInfo, "TaskMsgProc abort"));
  EXPECT_TRUE(log.Has(cfgtest::kInfo, "thread closed"));
}

TEST(EntryChild, DISABLED_HostCommands) {
  Host host;
  ASSERT_NE(host.plugin(), nullptr) << host.loader->m_errorText;
  const std::string token = "tok-4f1e9a-secret";
  cfgtest::LogWindow log;
  host.plugin()->Config(nullptr);
  const std::vector<std::string> commands{R"({"cmd":"USER_LOG_IN","openId":"u1","token":")" + token + R"("})", "",
                                          "not json at all", "[1,2]"};
  for (const auto& command : commands) EXPECT_TRUE(host.plugin()->Receive(command)) << command;
  EXPECT_TRUE(log.Has(cfgtest::kInfo, "Receive : cmd:USER_LOG_IN"));
  EXPECT_EQ(CountRecords(log, cfgtest::kInfo, "Receive : "), static_cast<int>(commands.size()));

  // The exported destroyer takes a null pointer without harm.
  using Destroy = void (*)(IServiceConfig*);
  auto destroy = reinterpret_cast<Destroy>(host.loader->m_dllLoader->GetSymbol("DestoryModule"));
  ASSERT_NE(destroy, nullptr);
  destroy(nullptr);
  host.Destroy();

  for (const auto& entry : fs::recursive_directory_iterator(testsupport::HomeDir()))
    if (entry.is_regular_file()) {
      EXPECT_FALSE(testsupport::Has(testsupport::ReadFile(entry.path().string()), token)) << entry.path();
    }
}

bool IsLoaded(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

char g_transferPath[4096];
// The plug-in the host keeps until the process exits, reachable to the end.
IServiceConfig* g_kept = nullptr;

// Registered before the plug-in library is loaded, so it runs after the ends of its statics: a
// transfer module one of them handed back among the exit handlers is gone by then.
void FailWhereTheTransferModuleWentAtExit() {
  if (IsLoaded(g_transferPath)) return;
  const char line[] = "the transfer module was handed back among the exit handlers\n";
  if (::write(STDOUT_FILENO, line, sizeof line - 1) < 0) ::_exit(3);
  ::_exit(3);
}

// Handed back, the plug-in frees the transfer module and a new one loads it again; kept until the
// process exits, nothing at the library's end reaches that module.
TEST(EntryChild, DISABLED_HandedBackThenKeptUntilExit) {
  const std::string transfer = testsupport::BinDir() + "libWireFetch.dylib";
  ASSERT_LT(transfer.size(), sizeof g_transferPath);
  std::strcpy(g_transferPath, transfer.c_str());
  std::atexit(FailWhereTheTransferModuleWentAtExit);
  standin::cloud::StandinCloud cloud;
  ASSERT_TRUE(cloud.Start());
  cloud.SetPollingDocument(ServedDocument());
  cfgtest::UseMachineSettings("PollingHost=" + cloud.BaseUrl() + "\nRetrySeconds=1\n");
  // Loaded as a host that never unloads it, so the library's statics end among the exit handlers.
  void* library = ::dlopen((testsupport::BinDir() + "libParamDepot.dylib").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto create = reinterpret_cast<IServiceConfig* (*)()>(::dlsym(library, "CreateModule"));
  auto destroy = reinterpret_cast<void (*)(IServiceConfig*)>(::dlsym(library, "DestoryModule"));
  ASSERT_TRUE(create && destroy);
  for (const bool handBack : {true, false}) {
    SCOPED_TRACE(handBack ? "handed back" : "kept");
    IServiceConfig* plugin = create();
    ASSERT_NE(plugin, nullptr);
    plugin->Config(nullptr);
    EXPECT_TRUE(plugin->Start());
    EXPECT_EQ(plugin->ConvertModifyLoopStatus2RealTime(0, 2), 12);
    EXPECT_TRUE(IsLoaded(transfer));
    EXPECT_TRUE(plugin->Stop());
    if (handBack) {
      destroy(plugin);
      EXPECT_FALSE(IsLoaded(transfer));
    } else {
      g_kept = plugin;
    }
  }
}

TEST(EntryChild, DISABLED_TwoStartsOneWorker) {
  Host host;
  ASSERT_NE(host.plugin(), nullptr) << host.loader->m_errorText;
  cfgtest::LogWindow log;
  host.plugin()->Config(nullptr);
  EXPECT_TRUE(host.plugin()->Start());
  EXPECT_TRUE(host.plugin()->Start());
  EXPECT_EQ(CountRecords(log, cfgtest::kInfo, "ServiceConfig thread to start"), 1);
  EXPECT_EQ(CountRecords(log, cfgtest::kInfo, "ServiceConfig thread already started"), 1);
  EXPECT_TRUE(host.plugin()->Stop());
  host.Destroy();
  EXPECT_EQ(CountRecords(log, cfgtest::kInfo, "TaskMsgProc abort"), 1);
}

TEST(EntryChild, DISABLED_WithoutTheLogger) {
  ASSERT_EQ(pSysLog, nullptr) << "this copy runs without the logger module";
  Host host;
  ASSERT_TRUE(host.cloudStarted);
  ASSERT_NE(host.plugin(), nullptr) << host.loader->m_errorText;
  host.plugin()->Config(nullptr);
  EXPECT_TRUE(host.plugin()->Start());
  EXPECT_EQ(host.plugin()->ConvertModifyLoopStatus2RealTime(0, 2), 12);
  EXPECT_TRUE(host.plugin()->Stop());
  host.Destroy();
  EXPECT_FALSE(fs::exists(cfgtest::CfgLogPath()));
}

// --- the worker in this process, with processors of the test's own ---

const std::string kTick = ServiceConfigNS::MSG_DEF_SCHEDULED_TASK_TIME_PERIOD_SERVICECONFIG;
const std::string kDownload = ServiceConfigNS::MSG_DEF_DOWNLOAD_CONFIG_SERVICECONFIG;
const std::string kReload = ServiceConfigNS::MSG_DEF_HAS_NEW_CONFIG_SERVICECONFIG;

// Counts what it handled; with hold set, the first message waits until Release.
class RecordingProc : public ServiceConfigNS::IMsgProc {
 public:
  explicit RecordingProc(bool hold = false) : m_hold(hold) {}
  void MsgProc(ServiceConfigNS::tagServiceConfigMsg_&) override {
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_count;
    m_changed.notify_all();
    if (m_hold) m_changed.wait(lock, [this] { return m_released; });
  }
  bool WaitCount(int count, int ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_count >= count; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_count;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_released = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_count = 0;
  bool m_hold;
  bool m_released = false;
};

class ThrowingProc : public ServiceConfigNS::IMsgProc {
 public:
  void MsgProc(ServiceConfigNS::tagServiceConfigMsg_&) override { throw std::runtime_error("processor broke"); }
};

constexpr int kHandledWithinMs = 3000;

// Waits until the worker has written `count` records that read exactly `text`.
bool WaitForExact(const cfgtest::LogWindow& log, const std::string& text, int count) {
  const auto records = [&log, &text] {
    int n = 0;
    for (const auto& t : log.At(cfgtest::kInfo)) n += t == text ? 1 : 0;
    return n;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandledWithinMs);
  while (records() < count && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return records() == count;
}
constexpr int kNotHandledMs = 400;

TEST(EntryChild, DISABLED_QueueOrderPauseAndResume) {
  auto recorder = std::make_shared<RecordingProc>();
  Singleton<ServiceConfigNS::FactoryMsgProc>::GetInstance().RegisterMsgProc(kTick, recorder);
  ServiceConfigNS::WorkMsgList& queue = Singleton<ServiceConfigNS::WorkMsgList>::GetInstance();
  cfgtest::LogWindow log;
  {
    ServiceConfigNS::Work work;
    // A pause queued behind waiting messages is taken after them.
    queue.AddTaskMsg(kTick);
    EXPECT_TRUE(work.Pause());
    queue.AddTaskMsg(kTick);
    work.StartThread();
    EXPECT_TRUE(recorder->WaitCount(2, kHandledWithinMs));
    ASSERT_TRUE(WaitForExact(log, "TaskMsgProc wait", 1));
    queue.AddTaskMsg(kTick);
    EXPECT_FALSE(recorder->WaitCount(3, kNotHandledMs)) << "handled during the pause";
    EXPECT_TRUE(work.Resume());
    EXPECT_TRUE(recorder->WaitCount(3, kHandledWithinMs));

    // Resume, then Pause: the worker does not stop at that pause.
    EXPECT_TRUE(work.Resume());
    EXPECT_TRUE(work.Pause());
    queue.AddTaskMsg(kTick);
    EXPECT_TRUE(recorder->WaitCount(4, kHandledWithinMs));
    ASSERT_TRUE(WaitForExact(log, "TaskMsgProc wait end", 2)) << "the pause after Resume held";

    // Two Pauses, one Resume: it passes the first and stops at the second.
    EXPECT_TRUE(work.Pause());
    EXPECT_TRUE(work.Pause());
    EXPECT_TRUE(work.Resume());
    // Pauses so far: the first phase's, the passed one, and now two more, of which one passed.
    ASSERT_TRUE(WaitForExact(log, "TaskMsgProc wait", 4));
    ASSERT_TRUE(WaitForExact(log, "TaskMsgProc wait end", 3));
    queue.AddTaskMsg(kTick);
    EXPECT_FALSE(recorder->WaitCount(5, kNotHandledMs)) << "the second pause did not hold";
    EXPECT_TRUE(work.Resume());
    EXPECT_TRUE(recorder->WaitCount(5, kHandledWithinMs));
    EXPECT_TRUE(work.Stop());
  }
  EXPECT_TRUE(log.Has(cfgtest::kInfo, "thread closed"));
}

TEST(EntryChild, DISABLED_StopDropsWaitingMessages) {
  auto recorder = std::make_shared<RecordingProc>(true);
  Singleton<ServiceConfigNS::FactoryMsgProc>::GetInstance().RegisterMsgProc(kTick, recorder);
  ServiceConfigNS::WorkMsgList& queue = Singleton<ServiceConfigNS::WorkMsgList>::GetInstance();
  cfgtest::LogWindow log;
  {
    ServiceConfigNS::Work work;
    work.StartThread();
    queue.AddTaskMsg(kTick);
    ASSERT_TRUE(recorder->WaitCount(1, kHandledWithinMs));
    queue.AddTaskMsg(kTick);
    queue.AddTaskMsg(kTick);
    EXPECT_TRUE(work.Stop());
    recorder->Release();
  }
  EXPECT_EQ(recorder->Count(), 1) << "waiting messages were handled after Stop";
  EXPECT_TRUE(log.Has(cfgtest::kInfo, "TaskMsgProc end"));
  EXPECT_TRUE(log.Has(cfgtest::kInfo, "TaskMsgProc abort"));
}

TEST(EntryChild, DISABLED_ProcessorFailures) {
  auto recorder = std::make_shared<RecordingProc>();
  ServiceConfigNS::FactoryMsgProc& table = Singleton<ServiceConfigNS::FactoryMsgProc>::GetInstance();
  table.RegisterMsgProc(kTick, std::make_shared<ThrowingProc>());
  table.RegisterMsgProc(kReload, nullptr);
  table.RegisterMsgProc(kDownload, recorder);
  ServiceConfigNS::WorkMsgList& queue = Singleton<ServiceConfigNS::WorkMsgList>::GetInstance();
  cfgtest::LogWindow log;
  {
    ServiceConfigNS::Work work;
    work.StartThread();
    queue.AddTaskMsg(kTick);
    queue.AddTaskMsg(kReload);
    ASSERT_TRUE(WaitForRecord(log, cfgtest::kError, "processor broke"));
    // The worker goes on with the next message.
    queue.AddTaskMsg(kDownload);
    EXPECT_TRUE(recorder->WaitCount(1, kHandledWithinMs));
    EXPECT_TRUE(work.Stop());
  }
  EXPECT_TRUE(log.Has(cfgtest::kError, "TaskMsgProc exception for [cmd:" + kTick + "]"));
  EXPECT_TRUE(log.Has(cfgtest::kError, "MsgProcOBJ nullptr for [cmd:" + kReload + "]"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
