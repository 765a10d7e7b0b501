#include "Plugins/MemoWeave/Note/NoteFirstSyncHelper.h"

#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskThreadPool.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Framework/AccountHelper.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClient.h"
#include "Plugins/MemoWeave/Note/Business/NoteCloudDiskTask.h"
#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/NoteFirstSyncHelperPrivate.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/MsgName.h"

namespace SyncService {

namespace {

const char* const kBlank = " ";
constexpr std::int32_t kResCodeOk = 0;
constexpr std::int32_t kLiveDeleted = 1;
constexpr std::int32_t kStatusLive = 1;
constexpr std::int32_t kCloudStateLive = 2;
constexpr std::int32_t kCloudStateDone = 0;
constexpr std::int64_t kNoMark = 0;

// Counts a task's end on every way out of it.
class LatchRelease {
 public:
  explicit LatchRelease(std::shared_ptr<FirstSyncTaskLatch> latch) : m_latch(std::move(latch)) {}
  ~LatchRelease() {
    {
      std::lock_guard<std::mutex> lock(m_latch->mutex);
      --m_latch->pending;
    }
    m_latch->done.notify_all();
  }

 private:
  std::shared_ptr<FirstSyncTaskLatch> m_latch;
};

}  // namespace

NoteFirstSyncHelperPrivate::NoteFirstSyncHelperPrivate() = default;

NoteFirstSyncHelperPrivate::~NoteFirstSyncHelperPrivate() {
  cloudNotes.clear();
  std::lock_guard<std::mutex> lock(pendingMutex);
  pendingChanges.clear();
}

void NoteFirstSyncHelperPrivate::SendPhase(const std::string& cmd) {
  const std::vector<std::string> noRecords;
  controlInfo->SendMsg(SocketMsg::Formatting(cmd, kBlank, noRecords, kBlank, kResCodeOk), false);
}

bool NoteFirstSyncHelperPrivate::CheckFirstSync(bool& needed) {
  needed = true;
  std::int64_t updateCount = 0;
  std::int64_t fullSyncBefore = 0;
  bool hisSyncComplete = false;
  std::int32_t hisSyncType = 0;
  if (!businessClient->SyncGetSyncState(BusinessClientModule::NoteSync, updateCount, fullSyncBefore, hisSyncComplete,
                                        hisSyncType)) {
    OLOG_ERROR("GetSyncState fail");
    SendPhase(CommonMsg::END_SYNC);
    return false;
  }
  firstSyncUsn = updateCount;
  if (updateCount == 0) {
    needed = false;
    SendPhase(CommonMsg::END_SYNC);
  }
  return true;
}

void NoteFirstSyncHelperPrivate::BusinessWorking() {
  OLMAR_GUARD_VOID([&] {
    OLOG_INFO("start first sync.");
    std::int32_t total = 0;
    if (!businessClient->NoteGetTotalNum(total)) {
      OLOG_WARN("NoteGetTotalNum fail.");
      total = 0;
    }
    liveNotesTotal = total;
    if (!FirstSyncNotebook(firstSyncUsn)) OLOG_WARN("FirstSyncNotebook fail.");
    OLOG_INFO("notebook completed");
    FirstSyncNote();
    NotificaUI();
    if (!interrupted) {
      std::int64_t usn = firstSyncUsn;
      {
        std::lock_guard<std::mutex> lock(missingMutex);
        if (contentMissing && lowestMissingUsn - 1 < usn) usn = lowestMissingUsn - 1;
      }
      if (usn < 0) usn = 0;
      if (accountHelper) {
        accountHelper->WriteNoteUSN(usn);
        accountHelper->SetNoteUSN(usn);
        accountHelper->WriteNoteFirstSyncUSN(kNoMark);
        accountHelper->WriteUserRequestProtocolVersion(NoteControlInfo::syncProtocolVersion);
        accountHelper->WriteClientVersion(NoteControlInfo::currentVersion);
      }
    }
  });
  working = false;
  OLOG_INFO("the business thread exits");
}

bool NoteFirstSyncHelperPrivate::FirstSyncNotebook(std::int64_t usn) {
  bool hasMore = true;
  std::int64_t beforeUsn = usn + 1;
  std::list<std::shared_ptr<Notebook>> notebooks;
  while (hasMore) {
    if (!controlInfo->IsSync()) {
      interrupted = true;
      return false;
    }
    if (!businessClient->NoteBookGetList(beforeUsn, NoteControlInfo::maxEntries, hasMore, notebooks)) {
      OLOG_ERROR("NoteBookGetList fail.");
      // The list is incomplete: the mark stays and the next sync starts over.
      interrupted = true;
      return false;
    }
  }
  if (!controlInfo->IsSync()) {
    interrupted = true;
    return false;
  }
  for (const auto& notebook : notebooks) {
    if (!noteDB->WriteCloudElementLocally(notebook)) interrupted = true;
    PushingWebSocketInfo(NoteElementType::Notebook, notebook->guid, kStatusLive);
  }
  return true;
}

bool NoteFirstSyncHelperPrivate::FirstSyncNote() {
  SendPhase(NoteNoteMsg::START_SYNC_NORMAL);
  cloudNotes.clear();
  std::int32_t pageNum = kFirstPage;
  std::int32_t count = 0;
  do {
    if (!controlInfo->IsSync()) {
      interrupted = true;
      break;
    }
    OLOG_INFO("NoteGetAllNote pageNum:%d", pageNum);
    count = 0;
    const bool listed = businessClient->NoteGetAllNote(NoteControlInfo::maxEntries, pageNum, kSortByDefault, count,
                                                       cloudNotes, noteDB.get());
    ++pageNum;
    if (!listed) {
      OLOG_ERROR("NoteGetAllNote fail.");
      interrupted = true;
      break;
    }
  } while (count == NoteControlInfo::maxEntries);
  WritesElementLocally();
  NotificaUI();
  SendPhase(NoteNoteMsg::END_SYNC_NORMAL);

  recyclePhase = true;
  SendPhase(NoteNoteMsg::START_SYNC_RECYCLE);
  count = 0;
  std::int64_t beforeUsn = kNoBound;
  do {
    if (!controlInfo->IsSync()) {
      interrupted = true;
      break;
    }
    count = 0;
    if (!businessClient->GetRecentlyDeleted(beforeUsn, NoteControlInfo::maxEntries, count, cloudNotes,
                                            noteDB.get())) {
      OLOG_ERROR("GetRecentlyDeleted fail.");
      interrupted = true;
      break;
    }
  } while (count == NoteControlInfo::maxEntries);
  recycledNotesTotal = static_cast<std::int32_t>(cloudNotes.size());
  WritesElementLocally();
  return true;
}

bool NoteFirstSyncHelperPrivate::WritesElementLocally() {
  auto latch = std::make_shared<FirstSyncTaskLatch>();
  for (const auto& pairing : cloudNotes) {
    pairing->SetFileDBModule(fileDB.get());
    if (!cloudDiskPool) {
      // Nothing would run the task: the note stays unwritten and the mark stays.
      interrupted = true;
      continue;
    }
    pairing->cloudDiskTask = std::make_unique<NoteCloudDiskTask>();
    pairing->taskFunction = [this, latch](void* data) {
      LatchRelease release(latch);
      CloudtoLocal(data);
    };
    pairing->cloudDiskTask->SetFuncandData(pairing->taskFunction, pairing.get());
    {
      std::lock_guard<std::mutex> lock(latch->mutex);
      ++latch->pending;
    }
    cloudDiskPool->PostTask(pairing->cloudDiskTask.get());
  }
  {
    std::unique_lock<std::mutex> lock(latch->mutex);
    while (latch->pending > 0) {
      latch->done.wait_for(lock, std::chrono::milliseconds(kWaitCheckMs));
      // Switched off: queued tasks only skip their writes; a pool that stopped runs none of them.
      if (latch->pending > 0 && !controlInfo->IsSync()) {
        interrupted = true;
        latch->done.wait_for(lock, std::chrono::milliseconds(kNotifyIntervalMs), [&] { return latch->pending == 0; });
        break;
      }
    }
    if (latch->pending > 0) {
      // The pool may still hold the tasks: their pairings live on.
      abandonedNotes.splice(abandonedNotes.end(), cloudNotes);
    }
  }
  // Every function has returned; its task marks itself ready right after, then is never touched.
  for (const auto& pairing : cloudNotes) {
    while (pairing->cloudDiskTask && !pairing->cloudDiskTask->IsReady()) std::this_thread::yield();
  }
  cloudNotes.clear();
  return true;
}

void NoteFirstSyncHelperPrivate::NoteContentMissing(std::int64_t usn) {
  std::lock_guard<std::mutex> lock(missingMutex);
  if (!contentMissing || usn < lowestMissingUsn) lowestMissingUsn = usn;
  contentMissing = true;
}

void NoteFirstSyncHelperPrivate::CloudtoLocal(void* data) {
  auto* pairing = static_cast<NoteObject*>(data);
  if (!pairing) return;
  OLMAR_GUARD_VOID([&] {
    if (!controlInfo->IsSync()) {
      interrupted = true;
      pairing->cloudState = kCloudStateDone;
      return;
    }
    bool fetched = false;
    if (pairing->cloudState == kCloudStateLive)
      fetched = NoteBusinessClient::AsyncNoteGetContent(pairing->cloudNote);
    else
      fetched = NoteBusinessClient::AsyncNoteGetContentAndItem(pairing);
    if (!controlInfo->IsSync()) {
      interrupted = true;
      pairing->cloudState = kCloudStateDone;
      return;
    }
    if (!fetched && pairing->cloudNote) {
      NoteContentMissing(pairing->cloudNote->updateSequenceNum);
      // A note without its content never overwrites a row that has one.
      auto existing = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
      if (existing && noteDB->GetNoteByNoteGUID(pairing->cloudNote->guid, existing)) {
        pairing->cloudState = kCloudStateDone;
        return;
      }
    }
    pairing->CloudtoLocal();
    for (const auto& notice : pairing->PopMsg()) PushingWebSocketInfo(notice.type, notice.guid, notice.status);
    if (pairing->cloudNote && pairing->cloudNote->deleted == kLiveDeleted)
      ++liveNotesWritten;
    else
      ++recycledNotesWritten;
    pairing->cloudState = kCloudStateDone;
  });
}

void NoteFirstSyncHelperPrivate::PushingWebSocketInfo(NoteElementType type, const std::string& guid,
                                                      std::int32_t status) {
  std::lock_guard<std::mutex> lock(pendingMutex);
  pendingChanges.emplace_back(type, guid, status);
}

void NoteFirstSyncHelperPrivate::NotificaUIWorking() {
  while (working) {
    NotificaUI();
    // Sleeps in short steps so that the end of the business thread is seen soon.
    for (std::int32_t slept = 0; working && slept < kNotifyIntervalMs; slept += kWaitCheckMs / 2)
      Tool::SleepMS(kWaitCheckMs / 2);
  }
  SendPhase(NoteNoteMsg::END_SYNC_RECYCLE);
}

void NoteFirstSyncHelperPrivate::NotificaUI() {
  OLMAR_GUARD_VOID([&] {
    std::lock_guard<std::mutex> lock(pendingMutex);
    if (pendingChanges.empty()) return;
    SocketMsg msg(NoteNoteMsg::NOTE_DATA_CHANGE, 0);
    for (const auto& change : pendingChanges) msg.PushElement(change.type, change.guid, change.status);
    pendingChanges.clear();
    GetProgress();
    if (controlInfo->IsSync()) {
      if (recyclePhase) msg.cmd = NoteNoteMsg::SYNC_NOTE_FROM_RECYCLEBIN;
      controlInfo->SendMsg(msg.ToString(progressText), false);
    } else {
      interrupted = true;
    }
  });
}

std::int32_t NoteFirstSyncHelperPrivate::GetProgress() {
  const std::int32_t liveDone = liveNotesWritten;
  const std::int32_t liveTotal = liveNotesTotal;
  const std::int32_t recycledDone = recycledNotesWritten;
  const std::int32_t recycledTotal = recycledNotesTotal;
  if (liveTotal + recycledTotal <= 0) {
    progressText = "0/0";
    return 0;
  }
  const bool recycle = recyclePhase;
  const std::int32_t done = recycle ? recycledDone : liveDone;
  const std::int32_t total = recycle ? recycledTotal : liveTotal;
  if (total <= 0) {
    progressText = "0/0";
    return 0;
  }
  std::int32_t percent = done * kPercentAll / total + (done % total > 0 ? 1 : 0);
  progressText = std::to_string(done) + "/" + std::to_string(total);
  if (percent > kPercentAll) return kPercentAll;
  if (percent <= 0) return 1;
  return percent;
}

NoteFirstSyncHelper::NoteFirstSyncHelper() : d(std::make_unique<NoteFirstSyncHelperPrivate>()) {
  d->controlInfo = NoteControlInfo::GetInstance();
  d->accountHelper = d->controlInfo->GetAccountHelper();
  d->cloudDiskPool = d->controlInfo->GetCloudDiskThreadPool();
}

NoteFirstSyncHelper::~NoteFirstSyncHelper() = default;

void NoteFirstSyncHelper::Init() {
  OLMAR_GUARD_VOID([&] {
    d->noteDB = std::make_unique<NoteDBModule>();
    d->fileDB = std::make_unique<FileDBModule>();
    d->businessClient = std::make_unique<NoteBusinessClient>();
    d->businessClient->InitCurl(false);
  });
}

void NoteFirstSyncHelper::Start() {
  OLMAR_GUARD_VOID([&] {
    if (!d->businessClient) Init();
    d->interrupted = false;
    d->working = true;
    d->recyclePhase = false;
    d->liveNotesWritten = 0;
    d->liveNotesTotal = 0;
    d->recycledNotesWritten = 0;
    d->recycledNotesTotal = 0;
    {
      std::lock_guard<std::mutex> lock(d->missingMutex);
      d->contentMissing = false;
      d->lowestMissingUsn = 0;
    }
    bool needed = true;
    if (!d->CheckFirstSync(needed)) {
      OLOG_INFO("done(fail)");
      d->working = false;
      return;
    }
    if (!needed) {
      OLOG_INFO("done(0)");
      d->working = false;
      return;
    }
    if (d->accountHelper) {
      d->accountHelper->WriteNoteUSN(d->firstSyncUsn);
      d->accountHelper->SetNoteUSN(d->firstSyncUsn);
    }
    d->firstSyncFlagAsked = false;
    if (d->accountHelper) d->accountHelper->WriteNoteFirstSyncUSN(d->firstSyncUsn);
    std::thread business;
    try {
      business = std::thread([this] { d->BusinessWorking(); });
    } catch (const std::exception& e) {
      OLOG_ERROR("no business thread:%s", e.what());
      d->interrupted = true;
      d->working = false;
      return;
    }
    d->NotificaUIWorking();
    business.join();
  });
}

void NoteFirstSyncHelper::Stop() {
  d->working = false;
  OLOG_INFO("stop");
}

bool NoteFirstSyncHelper::GetWorking() { return d->working; }

bool NoteFirstSyncHelper::GetIsInterrupted() { return d->interrupted; }

bool NoteFirstSyncHelper::GetFirstSyncFlag() {
  return OLMAR_GUARD(false, [&] {
    if (d->firstSyncFlagAsked) return false;
    OLOG_INFO("start checking ex2");
    d->firstSyncFlagAsked = true;
    return d->accountHelper && d->accountHelper->ReadNoteFirstSyncUSN() > 0;
  });
}

}  // namespace SyncService
