#pragma once
// An engine whose host points at a scripted feed, with album sync off so the engine pauses and the
// downloads run on the test thread.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/Plugins/GalleryWeave/support/EngineFixture.h"

namespace albumtest {

template <class Feed>
class FeedFixture : public EngineFixture {
 protected:
  // program: what the cases read results with; readyInSetUp: make the engine and wait for its
  // pause in SetUp, otherwise the case calls Ready itself (after choosing its engine).
  FeedFixture(const char* program, bool readyInSetUp) : program(program), readyInSetUp(readyInSetUp) {}

  void SetUp() override {
    EngineFixture::SetUp();
    if (IsSkipped()) return;
    REQUIRE_PROGRAM(program);
    ASSERT_TRUE(feed.Start());
    user.albumSyncOn = false;
    host.SetUserInfo(user, true);
    host.SetHost(feed.BaseUrl());
    if (readyInSetUp) Ready();
  }
  void Ready() {
    ASSERT_TRUE(Make());
    ASSERT_TRUE(WaitUntil([&] { return State() == DATA_SYNC_PAUSED; }));
    dir = engine->AlbumDir();
  }
  // An empty script, the given stored versions, a normal last pass and nothing heard yet.
  void ResetRun(long long metaVersion, long long folderVersion) {
    feed.Clear();
    engine->SetLocalVersions(metaVersion, folderVersion);
    engine->passResultCode = AlbumSpace::DataSync::kCodeNormal;
    host.Clear();
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> t;
    for (const auto& m : host.Messages()) t.push_back(m.text);
    return t;
  }
  // How many messages sent to the host carry cmd.
  int Sent(const std::string& cmd) {
    int n = 0;
    for (const auto& t : Texts()) n += t.find("\"" + cmd + "\"") != std::string::npos;
    return n;
  }
  // A file under the album folder.
  void Put(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(dir + relative).parent_path());
    testsupport::WriteFile(dir + relative, text);
  }
  // The digest md5sum gives, or "-" when there is no file.
  std::string Md5(const std::string& relative) {
    if (!std::filesystem::is_regular_file(dir + relative)) return "-";
    std::string out;
    testsupport::RunProgram({"md5sum", dir + relative}, &out);
    return out.substr(0, 32);
  }

  Feed feed;
  // The engine's album folder, once Ready.
  std::string dir;

 private:
  const char* program;
  bool readyInSetUp;
};

}  // namespace albumtest
