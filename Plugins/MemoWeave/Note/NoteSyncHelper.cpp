/*
 * Runs one pass of the note sync between the local tables and the cloud. Sync pairs local changes
 * in notebookObjects and noteObjects, asks for the cloud's state, downloads, compares and merges,
 * and stores the new USN last. Between BeginStep and EndStep, writes and messages are queued, so
 * that a step's rows go in one transaction and its messages follow. A cloud element that could not
 * be written holds the USN below its own number, which makes the next pass fetch it again.
 */
#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"

#include <json/json.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControInstruction.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClient.h"
#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteBookObject.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"
#include "base/BaseHeader.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

using SystemTool::IO::WriteJson;

constexpr std::int32_t kNetworkException = 11;
constexpr std::int32_t kNoCode = 0;
const char* const kCipherModule = "libCipherLocker.dylib";
const char* const kLineFeed = "\n";

}  // namespace

NoteSyncHelperPrivate::NoteSyncHelperPrivate() = default;

NoteSyncHelperPrivate::~NoteSyncHelperPrivate() {
  // The encryption module goes first, the file table last.
  cipherLoader.reset();
  // This pointer is borrowed from the loader's m_module, so it must not outlive the loader.
  cipherLocker = nullptr;
  noteDB.reset();
  notebookObjects.clear();
  noteObjects.clear();
  businessClient.reset();
  cloudDiskClient.reset();
  fileDB.reset();
}

// The held USN belongs to one pass: left over, it would keep down the USN of the next pass
// although nothing failed there. The pairings stay readable after a pass until the next one
// starts.
void NoteSyncHelperPrivate::ClearCache() {
  notebookObjects.clear();
  noteObjects.clear();
  usnHeld = false;
  lowestHeldUsn = 0;
}

// Whatever an earlier step queued without reaching EndStep is dropped here.
void NoteSyncHelperPrivate::BeginStep() {
  stepOpen = true;
  stepGroups.clear();
  stepTexts.clear();
}

// All groups are tried as one transaction first. If that is refused, each group gets its own, so a
// bad statement costs only its group, and the result is false when any group failed.
bool NoteSyncHelperPrivate::EndStep() {
  stepOpen = false;
  std::vector<StepGroup> groups;
  groups.swap(stepGroups);
  std::vector<std::string> texts;
  texts.swap(stepTexts);
  std::vector<std::string> sqls;
  // Copied, not moved: the fallback below needs the groups' statements again.
  for (const auto& group : groups) sqls.insert(sqls.end(), group.sqls.begin(), group.sqls.end());
  bool ok = true;
  if (!sqls.empty() && (!noteDB || !noteDB->Transaction(sqls))) {
    OLOG_WARN("the step's rows go in one write at a time");
    for (auto& group : groups) {
      // With groups of 2, 3 and 1 statements, the first try runs all 6. If the second group is the
      // bad one, the retry stores the 3 statements of the other two. This relies on a refused
      // transaction leaving no rows behind.
      if (noteDB && noteDB->Transaction(group.sqls)) continue;
      ok = false;
      if (!group.failureText.empty()) OLOG_ERROR("%s", group.failureText);
    }
  }
  // Sent after the writes, so that a receiver that reads the tables meets the step's rows; a
  // failed group does not hold the messages back.
  if (controlInfo)
    for (const auto& text : texts) controlInfo->SendMsg(text, false);
  return ok;
}

// While a step is open, true only means queued. The real outcome, and the logging of failureText,
// come with EndStep, whose result the caller must check.
bool NoteSyncHelperPrivate::StepWrite(std::vector<std::string> sqls, std::string failureText) {
  if (sqls.empty()) return true;
  if (stepOpen) {
    stepGroups.push_back(StepGroup{std::move(sqls), std::move(failureText)});
    return true;
  }
  if (noteDB && noteDB->Transaction(sqls)) return true;
  if (!failureText.empty()) OLOG_ERROR("%s", failureText);
  return false;
}

void NoteSyncHelperPrivate::StepSend(const std::string& text) {
  if (stepOpen) {
    stepTexts.push_back(text);
    return;
  }
  if (controlInfo) controlInfo->SendMsg(text, false);
}

// Keeps the lowest number: holding 120, 95 and 110 leaves 95. The flag is needed because a lowest
// value of 0 alone does not tell whether anything is held.
void NoteSyncHelperPrivate::HoldUsn(std::int64_t usn) {
  if (!usnHeld || usn < lowestHeldUsn) lowestHeldUsn = usn;
  usnHeld = true;
}

// A null element fails without holding anything, as it has no USN to hold.
bool NoteSyncHelperPrivate::WriteCloudElement(const std::shared_ptr<IElement>& element) {
  if (!element) return false;
  if (noteDB && noteDB->WriteCloudElementLocally(element)) return true;
  HoldUsn(element->updateSequenceNum);
  return false;
}

bool NoteSyncHelperPrivate::WriteCloudElements(const std::vector<std::shared_ptr<IElement>>& elements) {
  std::vector<std::string> sqls;
  std::vector<std::shared_ptr<IElement>> written;
  // A row the transaction makes is not in the table yet: a second copy of its guid updates it.
  std::set<std::pair<int, std::string>> made;
  for (const auto& element : elements) {
    // A skipped null makes written shorter than elements, so the result is false even when all
    // other rows are stored.
    if (!element) continue;
    SQLOperatorType op = SQLOperatorType::Insert;
    // A failed count writes nothing, so a cloud element is never inserted twice.
    if (!noteDB || !noteDB->Exists(element, op)) {
      OLOG_ERROR("failed to write the cloud element to the local. %s", element->guid);
      HoldUsn(element->updateSequenceNum);
      continue;
    }
    // If a guid without a row comes twice, the first emplace succeeds and stays an insert, the
    // second fails and becomes an update. The type is part of the key because a note and a tag are
    // rows of different tables.
    if (op == SQLOperatorType::Insert && !made.emplace(static_cast<int>(element->type), element->guid).second)
      op = SQLOperatorType::Update;
    sqls.push_back(element->GetReplaceSQL(op));
    written.push_back(element);
  }
  // Statements exist only if noteDB does, so it is not tested again here. An empty input gives
  // true.
  if (sqls.empty() || noteDB->Transaction(sqls)) return written.size() == elements.size();
  // One bad row keeps only itself out, and holds only its own USN.
  OLOG_WARN("the step's rows go in one write at a time");
  bool ok = written.size() == elements.size();
  // The call stands before ok, so that an earlier failure does not short-circuit the writes that
  // remain.
  for (const auto& element : written) ok = WriteCloudElement(element) && ok;
  return ok;
}

// Takes the cloud's count from GetSyncStateCloud as the new USN, unless something is held below
// it.
void NoteSyncHelperPrivate::StoreUsn() {
  // A cloud copy whose content did not arrive is fetched again by the next pass; the pairings of
  // locked notes have no side left and hold nothing, the unlock pass fetches them by guid.
  for (const auto& pairing : noteObjects) {
    if (!pairing || !pairing->cloudNote || pairing->cloudState == NoteObject::kStateAbsent) continue;
    if (pairing->cloudNote->ex1 == NoteControlInfo::SyncFailure) HoldUsn(pairing->cloudNote->updateSequenceNum);
  }
  if (!accountHelper) return;
  const std::int64_t stored = accountHelper->GetNoteUSN();
  std::int64_t usn = cloudUpdateCount;
  // With a count of 500 and 420 as the lowest held, 419 is stored and the next pass meets 420
  // again. If 450 was already stored, the result is 450. A hold at 501 or above changes nothing.
  if (usnHeld && lowestHeldUsn - 1 < usn) {
    // A copy fetched by guid may be older than the stored USN: that one stays.
    usn = std::max(lowestHeldUsn - 1, std::min(stored, usn));
    OLOG_WARN("USN held at %lld", static_cast<long long>(usn));
  }
  if (usn == stored) return;
  accountHelper->WriteNoteUSN(usn);
  accountHelper->SetNoteUSN(usn);
}

// Rebuilds the list of locked guids under lockMutex. The mutex is still held when the worker is
// notified, so Notification must not take it again on this thread. However many notes wait for
// their unlock, one notification is posted.
bool NoteSyncHelperPrivate::GetLocalLockandUnlockNote() {
  std::lock_guard<std::mutex> lock(lockMutex);
  lockedNoteGuids.clear();
  std::list<std::shared_ptr<Note>> notes;
  if (!noteDB || !noteDB->GetLockandUnlockNote(notes)) return false;
  unlockPending = false;
  for (const auto& note : notes) {
    auto current = std::dynamic_pointer_cast<Note4>(note);
    // A note that is not a Note4 still enters the guid list, but cannot ask for the unlock pass.
    if (current && current->syncLock == kUnlockedNotSynced) unlockPending = true;
    lockedNoteGuids.push_back(note->guid);
  }
  if (!notes.empty() && unlockPending && worker)
    worker->Notification(NoteControInstruction(NoteControInstruction::SYNC_UNLOCK_NOTES, ""));
  return true;
}

bool NoteSyncHelperPrivate::GetLocalSyncNotebook() {
  std::list<std::shared_ptr<Notebook>> notebooks;
  if (!noteDB || !noteDB->GetSyncNotebook(notebooks)) {
    OLOG_ERROR("GetLocalSyncNotebook Fail");
    return false;
  }
  for (const auto& notebook : notebooks) NoteBookObject::MatchingLocal(notebook, notebookObjects);
  return true;
}

bool NoteSyncHelperPrivate::GetLocalSyncNote() {
  if (!noteDB) return true;
  std::list<std::shared_ptr<Note>> notes;
  noteDB->GetSyncNote(notes);
  for (const auto& note : notes) {
    auto current = std::dynamic_pointer_cast<Note4>(note);
    // A locked note gets no pairing from its own row; it is only logged.
    if (current && current->syncLock == kLocked) {
      OLOG_WARN("locked note:%s", note->guid);
      continue;
    }
    NoteObject::MatchingLocalNote(note, noteObjects, noteDB.get(), fileDB.get());
  }
  std::list<std::shared_ptr<Tag>> tags;
  noteDB->GetSyncTag(tags);
  for (const auto& tag : tags) NoteObject::MatchingLocalTag(tag, noteObjects, noteDB.get(), fileDB.get());
  std::list<std::shared_ptr<Resource>> resources;
  noteDB->GetSyncResource(resources);
  for (const auto& resource : resources)
    NoteObject::MatchingLocalResource(resource, noteObjects, noteDB.get(), fileDB.get());
  return true;
}

bool NoteSyncHelperPrivate::GetSyncStateCloud() {
  // Reset before the request, so that a failed one does not leave the count of an earlier pass for
  // StoreUsn.
  cloudUpdateCount = 0;
  uploadCountKept = false;
  std::int64_t fullSyncBefore = 0;
  bool hisSyncComplete = false;
  std::int32_t hisSyncType = 0;
  if (!businessClient ||
      !businessClient->SyncGetSyncState(BusinessClientModule::NoteSync, cloudUpdateCount, fullSyncBefore,
                                        hisSyncComplete, hisSyncType)) {
    OLOG_ERROR("The request failed");
    return false;
  }
  return true;
}

// Marks all paired notes in one transaction and tells the window in one message. Notebooks are not
// marked, and without note pairings nothing is sent.
void NoteSyncHelperPrivate::SetLocalNoteNetworkException() {
  if (noteObjects.empty()) return;
  Json::Value exdata(Json::objectValue);
  // The reference points into exdata, so the guids appended in the loop land in the message
  // itself.
  Json::Value& notes = exdata["notes"] = Json::Value(Json::arrayValue);
  std::vector<std::string> marks;
  for (const auto& pairing : noteObjects) {
    if (!pairing) continue;
    marks.push_back(NoteDBModule::NoteSetLocalDataStatusSql(pairing->guid, kNetworkException));
    notes.append(pairing->guid);
  }
  // A failed write is only logged: the window still hears of the network failure.
  if (!marks.empty() && (!noteDB || !noteDB->Transaction(marks))) OLOG_ERROR("network failure not marked");
  // The window reads this exdata as the compact writer gives it, with its closing line feed.
  SocketMsg msg;
  msg.Init(NoteNoteMsg::NOTE_STATUS_CHANGE, SystemTool::IO::WriteJson(exdata) + kLineFeed, std::vector<std::string>(), SocketMsg::kBlank,
           SocketMsg::kResCodeOk);
  if (controlInfo) controlInfo->SendMsg(msg.GetString(), false);
}

NoteSyncHelper::NoteSyncHelper(SubModuleWorker* worker) : d(std::make_unique<NoteSyncHelperPrivate>()) {
  d->worker = worker;
}

// Defaulted here, where NoteSyncHelperPrivate is complete, because unique_ptr needs the full type
// to delete it.
NoteSyncHelper::~NoteSyncHelper() = default;

// The account helper must be fetched before the cloud disk client, which is built with it. The
// business client is created only once the encryption module has loaded.
void NoteSyncHelper::Init(IUsageReport* reportWorker) {
  d->reportWorker = reportWorker;
  d->controlInfo = NoteControlInfo::GetInstance();
  d->accountHelper = d->controlInfo->GetAccountHelper();
  d->noteDB = std::make_unique<NoteDBModule>();
  d->fileDB = std::make_unique<FileDBModule>();
  d->cloudDiskClient = std::make_unique<CloudDiskClientModule>(d->accountHelper);
  d->cloudDiskClient->Init(false);
  d->cipherLoader = std::make_unique<SystemTool::ModuleLoader<ICipherLocker>>(OLMAR_EXCUTABLE_PATH + kCipherModule);
  d->cipherLocker = d->cipherLoader->m_module;
  if (d->cipherLocker) {
    d->businessClient = std::make_unique<NoteBusinessClient>();
    d->businessClient->InitCurl(false);
  } else {
    OLOG_ERROR("Failed to load crypto plugin:%s", d->cipherLoader->m_errorText);
  }
}

// The result and the code say different things: false is returned only when comparing or merging
// fails, while a network or download failure returns true and is told by its code.
bool NoteSyncHelper::Sync(bool onlyWhenLocalChanges, std::int32_t& code) {
  d->ClearCache();
  d->GetLocalLockandUnlockNote();
  d->GetLocalSyncNotebook();
  d->GetLocalSyncNote();
  // Ends before any request is made, so a pass meant for local changes costs no traffic when there
  // are none.
  if (onlyWhenLocalChanges && d->notebookObjects.empty() && d->noteObjects.empty()) {
    code = kCodeNothingToSend;
    return true;
  }
  // Without the encryption module there is no business client: the pass ends as a failed sync
  // state request does.
  if (!d->businessClient || !d->GetSyncStateCloud()) {
    d->SetLocalNoteNetworkException();
    code = kCodeSyncStateFailed;
    return true;
  }
  std::int32_t downloadCode = kNoCode;
  if (!d->GetCloudSyncData(downloadCode)) {
    // A download that fails without naming a reason leaves kNoCode, which is reported like a
    // failed state request; any other code is passed on as it is.
    code = downloadCode == kNoCode ? kCodeSyncStateFailed : downloadCode;
    return true;
  }
  if (!d->DiffNotebooks()) {
    code = kCodeNotebookDiffFailed;
    return false;
  }
  // Must come before DiffNotes, so that the pairings of locked notes have lost their sides by the
  // time notes are compared.
  d->EliminateLockNote();
  if (!d->DiffNotes()) {
    code = kCodeNoteDiffFailed;
    return false;
  }
  if (!d->MergeNotebooks()) {
    code = kCodeNotebookMergeFailed;
    return false;
  }
  // Reached only when all steps before it succeeded. Each earlier return leaves the stored USN as
  // it was, so the next pass covers the same range again.
  d->StoreUsn();
  if (!d->notebookObjects.empty() || !d->noteObjects.empty()) {
    OLOG_INFO("%s", d->doneText);
    code = kCodeExchanged;
  } else {
    code = kCodeNothingExchanged;
  }
  return true;
}

// ClearCache does not touch this flag, so starting a new pass does not reset it.
void NoteSyncHelper::SetNeedRestorePhysicallyDeleted(bool need) { d->needRestorePhysicallyDeleted = need; }

}  // namespace SyncService
