// The server core: client registry and queues, status, listener delivery, version, log set-up and
// the module's exports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ToolKit/PortHub/Src/ClientWaker.h"
#include "ToolKit/PortHub/Src/MsgHandler.h"
#include "ToolKit/PortHub/Src/MsgServer.h"
#include "base/IO/ILogger.h"
#include "tests/ToolKit/PortHub/PortHubFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using porthubtest::ModulePath;

std::vector<std::string> Drain(MsgServer& server, const std::string& id) {
  std::vector<std::string> out;
  std::string msg;
  while (server.GetMsg(id, msg)) out.push_back(msg);
  return out;
}

TEST(MsgServerQueues, SendMsgCases) {
  using Texts = std::vector<std::string>;
  struct Case {
    const char* what;
    Texts before;  // sent before the clients register
    Texts after;   // sent after
    Texts expected;
  };
  const Case cases[] = {
      {"no client yet: dropped", {"early"}, {}, {}},
      {"empty text ignored", {}, {""}, {}},
      {"order kept", {}, {"one", "two", "three"}, {"one", "two", "three"}},
      {"only texts after registration", {"lost"}, {"kept", ""}, {"kept"}},
  };
  for (const auto& c : cases) {
    MsgServer server;
    for (const auto& t : c.before) server.SendMsg(t);
    ASSERT_TRUE(server.RegisterClient("7"));
    ASSERT_TRUE(server.RegisterClient("12"));
    for (const auto& t : c.after) server.SendMsg(t);
    // Each client gets every text once, then nothing.
    EXPECT_EQ(Drain(server, "7"), c.expected) << c.what;
    EXPECT_EQ(Drain(server, "12"), c.expected) << c.what;
  }
}

TEST(MsgServerQueues, RegistrationRules) {
  MsgServer server;
  std::string msg;
  EXPECT_FALSE(server.GetMsg("nobody", msg));
  EXPECT_TRUE(server.UnRegisterClient("nobody"));
  ASSERT_TRUE(server.RegisterClient("5"));
  server.SendMsg("queued");
  // A second registration keeps the queue and its texts.
  EXPECT_TRUE(server.RegisterClient("5"));
  std::deque<std::string> all;
  EXPECT_TRUE(server.GetAllMsgs("5", all));
  EXPECT_EQ(all, (std::deque<std::string>{"queued"}));
  EXPECT_FALSE(server.GetAllMsgs("5", all));
  server.SendMsg("dropped with the client");
  EXPECT_TRUE(server.UnRegisterClient("5"));
  EXPECT_FALSE(server.GetMsg("5", msg));
  EXPECT_EQ(server.GetClientWaker("5"), nullptr);
}

// A client's queue takes texts up to its limit exactly; a text past it drops that client alone
// (queue discarded, loop woken, no further texts) until the id registers afresh.
TEST(MsgServerQueues, ATextPastTheQueueLimitDropsThatClientAlone) {
  MsgServer server;
  ASSERT_TRUE(server.RegisterClient("full"));
  ASSERT_TRUE(server.RegisterClient("reader"));
  auto full = server.GetClientWaker("full");
  auto reader = server.GetClientWaker("reader");
  const std::string quarter(MsgServer::kMaxQueuedBytes / 4, 'q');
  std::string msg;
  for (int i = 0; i < 4; ++i) {
    server.SendMsg(quarter);
    ASSERT_TRUE(server.GetMsg("reader", msg));
  }
  EXPECT_FALSE(full->Dropped());
  server.SendMsg("x");
  EXPECT_TRUE(full->Dropped());
  EXPECT_FALSE(server.GetMsg("full", msg));
  server.SendMsg("later");
  EXPECT_FALSE(server.GetMsg("full", msg));
  // Texts taken give their room back: the reader never reaches the limit.
  for (int i = 0; i < 8; ++i) {
    server.SendMsg(quarter);
    server.SendMsg(quarter);
    EXPECT_EQ(Drain(server, "reader").size(), i == 0 ? 4u : 2u);
  }
  EXPECT_FALSE(reader->Dropped());
  ASSERT_TRUE(server.UnRegisterClient("full"));
  ASSERT_TRUE(server.RegisterClient("full"));
  EXPECT_FALSE(server.GetClientWaker("full")->Dropped());
  server.SendMsg("again");
  EXPECT_EQ(Drain(server, "full"), (std::vector<std::string>{"again"}));
}

TEST(MsgServerCore, StatusFollowsTheOperationsWithoutRunning) {
  MsgServer server;
  // A port nothing listens on is not needed: the status changes whatever the HTTP server does.
  ServerParam param;
  param.port = static_cast<uint16_t>(testsupport::FreeLoopbackPort());
  server.Config(param);
  EXPECT_EQ(server.GetServerStatus(), Stopped);
  EXPECT_TRUE(server.Start());
  EXPECT_EQ(server.GetServerStatus(), Running);
  EXPECT_TRUE(server.Pause());
  EXPECT_EQ(server.GetServerStatus(), Paused);
  EXPECT_TRUE(server.Resume());
  EXPECT_EQ(server.GetServerStatus(), Resumed);
  EXPECT_TRUE(server.Stop());
  EXPECT_EQ(server.GetServerStatus(), Stopped);
  server.SetServerStatus(Paused);
  EXPECT_EQ(server.GetServerStatus(), Paused);
}

TEST(MsgServerCore, HandleMsgFiresEventZeroAndReturnsTheAnswer) {
  MsgServer server;
  std::string response = "stale";
  server.HandleMsg("hello", response);
  EXPECT_EQ(response, "");  // no listener

  void* seenSender = nullptr;
  int owner = 0;
  ASSERT_TRUE(server.Listen(&owner, [&](EventPara& p) {
    seenSender = p.sender;
    p.args->response = "re:" + p.args->request;
  }, kClientTextEvent));
  ASSERT_TRUE(server.Listen(&owner, [](EventPara& p) { p.args->response = "wrong event"; }, 1));
  server.HandleMsg("hello", response);
  EXPECT_EQ(response, "re:hello");
  EXPECT_EQ(seenSender, static_cast<void*>(static_cast<IMsgServer*>(&server)));

  MsgHandler handler(&server);
  std::string answer;
  EXPECT_TRUE(handler.Start("via handler", answer));
  EXPECT_EQ(answer, "re:via handler");
  MsgHandler orphan(nullptr);
  answer = "untouched";
  EXPECT_FALSE(orphan.Start("x", answer));
  EXPECT_EQ(answer, "untouched");
}

TEST(MsgServerCore, VersionText) {
  MsgServer server;
  EXPECT_EQ(server.GetVersion(), "poco-1.11.2.0-release");
}

TEST(PortHubModule, ExportsMakeAServerAndDestroyNullQuietly) {
  SystemTool::ModuleLoader<IMsgServer> loader(ModulePath("libPortHub.dylib"));
  ASSERT_NE(loader.m_module, nullptr) << loader.m_errorText;
  EXPECT_EQ(loader.m_module->GetVersion(), "poco-1.11.2.0-release");
  using Destroy = void (*)(IMsgServer*);
  void* handle = dlopen(ModulePath("libPortHub.dylib").c_str(), RTLD_NOW);
  ASSERT_NE(handle, nullptr);
  auto destroy = reinterpret_cast<Destroy>(dlsym(handle, "DestoryModule"));
  ASSERT_NE(destroy, nullptr);
  destroy(nullptr);
  dlclose(handle);
  // Destruction without Start waits for nothing.
}

// The log registration of SetLogInfo, seen through the records the logger writes: in the host's
// file the module is "SERVER-" + the host's name.
TEST(PortHubModule, SetLogInfoChoosesKeyAndModuleName) {
  if (!std::filesystem::exists(ModulePath("libLogKeep.dylib"))) GTEST_SKIP() << "libLogKeep.dylib not built";
  const std::string dir = testsupport::MakeTempDir("log");
  {
    SystemTool::ModuleLoader<SystemTool::IO::ILogger> logger(ModulePath("libLogKeep.dylib"));
    ASSERT_NE(logger.m_module, nullptr);
    logger.m_module->Init(dir, "Host.log", "APPS/HOST", "HOST", 10485760, 104857600, 1, false);
    SystemTool::ModuleLoader<IMsgServer> loader(ModulePath("libPortHub.dylib"));
    ASSERT_NE(loader.m_module, nullptr);
    loader.m_module->SetLogInfo(dir, "Host.log", "HOST", false);
    ServerParam param;
    param.port = static_cast<uint16_t>(testsupport::FreeLoopbackPort());
    loader.m_module->Config(param);
    ASSERT_TRUE(loader.m_module->Start());
    loader.m_module->Stop();
    // Own file: module name SERVER, matched by the source path.
    SystemTool::ModuleLoader<IMsgServer> own(ModulePath("libPortHub.dylib"));
    own.m_module->SetLogInfo(dir, "Own.log", "", true);
    own.m_module->Stop();
    own.m_module->Start();  // refused after Stop: logged
  }
  const std::string shared = testsupport::ReadFile(dir + "/Host.log");
  EXPECT_NE(shared.find("[SERVER-HOST]"), std::string::npos) << shared;
  EXPECT_NE(shared.find("HttpServer listen success :"), std::string::npos) << shared;
  const std::string ownLog = testsupport::ReadFile(dir + "/Own.log");
  EXPECT_NE(ownLog.find("[SERVER]"), std::string::npos) << ownLog;
  EXPECT_NE(ownLog.find("Start refused"), std::string::npos) << ownLog;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
