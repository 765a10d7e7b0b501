/*
 * Gives note API tests a cloud on the loopback side, a signed-in account and short helpers to
 * prepare what the cloud will answer. SetUp starts the cloud before the control block is pointed
 * at it, and TearDown undoes the steps in reverse. A test usually seeds elements or sets a fault
 * for a path first, then calls through a client from Client.
 */
#pragma once
// The stand-in cloud with one signed-in account, the control block pointing at it, and note API
// clients made on demand.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Framework/AccountHelper.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClient.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/support/NotesDbFixture.h"
#include "tests/support/TestHelpers.h"

namespace noteapi {

constexpr const char* kOpenId = "open-1";
constexpr const char* kToken = "tok-1";
constexpr int kNotes = 0;

class NoteCloud : public NotesDb {
 protected:
  void SetUp() override {
    NotesDb::SetUp();
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kOpenId, kToken);
    control = SyncService::NoteControlInfo::GetInstance();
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
    // The clients are destroyed before the account and the controller, and each pointer in the
    // control block is cleared before its object goes away or is reused.
    clients.clear();
    control->SetAccountHelper(nullptr);
    account.reset();
    controller.SetHost("");
    control->UpdateHostAddr();
    control->SetSyncController(nullptr);
    cloud.Stop();
    NotesDb::TearDown();
  }

  // Each call makes a further client, which lives until TearDown; earlier references stay valid
  // because the vector holds pointers.
  SyncService::NoteBusinessClient& Client() {
    clients.push_back(std::make_unique<SyncService::NoteBusinessClient>());
    EXPECT_TRUE(clients.back()->InitCurl(false));
    return *clients.back();
  }

  int64_t Seed(const std::string& kind, const std::string& json) {
    int64_t usn = cloud.SeedElement(kOpenId, kNotes, kind, Parse(json));
    // A seeded element must get a number above zero; otherwise the JSON is printed with the
    // failure.
    EXPECT_GT(usn, 0) << json;
    return usn;
  }

  // The next `times` answers of path are this envelope.
  void Envelope(const char* path, int code, const std::string& dataJson, int times = 1) {
    standin::cloud::CloudFault fault;
    fault.replaceEnvelope = true;
    fault.envelopeCode = code;
    fault.envelopeMsg = "m";
    // With an empty dataJson the fault's data stays at its default instead of being parsed from an
    // empty text.
    if (!dataJson.empty()) fault.envelopeData = Parse(dataJson);
    cloud.SetFault(path, fault, times);
  }

  void Transport(const char* path, const standin::Faults& transport, int times = 1) {
    standin::cloud::CloudFault fault;
    // Only the transport part is set here, so replaceEnvelope keeps its default, unlike in
    // Envelope.
    fault.transport = transport;
    cloud.SetFault(path, fault, times);
  }

  standin::cloud::StandinCloud cloud;
  weavehost::RecordingController controller;
  SyncService::NoteControlInfo* control = nullptr;
  std::unique_ptr<SyncService::AccountHelper> account;
  std::vector<std::unique_ptr<SyncService::NoteBusinessClient>> clients;
};

}  // namespace noteapi
