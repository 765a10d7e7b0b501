#pragma once
// libGalleryWeave.dylib in a test host with the recording controller, against the stand-in album
// cloud, driven by tables of command texts: each row's texts go in, then a marker whose "recv ok"
// shows they were handled; the row's replies, and the pieces of the album log it must or must not
// leave, are checked afterwards. Replies says how a fixture reads the messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/DllLoader.h"
#include "base/ModuleLoader.h"
#include "base/Sync/ISyncSubModule.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace albumtest {

struct CommandRow {
  const char* name;
  std::vector<std::string> texts;
  std::vector<std::string> replies;  // every message the fixture's Replies reads
  std::vector<std::string> logged;   // pieces the album log holds afterwards
  std::vector<std::string> absent;   // pieces it must not hold after the row's start
};

// libGalleryWeave.dylib and the log module loaded by file name, as the host loads them; the module
// made from it is destroyed before the library goes.
class LoadedModuleTest : public ::testing::Test {
 protected:
  using CreateFn = ISyncSubModule* (*)();
  using DestroyFn = void (*)(ISyncSubModule*);

  void LoadModule() {
    lib = std::make_unique<SystemTool::DllLoader>();
    ASSERT_TRUE(lib->Load(testsupport::BinDir() + "libGalleryWeave.dylib")) << lib->GetErrorText();
    create = reinterpret_cast<CreateFn>(lib->GetSymbol("CreateModule"));
    destroy = reinterpret_cast<DestroyFn>(lib->GetSymbol("DestoryModule"));
    ASSERT_TRUE(create && destroy);
    logger = std::make_unique<SystemTool::ModuleLoader<SystemTool::IO::ILogger>>(testsupport::BinDir() +
                                                                                 "libLogKeep.dylib");
  }
  void TearDown() override {
    if (module) destroy(module);
    lib.reset();
  }
  bool LogOn() const { return logger->m_module != nullptr; }

  std::unique_ptr<SystemTool::DllLoader> lib;
  CreateFn create = nullptr;
  DestroyFn destroy = nullptr;
  std::unique_ptr<SystemTool::ModuleLoader<SystemTool::IO::ILogger>> logger;
  ISyncSubModule* module = nullptr;
};

class ModuleCommandTest : public LoadedModuleTest {
 protected:
  // The plug-in and the log module loaded, the stand-in started with the user's account, the user
  // signed in with album sync on and folders of its own named after tag.
  void SetUpModule(const char* openId, const char* token, const std::string& tag) {
    REQUIRE_PROGRAM("sqlite3");
    REQUIRE_PROGRAM("python3");
    ASSERT_NO_FATAL_FAILURE(LoadModule());
    ASSERT_TRUE(album.Start());
    album.AddAccount(openId, token);
    user.openId = openId;
    user.token = token;
    user.isTourist = false;
    user.albumSyncOn = true;
    user.databaseDir = testsupport::MakeTempDir(tag + "-db") + "/";
    user.storageDir = testsupport::MakeTempDir(tag + "-storage");
    host.SetHost(album.BaseUrl());
  }
  void TearDown() override {
    LoadedModuleTest::TearDown();
    album.Stop();
  }

  // The module created, configured with the host's user and started, its start handled.
  void StartModule() {
    host.SetUserInfo(user, true);
    module = create();
    module->Config(&host, logger->m_module);
    ASSERT_TRUE(module->Start());
    ASSERT_TRUE(Handled());
  }
  // Sends a marker and waits for its acknowledgement: every text before it has been handled.
  bool Handled(int ms = 60000) {
    const int marker = --markers;
    if (!module->Receive(R"({"cmd":"MARK","taskId":)" + std::to_string(marker) + "}")) return false;
    return host.WaitForMessage(
        [&](const weavehost::SentMessage& m) {
          return m.text.find("\"recv ok\"") != std::string::npos &&
                 m.text.find("\"taskId\":" + std::to_string(marker)) != std::string::npos;
        },
        ms);
  }
  // The messages sent since from as the fixture reads them, acknowledgements left out.
  virtual std::vector<std::string> Replies(std::size_t from) = 0;

  void RunRows(const std::vector<CommandRow>& rows) {
    for (const CommandRow& row : rows) {
      SCOPED_TRACE(row.name);
      const std::size_t from = host.MessageCount();
      const std::size_t logFrom = AlbumLogText().size();
      for (const std::string& text : row.texts) ASSERT_TRUE(module->Receive(text));
      ASSERT_TRUE(Handled());
      EXPECT_EQ(Replies(from), row.replies);
      if (!LogOn()) continue;
      for (const std::string& piece : row.logged)
        EXPECT_TRUE(WaitUntil([&] { return AlbumLogText().find(piece, logFrom) != std::string::npos; }, 30000))
            << piece;
      const std::string since = AlbumLogText().substr(logFrom);
      for (const std::string& piece : row.absent) EXPECT_EQ(since.find(piece), std::string::npos) << piece;
    }
  }

  standin::cloud::AlbumCloud album{testsupport::HomeDir()};
  SyncUserInfo user;
  weavehost::RecordingController host;
  int markers = -100;
};

}  // namespace albumtest
