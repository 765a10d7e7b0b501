/*
 * Settles what a sync pass does with each changed document when the cloud's and the local change
 * lists are put side by side. Process first turns the entry codes in localDataStatus into final
 * upload or download actions, pairing rows by guid, then renames live cloud documents that share a
 * name with a different local one. After that it orders or clears the cloud list according to the
 * kind of pass, and sums the file sizes last, over what is left. The steps share the request's two
 * lists and change their documents in place, so their order matters.
 */
#include "Plugins/MemoWeave/Doc/DocSync/DocConflict.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <Poco/Path.h>

#include "Plugins/MemoWeave/Common/Foundation/DocNoteMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocSyncController.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSync.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "base/LogHeader.h"

namespace SyncService {

namespace {

// Longer joined guid lists are only counted in the log.
constexpr std::size_t kConflictLogGuidChars = 1000;

// Cloud entry codes of the change feed.
constexpr int kCloudLive = 52;
constexpr int kCloudRecycled = 53;
constexpr int kCloudGone = 54;

// Local entry codes of the pass.
constexpr int kLocalAdd = 1;
constexpr int kLocalModify = 2;
constexpr int kLocalRecycle = 3;
constexpr int kLocalDelete = 4;
constexpr int kLocalFileChanged = 5;

// A function-local static is initialised once even under concurrent first calls; this mutex and
// the clock below are shared by the whole process.
std::mutex& ConflictClockMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<std::int64_t()>& ConflictClock() {
  static std::function<std::int64_t()> clock;
  return clock;
}

// The clock is copied under the lock and called outside it, so a slow clock blocks nobody and one
// that calls SetClock does not deadlock.
std::int64_t ConflictNowMs() {
  std::function<std::int64_t()> clock;
  {
    std::lock_guard<std::mutex> lock(ConflictClockMutex());
    clock = ConflictClock();
  }
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Final ids of a same-guid pair as {local, cloud}; a changed file pairs as a modify.
void SettleSameGuid(int cloudEntry, int localEntry, int& localFinal, int& cloudFinal) {
  if (localEntry == kLocalFileChanged) localEntry = kLocalModify;
  switch (cloudEntry) {
    case kCloudLive:
      if (localEntry == kLocalRecycle) {
        localFinal = UPLOAD_LOGIC_DELETE;
        cloudFinal = DOWNLOAD_NONE;
      } else if (localEntry == kLocalDelete) {
        localFinal = UPLOAD_PHYSCIS_DELETE;
        cloudFinal = DOWNLOAD_NONE;
      } else {
        localFinal = UPLOAD_NONE;
        cloudFinal = DOWNLOAD_MODIFY;
      }
      return;
    case kCloudRecycled:
      if (localEntry == kLocalDelete) {
        localFinal = UPLOAD_PHYSCIS_DELETE;
        cloudFinal = DOWNLOAD_NONE;
      } else {
        localFinal = UPLOAD_NONE;
        cloudFinal = DOWNLOAD_LOGIC_DELETE;
      }
      return;
    // Reached for kCloudGone, the one remaining code the caller lets through: a document gone from
    // the cloud is removed locally whatever was done to it here.
    default:
      localFinal = UPLOAD_NONE;
      cloudFinal = DOWNLOAD_PHYSCIS_DELETE;
      return;
  }
}

int LocalFinalAlone(int entry) {
  switch (entry) {
    case kLocalAdd: return UPLOAD_ADD;
    case kLocalModify: return UPLOAD_MODIFY;
    case kLocalRecycle: return UPLOAD_LOGIC_DELETE;
    case kLocalDelete: return UPLOAD_PHYSCIS_DELETE;
    case kLocalFileChanged: return LOCAL_FILE_CONTENT_MODIFY;
    // An unknown code passes through unchanged.
    default: return entry;
  }
}

// Folds only the ASCII letters, independent of locale: "AB1" equals "ab1", while all other bytes
// must match exactly.
bool SameGuidIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

DocConflict::DocConflict() = default;
DocConflict::~DocConflict() = default;

// Replaces the clock for every DocConflict; an empty function brings the system clock back.
void DocConflict::SetClock(std::function<std::int64_t()> nowMs) {
  std::lock_guard<std::mutex> lock(ConflictClockMutex());
  ConflictClock() = std::move(nowMs);
}

// Keeps raw pointers while docSync retains ownership, so docSync has to outlive their use. A null
// docSync leaves all three null.
void DocConflict::Init(DocSync* docSync) {
  m_docSync = docSync;
  m_cloudDiskClient = docSync ? docSync->m_cloudDiskClient.get() : nullptr;
  m_bServerWorker = docSync ? docSync->m_bServerWorker.get() : nullptr;
}

bool DocConflict::Process(Doc_Sync_Param& param) {
  // -1 stands for no local user and so cannot be mistaken for a first sync, which needs a USN of
  // exactly 0.
  std::int64_t localUsn = -1;
  {
    DocAccountHelper& account = DocAccountHelper::instance();
    // Held just for the read; the lock is gone before the message to the window is sent.
    Poco::Mutex::ScopedLock lock(account.m_mutex);
    if (account.m_localUser) localUsn = account.m_localUser->documentUSN;
  }
  if (param.msgID == DOC_POLL_SYNC && localUsn == 0) {
    DocSyncController::instance().SendMsgToUI(
        SocketMsg::Formatting(NoteMsg::DOCUMENT_FIRST_SYNC, SocketMsg::kBlank, std::vector<std::string>(),
                              SocketMsg::kBlank, SocketMsg::kResCodeOk),
        false, false);
    // Changes the caller's parameter, and HandFlowConflicts relies on it: the cloud list is sorted
    // only under this id.
    param.msgID = DOC_FIRST_SYNC;
    if (m_docSync) m_docSync->StartCurlTask();
  }
  DocSyncProxy::instance().RepairCloudLogicDeleteData(param.request.cloudList);
  // The guid step fills conflictGuids, which the flow step logs. The name step sets new update
  // times, so it has to run before the flow step sorts by them. Sizes come last because the flow
  // step can drop cloud rows.
  HandSameGuidConflicts(param);
  HandSameNameDiffGuidConflicts(param);
  HandFlowConflicts(param);
  GetSyncFileSize(param);
  return true;
}

bool DocConflict::HandSameGuidConflicts(Doc_Sync_Param& param) {
  std::list<std::shared_ptr<Document>>& cloud = param.request.cloudList;
  std::list<std::shared_ptr<Document>>& local = param.request.localList;
  for (const std::shared_ptr<Document>& c : cloud) {
    if (!c) continue;
    // Kept aside because the row's status is overwritten below; further local rows with the same
    // guid are still judged by the original code.
    const int entry = c->localDataStatus;
    // Rows with any other code keep their status and are not paired.
    if (entry != kCloudLive && entry != kCloudRecycled && entry != kCloudGone) continue;
    bool matched = false;
    for (const std::shared_ptr<Document>& l : local) {
      if (!l || l->guid != c->guid) continue;
      matched = true;
      param.response.conflictGuids.insert(c->guid);
      int localFinal = 0, cloudFinal = 0;
      SettleSameGuid(entry, l->localDataStatus, localFinal, cloudFinal);
      l->localDataStatus = localFinal;
      c->localDataStatus = cloudFinal;
      // The download may replace the local copy: the pass settled this guid against it.
      c->settledAgainstLocal = true;
    }
    if (!matched)
      c->localDataStatus = entry == kCloudLive ? DOWNLOAD_MODIFY
                           : entry == kCloudRecycled ? DOWNLOAD_LOGIC_DELETE
                                                     : DOWNLOAD_PHYSCIS_DELETE;
  }
  // Rows settled above already hold final action ids and must not go through the entry-code
  // mapping again; conflictGuids tells them apart.
  for (const std::shared_ptr<Document>& l : local)
    if (l && param.response.conflictGuids.count(l->guid) == 0) l->localDataStatus = LocalFinalAlone(l->localDataStatus);
  return true;
}

bool DocConflict::HandSameNameDiffGuidConflicts(Doc_Sync_Param& param) {
  std::list<std::shared_ptr<Document>>& cloud = param.request.cloudList;
  std::list<std::shared_ptr<Document>>& local = param.request.localList;
  // With either side empty there is no pair to compare.
  if (cloud.empty() || local.empty()) return true;
  for (const std::shared_ptr<Document>& c : cloud) {
    // Only live documents compete for a name; those recycled or gone on either side are passed
    // over.
    if (!c || c->deleted != IElement::kDeletedLive) continue;
    for (const std::shared_ptr<Document>& l : local) {
      if (!l || l->deleted != IElement::kDeletedLive) continue;
      // The case-blind guid test keeps a document from being renamed against itself when the two
      // sides write its guid in different letter case. The name is read afresh for each local row,
      // so after a rename the remaining rows are compared with the new name.
      if (c->name != l->name || SameGuidIgnoringCase(c->guid, l->guid)) continue;
      OLOG_SENSITIVE("Find conflict name diff guid [%s :%s-%s]", c->name, c->guid, l->guid);
      HandSameNameDiffGuidConflicts(c, l);
    }
  }
  return true;
}

// The cloud document gives way and the local one keeps its name. In local time, "a.txt" at
// 14:07:09 on 5 March 2024 becomes "a(20240305-140709).txt".
bool DocConflict::HandSameNameDiffGuidConflicts(std::shared_ptr<Document> cloud, std::shared_ptr<Document>) {
  const std::int64_t nowMs = ConflictNowMs();
  // The clock counts milliseconds and localtime_r wants whole seconds; updateTime below keeps the
  // milliseconds.
  const std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, "(%04d%02d%02d-%02d%02d%02d)", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  const Poco::Path path(cloud->name);
  cloud->name = path.getBaseName() + suffix + "." + path.getExtension();
  cloud->updateTime = nowMs;
  // The new name exists only in this record so far; queueing a modify sends it to the cloud.
  DocSyncProxy::instance().AddToUploadQueue(DocMgr_Msg(UPLOAD_MODIFY, cloud->guid));
  return true;
}

bool DocConflict::HandFlowConflicts(Doc_Sync_Param& param) {
  std::list<std::shared_ptr<Document>>& cloud = param.request.cloudList;
  std::list<std::shared_ptr<Document>>& local = param.request.localList;
  if (param.msgID == DOC_FIRST_SYNC) {
    SortCloudList(param);
  } else if (param.msgID == DOC_LOGOUT_SYNC) {
    // Runs before the USNs are read for the log line below.
    DocAccountHelper::instance().UpdateUserUSN();
    // A logout pass without local changes takes nothing from the cloud either.
    if (local.empty() && !cloud.empty()) cloud.clear();
  }
  const std::set<std::string>& conflicts = param.response.conflictGuids;
  if (!conflicts.empty()) {
    std::string joined;
    for (const std::string& guid : conflicts) joined += (joined.empty() ? "" : ",") + guid;
    OLOG_INFO("find conflict guid size[%d][%s]", conflicts.size(), joined);
  }
  std::string joined;
  int count = 0;
  for (const auto* list : {&cloud, &local})
    for (const std::shared_ptr<Document>& d : *list) {
      if (!d) continue;
      joined += (count++ ? "," : "") + d->guid;
    }
  // The limit applies to the joined text, not to the number of guids; the count is logged in both
  // cases.
  if (joined.size() > kConflictLogGuidChars) joined = "too many guids ,length = " + std::to_string(joined.size());
  std::int64_t localUsn = 0, cloudUsn = 0;
  {
    DocAccountHelper& account = DocAccountHelper::instance();
    Poco::Mutex::ScopedLock lock(account.m_mutex);
    if (account.m_localUser) localUsn = account.m_localUser->documentUSN;
    if (account.m_cloudUser) cloudUsn = account.m_cloudUser->documentUSN;
  }
  OLOG_INFO("document need sync guid size[%d][%s][%lld-%lld]", count, joined, localUsn, cloudUsn);
  return true;
}

// Adds to what the response already holds. Cloud rows count whatever their state, local rows only
// while live: cloud sizes 100 and 50, a live local 30 and a recycled local 70 add 180.
void DocConflict::GetSyncFileSize(Doc_Sync_Param& param) {
  std::uint64_t total = param.response.totalFileSize;
  for (const std::shared_ptr<Document>& d : param.request.cloudList)
    if (d) total += static_cast<std::uint64_t>(static_cast<std::int64_t>(d->documentSize));
  for (const std::shared_ptr<Document>& d : param.request.localList)
    if (d && d->deleted == IElement::kDeletedLive)
      total += static_cast<std::uint64_t>(static_cast<std::int64_t>(d->documentSize));
  param.response.totalFileSize = total;
}

// Rebuilds the list as live, then recycled, then gone, the first two newest first and the last in
// its incoming order. Null entries and live or recycled rows without a name drop out, while gone
// rows are kept without a name check.
void DocConflict::SortCloudList(Doc_Sync_Param& param) {
  std::list<std::shared_ptr<Document>>& cloud = param.request.cloudList;
  if (cloud.size() < 2) return;
  std::list<std::shared_ptr<Document>> live, recycled, gone;
  int invalid = 0;
  for (const std::shared_ptr<Document>& doc : cloud) {
    if (!doc) continue;
    if (doc->deleted == IElement::kDeletedLive) {
      if (!doc->name.empty()) {
        live.push_back(doc);
        continue;
      }
      OLOG_WARN("normal guid %s filename is empty ,no need sync", doc->guid);
      ++invalid;
    } else if (doc->deleted == IElement::kDeletedRecycled) {
      if (!doc->name.empty()) {
        recycled.push_back(doc);
        continue;
      }
      OLOG_WARN("logic guid %s filename is empty ,no need sync", doc->guid);
      ++invalid;
    } else {
      gone.push_back(doc);
    }
  }
  // Has to come before the splices, which move the nodes out and leave the three lists empty.
  OLOG_INFO("cloud normal:%d ,logic:%d ,physics:%d ,invalid data:%d", live.size(), recycled.size(), gone.size(),
            invalid);
  // std::list::sort is a stable merge sort: equal times keep the server's order.
  const auto newerFirst = [](const std::shared_ptr<Document>& a, const std::shared_ptr<Document>& b) {
    return a->updateTime > b->updateTime;
  };
  live.sort(newerFirst);
  recycled.sort(newerFirst);
  cloud.clear();
  cloud.splice(cloud.end(), live);
  cloud.splice(cloud.end(), recycled);
  cloud.splice(cloud.end(), gone);
}

}  // namespace SyncService
