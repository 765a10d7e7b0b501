#pragma once
// The document sync pass over the stand-in: a started DocSync bound to the proxy, cloud documents
// with real files, local documents with rows and files, and the documents folder read back as
// "guid/name" -> bytes.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocConflict.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSync.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/SyncStore.h"
#include "tests/Plugins/MemoWeave/support/DocServerFixture.h"
#include "tests/support/TestEnv.h"

namespace notetest {

class DocPassFixture : public DocServerFixture {
 public:
  void SetUp() override {
    DocServerFixture::SetUp();
    SyncService::DocSyncProxy::instance().ClearQueue();
    ASSERT_TRUE(sync.Init(nullptr));
    StoreAccount(0);
  }
  void TearDown() override {
    sync.Stop();
    SyncService::DocSyncProxy::instance().ClearQueue();
    SyncService::DocSyncProxy::instance().Init(nullptr);
    cloud.SetRequestLog(nullptr);
    DocServerFixture::TearDown();
  }

  static std::string Md5(const std::string& bytes) {
    std::string out;
    testsupport::RunProgram({"md5sum"}, &out, bytes);
    return out.substr(0, 32);
  }

  // A cloud document with its file, as another device leaves it; its USN.
  int64_t CloudDoc(const std::string& guid, const std::string& name, const std::string& bytes, int deleted = 1) {
    Json::Value d(Json::objectValue);
    d["guid"] = guid;
    d["name"] = name;
    d["mime"] = "pdf";
    d["documentKey"] = cloud.SeedFile(kOpenId, name, bytes, 3, "pdf");
    d["domainAddr"] = cloud.FileServiceUrl();
    d["documentSize"] = static_cast<int>(bytes.size());
    d["deleted"] = 1;
    d["createTime"] = static_cast<Json::Int64>(1000);
    d["updateTime"] = static_cast<Json::Int64>(++m_cloudTime);
    const int64_t usn = SeedJson(d);
    if (deleted == 1) return usn;
    CloudRemove(guid, deleted < 0);
    return CloudCount();
  }
  // Another device moves the document to the recycle bin (53) or deletes it (54).
  void CloudRemove(const std::string& guid, bool forGood) {
    SyncService::User saved = Local();
    Local().documentUSN = cloud.UpdateCount(kOpenId, standin::cloud::kSyncDocuments);
    DocPtr d = MakeDoc(guid, forGood ? -1 : 0, forGood ? SyncService::UPLOAD_PHYSCIS_DELETE
                                                       : SyncService::UPLOAD_LOGIC_DELETE);
    d->updateTime = ++m_cloudTime;
    EXPECT_TRUE(server.SyncDeleteSync(d));
    Local() = saved;
  }
  // A local document never uploaded: a dirty row (USN -1) and its file.
  void LocalNew(const std::string& guid, const std::string& name, const std::string& bytes) {
    const std::string path = documents + guid + "/" + name;
    std::filesystem::create_directories(documents + guid);
    testsupport::WriteFile(path, bytes);
    Cli("insert into Document (guid, deleted, updateSequenceNum, createTime, updateTime, name, mime, documentSize, "
        "fileID, dirty) values ('" + guid + "', 1, -1, 1, 2, '" + name + "', 'pdf', " +
        std::to_string(bytes.size()) + ", 'f-" + guid + "', 1);"
        "insert into File (guid, status, path, fileSize, checkSum, fileCreateTime, metaType, mimeType) values ('f-" +
        guid + "', 1, '" + path + "', " + std::to_string(bytes.size()) + ", '" + Md5(bytes) + "', 0, 3, 'pdf');");
  }
  // A local edit of a synced document as the folder watcher records it.
  void LocalEdit(const std::string& guid, const std::string& bytes, int status = 5) {
    const std::string path = Rows("select b.path from Document a join File b on a.fileID = b.guid where a.guid = '" +
                                  guid + "';")
                                 .at(0)
                                 .at(0);
    testsupport::WriteFile(path, bytes);
    Cli("update Document set dirty = 1, localDataStatus = " + std::to_string(status) + ", documentSize = " +
        std::to_string(bytes.size()) + " where guid = '" + guid + "'; update File set checkSum = '" + Md5(bytes) +
        "', fileSize = " + std::to_string(bytes.size()) + " where guid = (select fileID from Document where guid = '" +
        guid + "');");
  }
  void LocalRecycle(const std::string& guid) {
    Cli("update Document set dirty = 1, deleted = 0 where guid = '" + guid + "';");
  }

  // "guid/name" -> bytes of every file in the documents folder.
  std::map<std::string, std::string> Disk() const {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(documents, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file())
        out[std::filesystem::relative(it->path(), documents).string()] = testsupport::ReadFile(it->path().string());
    return out;
  }

  bool Poll(SyncService::NOTE_DOC_MSG id = SyncService::DOC_POLL_SYNC) {
    SyncService::Doc_Sync_Param param(id);
    const bool ok = id == SyncService::DOC_MQTT_POLL_SYNC ? sync.DoMQTTPoolSyncMsg(param) : sync.DoPollSyncMsg(param);
    last.response = param.response;
    last.msgID = param.msgID;
    return ok;
  }
  bool Logout() {
    SyncService::Doc_Sync_Param param(SyncService::DOC_LOGOUT_SYNC);
    const bool ok = sync.DoLogOutSyncMsg(param);
    last.response = param.response;
    return ok;
  }
  // Waits until the sync thread has begun the pass that asks the cloud's counter for the n-th
  // time (from then on the pass shows as running), then until it is idle.
  bool WaitForPasses(std::size_t stateRequests, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (cloud.RequestsTo(standin::cloud::paths::kSyncState).size() < stateRequests) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WaitIdle(timeoutMs);
  }
  std::size_t StateRequests() const { return cloud.RequestsTo(standin::cloud::paths::kSyncState).size(); }
  // Waits until the sync thread has nothing queued and no pass running. A message just taken from
  // the queue shows neither until its pass begins: callers first wait for that pass's first request.
  bool WaitIdle(int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (sync.queue().Size() == 0 && !sync.IsExistSync()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int64_t StoredUsn() {
    return std::stoll(Rows(std::string("select documentUSN from User where userId = '") + kOpenId + "';").at(0).at(0));
  }
  // The pass reads the account's record from its row.
  void StoreAccount(int64_t usn, int pageSize = 50) {
    Cli("update User set documentUSN = " + std::to_string(usn) + ", maxEntries = " + std::to_string(pageSize) + ";");
  }
  int64_t CloudCount() { return cloud.UpdateCount(kOpenId, standin::cloud::kSyncDocuments); }

  SyncService::DocSync sync;
  SyncService::Doc_Sync_Param last;

 private:
  int64_t m_cloudTime = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
};

}  // namespace notetest
