#pragma once
// The document engine over real things: a NoteSync.db with the User, Document and File tables in
// a fresh folder, a storage folder, the stand-in cloud with one signed-in account, the host's
// recording controller, and the engine's singletons bound to them as the engine's start binds
// them. A recording document worker takes what the engine posts to its message entry.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/DocumentDBModule.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Common/Model/UserDBModule.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocDBHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocSyncController.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/MemoWeave/support/CloudAccounts.h"
#include "tests/Plugins/MemoWeave/support/DocStandInState.h"
#include "tests/Plugins/MemoWeave/support/DocWorkerStandIn.h"
#include "tests/Plugins/MemoWeave/support/NoteLog.h"
#include "tests/Plugins/MemoWeave/support/NotesDb.h"
#include "tests/support/TestEnv.h"

namespace notetest {

class DocFixture : public NotesDb {
 public:
  void SetUp() override {
    NotesDb::SetUp();
    OpenNoteLog();
    control = SyncService::NoteControlInfo::GetInstance();
    ASSERT_TRUE(SyncService::UserDBModule().InitDB());
    ASSERT_TRUE(SyncService::DocumentDBModule().InitDB());
    ASSERT_TRUE(SyncService::FileDBModule().InitDB());
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kOpenId, kToken);
    controller.SetHost(cloud.BaseUrl());
    SignIn(true);
    control->SetSyncController(&controller);
    control->UpdateHostAddr();
    control->SetControl(SyncService::NoteControlInfo::SyncOn);
    storage = testsupport::MakeTempDir("storage");
    control->SetStoragePath(storage);
    documents = control->GetDocumentAssets();
    account = std::make_unique<SyncService::AccountHelper>();
    ASSERT_TRUE(account->Init());
    account->SetOpenID(kOpenId);
    account->SetToken(kToken);
    control->SetAccountHelper(account.get());
    worker = std::make_unique<DocWorkerStandIn>(docState);
    SyncService::DocDBHelper::instance().Init(helper->GetDBHeadle());
    SyncService::DocSyncController::instance().Init(&controller);
    ASSERT_TRUE(SyncService::DocAccountHelper::instance().Init(worker.get(), account.get()));
    SyncService::DocAccountHelper::instance().SetOpenID(kOpenId);
  }
  void TearDown() override {
    SyncService::DocAccountHelper::instance().Init(nullptr, nullptr);
    SyncService::DocSyncController::instance().Init(nullptr);
    SyncService::DocDBHelper::instance().Init(nullptr);
    control->SetAccountHelper(nullptr);
    account.reset();
    control->SetStoragePath("");
    control->SetControl(SyncService::NoteControlInfo::SyncOn);
    control->SetSyncController(nullptr);
    cloud.Stop();
    NotesDb::TearDown();
  }

  // What the host reports of its user: signed in or a tourist, with note sync on or off.
  void SignIn(bool noteSyncOn, bool tourist = false) {
    SyncUserInfo info;
    info.isTourist = tourist;
    info.openId = tourist ? "" : kOpenId;
    info.noteSyncOn = noteSyncOn;
    controller.SetUserInfo(info);
  }

  // The usage events the host took, parsed.
  std::vector<Json::Value> UsageEvents(const std::string& eventId) {
    std::vector<Json::Value> out;
    for (const std::string& text : controller.Reports()) {
      Json::Value v;
      Json::Reader reader;
      if (reader.parse(text, v) && v["eventID"].asString() == eventId) out.push_back(v);
    }
    return out;
  }

  // The window messages whose "cmd" is cmd.
  std::vector<weavehost::SentMessage> WindowMessages(const std::string& cmd) {
    std::vector<weavehost::SentMessage> out;
    for (const auto& m : controller.Messages()) {
      Json::Value v;
      Json::Reader reader;
      if (reader.parse(m.text, v) && v["msg"]["cmd"].asString() == cmd) out.push_back(m);
    }
    return out;
  }

  standin::cloud::StandinCloud cloud;
  weavehost::RecordingController controller;
  SyncService::NoteControlInfo* control = nullptr;
  std::unique_ptr<SyncService::AccountHelper> account;
  DocStandInState docState;
  std::unique_ptr<DocWorkerStandIn> worker;
  std::string storage;
  std::string documents;  // the store's document folder, with its trailing "/"
};

}  // namespace notetest
