#pragma once
// The stand-in cloud with two accounts (the first signed in), the notes control block pointing at
// it, cloud-disk clients made on demand and local files in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "base/PocoCommon.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/MemoWeave/support/CloudAccounts.h"
#include "tests/Plugins/MemoWeave/support/LocalUploadFile.h"
#include "tests/Plugins/MemoWeave/support/SignedInCloud.h"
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

// Threads of this process that bear the name; a thread left behind by a transfer shows here.
inline int ThreadsNamed(const std::string& name) {
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

inline std::string Md5(const std::string& bytes) {
  return PocoCommon::GetStrMD5(bytes.data(), static_cast<long long>(bytes.size()));
}

// A second account the tests can switch to; a client is made over the account helper.
class CloudDiskTest : public SignedInCloud<CloudDiskClientModule> {
 protected:
  void SetUp() override {
    SignedInCloud::SetUp();
    if (HasFatalFailure()) return;
    cloud.AddAccount(kOtherOpenId, kOtherToken);
    control->SetControl(NoteControlInfo::SyncOn);
    files = testsupport::MakeTempDir("files");
  }
  void TearDown() override {
    control->SetControl(NoteControlInfo::SyncOn);
    SignedInCloud::TearDown();
  }

  CloudDiskClientModule& MakeClient(bool registerStop = false) {
    clients.push_back(std::make_unique<CloudDiskClientModule>(account.get()));
    EXPECT_TRUE(clients.back()->Init(registerStop));
    return *clients.back();
  }

  // A local file of the given bytes, described as a new upload would describe it.
  std::shared_ptr<File> LocalFile(const std::string& name, const std::string& bytes, int32_t metaType = 3,
                                  const std::string& mime = "pdf") {
    return LocalUploadFile(files, "guid-" + name, name, bytes, Md5(bytes), metaType, mime);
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

  std::string files;
};

}  // namespace notetest
