#pragma once
// The retry helper over the stand-in cloud and a real NoteSync.db: resources whose file a pass
// failed to fetch (File row status 11, the file kept on the cloud disk) and the window messages
// the helper sends, read back as JSON.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/ElementFactory.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Note/RetryHelper.h"
#include "base/IO/JsonWrite.h"
#include "tests/Plugins/MemoWeave/support/NotePassCloud.h"
#include "tests/support/TestBytes.h"

namespace notetest {

namespace paths = standin::cloud::paths;
using standin::cloud::CloudFault;

constexpr int kFileDownloadFailed = 11;
constexpr const char* kProgressCmd = "RESPOND_DOWNLOADING_RESOURCES";
constexpr const char* kCancelCmd = "RESPOND_CANCEL_RESOURCES";
constexpr const char* kChangeCmd = "NOTE_DATA_CHANGE";

// Deterministic bytes that differ by seed.
inline std::string Bytes(std::size_t size, unsigned seed) { return testsupport::Pattern(size, seed, 7); }

// One window message: its position among all messages sent, the whole text, and its exdata.
struct WindowMsg {
  std::size_t index = 0;
  Json::Value root;
  std::string exdataText;
  Json::Value exdata;
};

// One resource of a progress message.
struct Shown {
  std::string guid;
  int resCode = -1;
  int progress = -1;
};

inline std::vector<Shown> ResourcesOf(const WindowMsg& msg) {
  std::vector<Shown> out;
  for (const auto& r : msg.exdata["resources"])
    out.push_back({r["guid"].asString(), r["resCode"].asInt(), r.isMember("progress") ? r["progress"].asInt() : -1});
  return out;
}

inline bool Settled(const WindowMsg& msg) {
  for (const auto& r : ResourcesOf(msg))
    if (r.resCode != 3 && r.resCode != 12) return false;
  return true;
}

class RetryCloud : public NotePassCloud {
 public:
  void SetUp() override {
    NotePassCloud::SetUp();
    if (HasFatalFailure()) return;
    helper = std::make_unique<SyncService::RetryHelper>();
    ASSERT_TRUE(helper->Init());
  }
  void TearDown() override {
    helper.reset();
    NotePassCloud::TearDown();
  }

  // A live resource of note "n1" whose file is on the cloud disk and whose last fetch failed.
  // The local file is absent unless oldCopy is given.
  std::shared_ptr<SyncService::File> PutFailedResource(const std::string& guid, const std::string& mime,
                                                       const std::string& bytes, const std::string& thumb = "",
                                                       const std::string& oldCopy = "") {
    auto resource = CloudResource(guid, "n1", mime, guid + "." + mime);
    resource->resourceKey = cloud.SeedFile(kOpenId, resource->name, bytes, 0, mime, thumb);
    auto file = SyncService::ElementFactory::MakeNoteFile(SyncService::NoteControlInfo::FileVersion);
    EXPECT_TRUE(file->Init(resource, resourceFolder));
    file->status = kFileDownloadFailed;
    file->width = 540;
    file->height = 960;
    resource->fileID = file->guid;
    EXPECT_TRUE(noteDB->WriteCloudElementLocally(resource)) << guid;
    EXPECT_TRUE(fileDB->WriteCloudElementLocally(file)) << guid;
    if (!oldCopy.empty()) {
      std::filesystem::create_directories(std::filesystem::path(file->path).parent_path());
      testsupport::WriteFile(file->path, oldCopy);
    }
    return file;
  }

  static std::string Request(const std::vector<std::string>& guids) {
    Json::Value root;
    root["resources"] = Json::Value(Json::arrayValue);
    for (const auto& g : guids) root["resources"].append(Json::Value(Json::objectValue))["guid"] = g;
    return SystemTool::IO::WriteJson(root);
  }

  // The messages of one command, in the order they were sent, from index `from` on.
  std::vector<WindowMsg> Sent(const std::string& cmd, std::size_t from = 0) {
    std::vector<WindowMsg> out;
    const auto all = controller.Messages();
    for (std::size_t i = from; i < all.size(); ++i) {
      Json::Value root = Parse(all[i].text);
      if (root["msg"]["cmd"].asString() != cmd) continue;
      EXPECT_FALSE(all[i].flag2) << all[i].text;
      WindowMsg msg;
      msg.index = i;
      msg.root = root;
      msg.exdataText = root["msg"]["exdata"].asString();
      msg.exdata = Parse(msg.exdataText);
      out.push_back(msg);
    }
    return out;
  }

  // Waits for the progress message in which every resource has its outcome.
  bool WaitSettled(WindowMsg* out, std::size_t from = 0, int ms = 15000) {
    return WaitUntil(
        [&] {
          for (const auto& m : Sent(kProgressCmd, from))
            if (!ResourcesOf(m).empty() && Settled(m)) {
              if (out) *out = m;
              return true;
            }
          return false;
        },
        ms);
  }

  // Waits until a progress message shows guid working.
  bool WaitWorking(const std::string& guid, std::size_t from = 0, int ms = 10000) {
    return WaitUntil(
        [&] {
          for (const auto& m : Sent(kProgressCmd, from))
            for (const auto& r : ResourcesOf(m))
              if (r.guid == guid && r.resCode == 1) return true;
          return false;
        },
        ms);
  }

  // A body sent in small pieces far apart: about ms for the whole download.
  static CloudFault Trickle(std::size_t size, int ms) {
    CloudFault slow;
    const int pieces = 20;
    slow.transport.trickleBytes = size / pieces + 1;
    slow.transport.trickleIntervalMs = ms / pieces;
    return slow;
  }

  std::unique_ptr<SyncService::RetryHelper> helper;
};

}  // namespace notetest
