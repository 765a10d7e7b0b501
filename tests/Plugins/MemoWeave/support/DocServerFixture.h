#pragma once
// The document fixture with one loaded business-server worker, the account's local record at its
// start values, the change feed paged as the sync pass pages it, and helpers for elements and
// scripted pages.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/ElementFactory.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocBServerWorker.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/SyncStore.h"
#include "tests/Plugins/MemoWeave/support/DocFixture.h"
#include "tests/Plugins/MemoWeave/support/NotePassCloud.h"
#include "tests/support/TestHelpers.h"

namespace notetest {

using DocPtr = std::shared_ptr<SyncService::Document>;

// The document paths of the business server.
namespace docpaths {
inline const char* const kCreateSync = "/tbusiness/sync/createSync";
inline const char* const kUpdateSync = "/tbusiness/sync/updateSync";
inline const char* const kDeleteSync = "/tbusiness/sync/deleteSync";
inline const char* const kGet = "/tbusiness/document/get";
inline const char* const kGetBatch = "/tbusiness/document/getBatch";
inline const char* const kGetList = "/tbusiness/document/getList";
inline const char* const kSyncFolder = "/tbusiness/sync/";
inline const char* const kDocumentFolder = "/tbusiness/document/";
}  // namespace docpaths

// Lets the first n - 1 requests of path through and faults the n-th, through the rule of the
// folder that covers it (an exact rule goes first).
inline void FaultAtNth(standin::cloud::StandinCloud& cloud, const std::string& path, const std::string& folder,
                       const standin::cloud::CloudFault& fault, int n) {
  if (n > 1) cloud.SetFault(path, standin::cloud::CloudFault(), n - 1);
  cloud.SetFault(folder, fault, 1);
}

// "guid:code" of each element, in list order.
inline std::vector<std::string> GuidCodes(const SyncService::DocumentList& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d->guid + ":" + std::to_string(d->localDataStatus));
  return out;
}

// Sets TZ for the test's life and puts it back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) {
      m_had = true;
      m_old = old;
    }
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (m_had)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool m_had = false;
  std::string m_old;
};

class DocServerFixture : public DocFixture {
 public:
  void SetUp() override {
    DocFixture::SetUp();
    ASSERT_TRUE(server.Init());
    SyncService::DocBServerWorker::m_syncGUIDS.clear();
    Local().Init();
    Local().userId = kOpenId;
  }
  void TearDown() override {
    SyncService::DocBServerWorker::SetClock(nullptr);
    SyncService::DocBServerWorker::m_syncGUIDS.clear();
    DocFixture::TearDown();
  }

  static SyncService::User& Local() { return *SyncService::DocAccountHelper::instance().m_localUser; }

  // The change feed as the pass pages it: from the account's USN while the cloud's counter is
  // above it, until chunkHighUsn reaches updateCount. Before the n-th page (0 on) the n-th of
  // scripted, when there is one, is answered instead of the stand-in's page.
  bool PageFeed(SyncService::DocumentList& list, long long& updateCount, long long& chunkHighUsn,
                const std::vector<Json::Value>& scripted = {}) {
    SyncService::DocBServerWorker::m_syncGUIDS.clear();
    long long after = Local().documentUSN;
    updateCount = 0;
    chunkHighUsn = 0;
    for (std::size_t page = 0;; ++page) {
      if (page < scripted.size()) cloud.SetFault(standin::cloud::paths::kSyncChunk, Answer(0, scripted[page]), 1);
      if (!server.GetSyncChunk(after, Local().maxEntries, updateCount, chunkHighUsn, list)) return false;
      after = chunkHighUsn;
      if (chunkHighUsn >= updateCount) return true;
      // A broken feed must not hold the test.
      if (page > 1000) return false;
    }
  }

  // A document stored in the cloud as one change; its USN.
  int64_t SeedJson(const Json::Value& doc) {
    return cloud.SeedElement(kOpenId, standin::cloud::kSyncDocuments, "documents", doc);
  }
  int64_t SeedDoc(const std::string& guid, int deleted = 1, int64_t updateTime = 0) {
    Json::Value d(Json::objectValue);
    d["guid"] = guid;
    d["name"] = guid + ".pdf";
    d["mime"] = "application/pdf";
    d["documentKey"] = "key-" + guid;
    d["domainAddr"] = cloud.FileServiceUrl();
    d["documentSize"] = 10;
    d["deleted"] = deleted;
    d["createTime"] = static_cast<Json::Int64>(1000);
    d["updateTime"] = static_cast<Json::Int64>(updateTime);
    return SeedJson(d);
  }

  static DocPtr MakeDoc(const std::string& guid, int deleted = 1, int localDataStatus = 0) {
    DocPtr d = SyncService::ElementFactory::MakeDocument(SyncService::NoteControlInfo::DocumentVersion);
    d->file = SyncService::ElementFactory::MakeNoteFile(SyncService::NoteControlInfo::FileVersion);
    d->guid = guid;
    d->deleted = deleted;
    d->localDataStatus = localDataStatus;
    return d;
  }

  std::vector<std::string> Bodies(const char* path) const {
    std::vector<std::string> out;
    for (const auto& r : cloud.RequestsTo(path)) out.push_back(r.body);
    return out;
  }

  SyncService::DocBServerWorker server;
};

}  // namespace notetest
