/*
 * Adds a running cloud, an account and the wiring of the global control block to the database
 * fixture, and takes them down in reverse. The control block gets plain pointers to members of the
 * fixture, so TearDown sets them back to null before the next test. Clients made by MakeClient
 * belong to the fixture.
 */
#pragma once
// The stand-in cloud with one signed-in account, the notes control block pointing at it through a
// recording controller, and clients of type Client made on demand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/MemoWeave/support/CloudAccounts.h"
#include "tests/Plugins/MemoWeave/support/NotesDb.h"

namespace notetest {

template <typename Client>
class SignedInCloud : public NotesDb {
 protected:
  void SetUp() override {
    NotesDb::SetUp();
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kOpenId, kToken);
    control = SyncService::NoteControlInfo::GetInstance();
    // The address goes into the controller, and the controller into the control block, before
    // UpdateHostAddr is called to take it over.
    controller.SetHost(cloud.BaseUrl());
    control->SetSyncController(&controller);
    control->UpdateHostAddr();
    account = std::make_unique<SyncService::AccountHelper>();
    ASSERT_TRUE(account->Init());
    account->SetOpenID(kOpenId);
    account->SetToken(kToken);
    control->SetAccountHelper(account.get());
  }
  void TearDown() override {
    // Clients go first, while the account, the controller and the cloud they work with still
    // exist.
    clients.clear();
    control->SetAccountHelper(nullptr);
    account.reset();
    controller.SetHost("");
    control->UpdateHostAddr();
    control->SetSyncController(nullptr);
    cloud.Stop();
    NotesDb::TearDown();
  }

  Client& MakeClient(bool registerStop) {
    clients.push_back(std::make_unique<Client>());
    EXPECT_TRUE(clients.back()->InitCurl(registerStop));
    // The reference stays valid when more clients are made: a growing vector moves the
    // unique_ptrs, not the clients.
    return *clients.back();
  }

  standin::cloud::StandinCloud cloud;
  weavehost::RecordingController controller;
  SyncService::NoteControlInfo* control = nullptr;
  std::unique_ptr<SyncService::AccountHelper> account;
  std::vector<std::unique_ptr<Client>> clients;
};

}  // namespace notetest
