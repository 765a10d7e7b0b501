#pragma once
// The stand-in cloud with two accounts (the first signed in), the notes control block pointing at
// it, cloud-disk clients made on demand and local files in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Framework/AccountHelper.h"
#include "base/PocoCommon.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/MemoWeave/support/CloudAccounts.h"
#include "tests/Plugins/MemoWeave/support/LocalUploadFile.h"
#include "tests/Plugins/MemoWeave/support/NotesDb.h"
#include "tests/support/TestBytes.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace notetest {

namespace paths = standin::cloud::paths;
using standin::cloud::CloudFault;
using standin::cloud::CloudRequest;
using SyncService::CloudDiskClientModule;
using SyncService::CloudDiskFileInfo;
using SyncService::File;
using SyncService::NoteControlInfo;
using testsupport::Pattern;

inline std::string Md5(const std::string& bytes) {
  return PocoCommon::GetStrMD5(bytes.data(), static_cast<long long>(bytes.size()));
}



class CloudDiskTest : public NotesDb {
 protected:
  void SetUp() override {
    NotesDb::SetUp();
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kOpenId, kToken);
    cloud.AddAccount(kOtherOpenId, kOtherToken);
    control = NoteControlInfo::GetInstance();
    control->SetControl(NoteControlInfo::SyncOn);
    controller.SetHost(cloud.BaseUrl());
    control->SetSyncController(&controller);
    control->UpdateHostAddr();
    account = std::make_unique<SyncService::AccountHelper>();
    ASSERT_TRUE(account->Init());
    account->SetOpenID(kOpenId);
    account->SetToken(kToken);
    control->SetAccountHelper(account.get());
    files = testsupport::MakeTempDir("files");
  }
  void TearDown() override {
    clients.clear();
    control->SetControl(NoteControlInfo::SyncOn);
    control->SetAccountHelper(nullptr);
    account.reset();
    controller.SetHost("");
    control->UpdateHostAddr();
    control->SetSyncController(nullptr);
    cloud.Stop();
    NotesDb::TearDown();
  }

  CloudDiskClientModule& MakeClient(bool registerStop = false) {
    clients.push_back(std::make_unique<CloudDiskClientModule>(account.get()));
    EXPECT_TRUE(clients.back()->Init(registerStop));
    return *clients.back();
  }

  // A local file of the given bytes, described as a new upload would describe it.
  std::shared_ptr<File> LocalFile(const std::string& name, const std::string& bytes, int32_t metaType = 3,
                                  const std::string& mime = "pdf") {
    return notetest::LocalUploadFile(files, "guid-" + name, name, bytes, Md5(bytes), metaType, mime);
  }

  // Announces the file; metaId and uploadUrl are then set.
  CloudDiskFileInfo Announce(CloudDiskClientModule& client, const std::shared_ptr<File>& file) {
    CloudDiskFileInfo info;
    int32_t code = -9;
    EXPECT_TRUE(client.PreUpload(file, info, code));
    EXPECT_EQ(code, 0);
    return info;
  }

  size_t Count(const std::string& path) const { return cloud.RequestsTo(path).size(); }

  standin::cloud::StandinCloud cloud;
  weavehost::RecordingController controller;
  NoteControlInfo* control = nullptr;
  std::unique_ptr<SyncService::AccountHelper> account;
  std::vector<std::unique_ptr<CloudDiskClientModule>> clients;
  std::string files;
};

}  // namespace notetest
