#pragma once
// The loopback cloud and one store folder per account below a fresh folder, for the tests that
// run the notes and to-do passes again from an older copy of their store.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "outside/cloud/StandinCloud.h"
#include "tests/support/TestEnv.h"

namespace memotest {

class StaleStoreFixture : public ::testing::Test {
 protected:
  explicit StaleStoreFixture(std::string folderName) : folderName_(std::move(folderName)) {}

  void SetUp() override {
    ASSERT_TRUE(cloud.Start());
    work = testsupport::MakeTempDir(folderName_);
  }
  void TearDown() override {
    cloud.SetRequestLog(nullptr);
    cloud.Stop();
  }
  std::string Folder(const std::string& openId) { return work + "/" + openId; }
  std::string Store(const std::string& openId) { return Folder(openId) + "/NoteSync.db"; }
  // One sqlite3 program run over the account's store; its output.
  std::string Cli(const std::string& openId, const std::string& sql) {
    std::string out;
    EXPECT_EQ(testsupport::RunProgram(testsupport::SqliteArgs(Store(openId), sql), &out), 0) << sql;
    return out;
  }

  standin::cloud::StandinCloud cloud;
  std::string work;

 private:
  const std::string folderName_;
};

}  // namespace memotest
