#include "Plugins/MemoWeave/Note/NoteFirstSyncHelper.h"

#include <chrono>
#include <exception>
#include <set>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskThreadPool.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClient.h"
#include "Plugins/MemoWeave/Note/Business/NoteCloudDiskTask.h"
#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/NoteFirstSyncHelperPrivate.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/MsgName.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

constexpr std::int32_t kLiveDeleted = 1;
constexpr std::int32_t kCloudStateLive = 2;
constexpr std::int32_t kCloudStateDone = 0;
constexpr std::int64_t kNoMark = 0;

// Counts a task's end on every way out of it.
class LatchRelease {
 public:
  explicit LatchRelease(FirstSyncTaskLatch& latch) : m_latch(latch) {}
  ~LatchRelease() {
    {
      std::lock_guard<std::mutex> lock(m_latch.mutex);
      --m_latch.pending;
    }
    m_latch.done.notify_all();
  }

 private:
  FirstSyncTaskLatch& m_latch;
};

// The first sync's bulk writes, ended however the phases end.
class BulkWrites {
 public:
  // Ended only when begun: another writer's bulk mode is not this one's to end.
  explicit BulkWrites(DatabaseHelper* database)
      : m_database(database && database->BeginBulkWrites() ? database : nullptr) {}
  ~BulkWrites() { End(); }
  void End() {
    if (m_database) m_database->EndBulkWrites();
    m_database = nullptr;
  }
  BulkWrites(const BulkWrites&) = delete;
  BulkWrites& operator=(const BulkWrites&) = delete;

 private:
  DatabaseHelper* m_database;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

NoteFirstSyncHelperPrivate::NoteFirstSyncHelperPrivate() = default;

NoteFirstSyncHelperPrivate::~NoteFirstSyncHelperPrivate() {
  // A phase cut short by an exception still ends its writer before the tables go.
  if (writer.joinable()) WritesElementLocally();
  std::lock_guard<std::mutex> lock(pendingMutex);
  pendingChanges.clear();
}

void NoteFirstSyncHelperPrivate::SendPhase(const std::string& cmd) {
  const std::vector<std::string> noRecords;
  controlInfo->SendMsg(SocketMsg::Formatting(cmd, SocketMsg::kBlank, noRecords, SocketMsg::kBlank, SocketMsg::kResCodeOk), false);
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
    BulkWrites bulk(database);
    if (!FirstSyncNotebook(firstSyncUsn)) OLOG_WARN("FirstSyncNotebook fail.");
    OLOG_INFO("notebook completed");
    FirstSyncNote();
    // Every page is on disk before the marks below say the first sync is done.
    bulk.End();
    NotificaUI();
    OLOG_INFO("pages stored: %d records in %d ms", committedRecords,
              static_cast<std::int64_t>(commitSeconds * kMsPerSecond));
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
  // The whole list is one page.
  FirstSyncRows rows;
  for (const auto& notebook : notebooks) {
    rows.Write(notebook);
    rows.Notice(NoteElementType::Notebook, notebook->guid, IElement::kDeletedLive);
  }
  FirstSyncPage page(database);
  page.Append(std::move(rows), FirstSyncPage::Counted::Nothing);
  if (!CommitPage(page)) {
    interrupted = true;
    return false;
  }
  return true;
}

bool NoteFirstSyncHelperPrivate::FirstSyncNote() {
  SendPhase(NoteNoteMsg::START_SYNC_NORMAL);
  BeginWrites();
  std::int32_t pageNum = kFirstPage;
  std::int32_t count = 0;
  do {
    WaitForRoom();
    if (PhaseStopped()) break;
    if (!controlInfo->IsSync()) {
      interrupted = true;
      break;
    }
    OLOG_INFO("NoteGetAllNote pageNum:%d", pageNum);
    count = 0;
    std::list<std::shared_ptr<NoteObject>> page;
    const bool listed =
        businessClient->NoteGetAllNote(NoteControlInfo::maxEntries, pageNum, kSortByDefault, count, page, noteDB.get());
    ++pageNum;
    if (!listed) {
      OLOG_ERROR("NoteGetAllNote fail.");
      interrupted = true;
      break;
    }
    PostNotes(page);
    // A page that failed or was given up ends the phase: nothing listed after it would be kept.
    if (PhaseStopped()) break;
  } while (count == NoteControlInfo::maxEntries);
  WritesElementLocally();
  NotificaUI();
  SendPhase(NoteNoteMsg::END_SYNC_NORMAL);

  recyclePhase = true;
  SendPhase(NoteNoteMsg::START_SYNC_RECYCLE);
  BeginWrites();
  count = 0;
  std::int64_t beforeUsn = kNoBound;
  do {
    WaitForRoom();
    if (PhaseStopped()) break;
    if (!controlInfo->IsSync()) {
      interrupted = true;
      break;
    }
    count = 0;
    std::list<std::shared_ptr<NoteObject>> page;
    if (!businessClient->GetRecentlyDeleted(beforeUsn, NoteControlInfo::maxEntries, count, page, noteDB.get())) {
      OLOG_ERROR("GetRecentlyDeleted fail.");
      interrupted = true;
      break;
    }
    PostNotes(page);
    recycledNotesTotal = static_cast<std::int32_t>(listedGuids.size());
    if (PhaseStopped()) break;
  } while (count == NoteControlInfo::maxEntries);
  WritesElementLocally();
  return true;
}

void NoteFirstSyncHelperPrivate::BeginWrites() {
  {
    std::lock_guard<std::mutex> lock(writeMutex);
    writeQueue.clear();
    pagesInFlight = 0;
    writesClosed = false;
  }
  pagesAbandoned = false;
  skipPages = std::make_shared<std::atomic<bool>>(false);
  listedGuids.clear();
  listedResourceGuids.clear();
  std::vector<std::vector<std::string>> any;
  // A failed read counts as rows stored: the pages then read their resources.
  resourcesStored = !database || !database->Select("select 1 from Resource limit 1;", any) || !any.empty();
  try {
    writer = std::thread([this] { OLMAR_GUARD_VOID([&] { WritePages(); }); });
  } catch (const std::exception& e) {
    // The pages then wait in the queue and are committed when the phase ends.
    OLOG_ERROR("no page writer thread:%s", e.what());
  }
}

bool NoteFirstSyncHelperPrivate::PhaseStopped() const { return *skipPages || pagesAbandoned; }

void NoteFirstSyncHelperPrivate::ReadStoredResources(const std::list<std::shared_ptr<NoteObject>>& page,
                                                     FirstSyncResourceSnapshot& snapshot) {
  std::set<std::string> guids;
  for (const auto& pairing : page) {
    for (const auto& resource : pairing->cloudResources) {
      // A guid of an earlier page may be committed meanwhile: its task reads the store itself.
      if (resource && listedResourceGuids.insert(resource->guid).second) guids.insert(resource->guid);
    }
  }
  if (guids.empty()) return;
  // Nothing stored before the phase and no guid of an earlier page: the read would find nothing,
  // and would wait on the connection while the writer commits.
  if (!resourcesStored)
    snapshot.NoneStored(guids);
  else
    snapshot.Read(database, guids);
}

void NoteFirstSyncHelperPrivate::PostNotes(std::list<std::shared_ptr<NoteObject>>& page) {
  // A guid listed on an earlier page keeps its first pairing.
  for (auto it = page.begin(); it != page.end();) {
    if (*it && listedGuids.insert((*it)->guid).second)
      ++it;
    else
      it = page.erase(it);
  }
  if (page.empty()) return;
  auto run = std::make_shared<FirstSyncPageRun>(database);
  ReadStoredResources(page, run->resources);
  std::shared_ptr<std::atomic<bool>> skip = skipPages;
  // A pool that never started or is stopping would drop the tasks unrun.
  const bool poolRuns = cloudDiskPool && cloudDiskPool->IsRunning();
  if (!poolRuns) OLOG_ERROR("no running cloud disk pool: the page is not written");
  run->notes.splice(run->notes.end(), page);
  for (const auto& pairing : run->notes) {
    pairing->SetFileDBModule(fileDB.get());
    if (!poolRuns) {
      // Nothing would run the task: the page is not committed and the mark stays.
      interrupted = true;
      run->page.Fail();
      continue;
    }
    pairing->cloudDiskTask = std::make_unique<NoteCloudDiskTask>();
    // The closure holds the page run; the run lets its pairings go once committed, which breaks
    // the cycle.
    pairing->taskFunction = [this, run, skip](void* data) {
      LatchRelease release(run->latch);
      CloudtoLocal(data, *run, *skip);
    };
    pairing->cloudDiskTask->SetFuncandData(pairing->taskFunction, pairing.get());
    {
      std::lock_guard<std::mutex> lock(run->latch.mutex);
      ++run->latch.pending;
    }
  }
  if (poolRuns)
    for (const auto& pairing : run->notes) cloudDiskPool->PostTask(pairing->cloudDiskTask.get());
  // Queued only now: once the writer has it, it may let the pairings go.
  {
    std::lock_guard<std::mutex> lock(writeMutex);
    writeQueue.push_back(run);
    ++pagesInFlight;
  }
  writeReady.notify_one();
}

void NoteFirstSyncHelperPrivate::WaitForRoom() {
  // Without a writer thread the pages wait for the end of the phase: nothing would make room.
  if (!writer.joinable()) return;
  std::unique_lock<std::mutex> lock(writeMutex);
  // The writer always ends its page, also when syncing is switched off, so the wait ends.
  pageWritten.wait(lock, [&] { return pagesInFlight < kPagesInFlight; });
}

void NoteFirstSyncHelperPrivate::WritePages() {
  for (;;) {
    std::shared_ptr<FirstSyncPageRun> run;
    {
      std::unique_lock<std::mutex> lock(writeMutex);
      writeReady.wait(lock, [&] { return writesClosed || !writeQueue.empty(); });
      if (writeQueue.empty()) return;
      run = writeQueue.front();
      writeQueue.pop_front();
    }
    // A page that threw is kept out with everything after it; its pairings live on, as a task
    // may still be ending.
    if (!OLMAR_GUARD(false, [&] {
          WritePage(*run);
          return true;
        })) {
      interrupted = true;
      *skipPages = true;
      abandonedNotes.splice(abandonedNotes.end(), run->notes);
    }
    run.reset();
    {
      std::lock_guard<std::mutex> lock(writeMutex);
      --pagesInFlight;
    }
    pageWritten.notify_all();
  }
}

void NoteFirstSyncHelperPrivate::WritePage(FirstSyncPageRun& run) {
  if (!pagesAbandoned && !WaitForPage(run.latch)) pagesAbandoned = true;
  if (pagesAbandoned) {
    // The pool may still hold the tasks: their pairings live on.
    interrupted = true;
    abandonedNotes.splice(abandonedNotes.end(), run.notes);
    return;
  }
  // Switched off: what the tasks prepared is dropped; after a failed page nothing more is kept.
  if (*skipPages || !controlInfo->IsSync()) {
    interrupted = true;
  } else if (!CommitPage(run.page)) {
    interrupted = true;
    *skipPages = true;
  }
  // Every function has returned; its task marks itself ready right after, then is never touched.
  for (const auto& pairing : run.notes) {
    while (pairing->cloudDiskTask && !pairing->cloudDiskTask->IsReady()) std::this_thread::yield();
  }
  // Only the guids stay: the pairings with their notes, tasks and closures go now.
  run.notes.clear();
}

bool NoteFirstSyncHelperPrivate::WritesElementLocally() {
  {
    std::lock_guard<std::mutex> lock(writeMutex);
    writesClosed = true;
  }
  writeReady.notify_all();
  // The pages are committed in list order, each once its own tasks have ended.
  if (writer.joinable())
    writer.join();
  else
    OLMAR_GUARD_VOID([&] { WritePages(); });
  return true;
}

bool NoteFirstSyncHelperPrivate::WaitForPage(FirstSyncTaskLatch& latch) {
  std::unique_lock<std::mutex> lock(latch.mutex);
  while (latch.pending > 0) {
    latch.done.wait_for(lock, std::chrono::milliseconds(kWaitCheckMs));
    // Switched off: queued tasks only skip their writes; a pool that stopped runs none of them.
    if (latch.pending > 0 && !controlInfo->IsSync()) {
      interrupted = true;
      latch.done.wait_for(lock, std::chrono::milliseconds(kNotifyIntervalMs), [&] { return latch.pending == 0; });
      break;
    }
  }
  return latch.pending == 0;
}

bool NoteFirstSyncHelperPrivate::CommitPage(FirstSyncPage& page) {
  const auto start = std::chrono::steady_clock::now();
  if (!page.Commit()) {
    OLOG_ERROR("first sync page not stored");
    return false;
  }
  commitSeconds += SecondsSince(start);
  committedRecords += page.Records();
  for (auto& notice : page.TakeNotices()) PushingWebSocketInfo(notice.type, notice.guid, notice.status);
  liveNotesWritten += page.LiveNotes();
  recycledNotesWritten += page.RecycledNotes();
  return true;
}

void NoteFirstSyncHelperPrivate::NoteContentMissing(std::int64_t usn) {
  std::lock_guard<std::mutex> lock(missingMutex);
  if (!contentMissing || usn < lowestMissingUsn) lowestMissingUsn = usn;
  contentMissing = true;
}

void NoteFirstSyncHelperPrivate::CloudtoLocal(void* data, FirstSyncPageRun& run, const std::atomic<bool>& skip) {
  FirstSyncPage& page = run.page;
  auto* pairing = static_cast<NoteObject*>(data);
  if (!pairing) return;
  const bool prepared = OLMAR_GUARD(false, [&] {
    if (!controlInfo->IsSync()) {
      interrupted = true;
      pairing->cloudState = kCloudStateDone;
      return true;
    }
    if (skip) {
      pairing->cloudState = kCloudStateDone;
      return true;
    }
    bool fetched = false;
    if (pairing->cloudState == kCloudStateLive)
      fetched = NoteBusinessClient::AsyncNoteGetContent(pairing->cloudNote);
    else
      fetched = NoteBusinessClient::AsyncNoteGetContentAndItem(pairing);
    if (!controlInfo->IsSync()) {
      interrupted = true;
      pairing->cloudState = kCloudStateDone;
      return true;
    }
    if (!fetched && pairing->cloudNote) {
      NoteContentMissing(pairing->cloudNote->updateSequenceNum);
      // A note without its content never overwrites a row that has one.
      auto existing = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
      if (existing && noteDB->GetNoteByNoteGUID(pairing->cloudNote->guid, existing)) {
        pairing->cloudState = kCloudStateDone;
        return true;
      }
    }
    FirstSyncRows rows;
    FirstSyncNoteWriter(noteDB.get(), fileDB.get(), rows, &run.resources).Write(*pairing);
    const bool live = pairing->cloudNote && pairing->cloudNote->deleted == kLiveDeleted;
    page.Append(std::move(rows), live ? FirstSyncPage::Counted::LiveNote : FirstSyncPage::Counted::RecycledNote);
    pairing->cloudState = kCloudStateDone;
    return true;
  });
  if (!prepared) {
    // A note half prepared must not be committed with its page.
    page.Fail();
    pairing->cloudState = kCloudStateDone;
  }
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
    d->database = d->controlInfo->GetDatabaseHelper();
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
    d->committedRecords = 0;
    d->commitSeconds = 0;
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
