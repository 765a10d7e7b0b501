/*
 * Keeps the current account's id, token and USNs in memory and passes stored values to and from
 * UserDBModule. The USN getters and setters work on memory alone, the Write methods for USNs on
 * the table alone, and ReadLocalInfo carries the stored USNs into memory. The guide flags are
 * separate: they belong to the visitor account and are kept in both places. Init has to come
 * first, because until then the users and the table are null and the methods fall back to false, 0
 * or an empty text.
 */
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"

#include <atomic>
#include <mutex>

#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Common/Model/UserDBModule.h"

namespace SyncService {

// State behind AccountHelper, with one mutex for each group of values. Two of them split
// localUser: openIdMutex goes with its userId, usnMutex with its three USNs.
class AccountHelperPrivate {
 public:
  std::string OpenId() {
    std::lock_guard<std::mutex> lock(openIdMutex);
    // Returns a copy made under the lock, so the caller can go on using it while another thread
    // sets a new id.
    return localUser ? localUser->userId : std::string();
  }

  std::unique_ptr<UserDBModule> userTable;
  std::atomic<bool> spaceFull{false};
  std::unique_ptr<User2> localUser;
  std::unique_ptr<User2> guideUser;
  std::mutex openIdMutex;
  std::string token;
  std::mutex tokenMutex;
  std::mutex usnMutex;
  // The guide flags are read by the note worker and refreshed by the instruction thread.
  std::mutex guideMutex;

  // One USN of the signed-in account; 0 (read) or nothing (write) while none is.
  int64_t ReadUSN(int64_t User::*field) {
    std::lock_guard<std::mutex> lock(usnMutex);
    return localUser ? (*localUser).*field : 0;
  }
  void WriteUSN(int64_t User::*field, int64_t usn) {
    std::lock_guard<std::mutex> lock(usnMutex);
    if (localUser) (*localUser).*field = usn;
  }
};

AccountHelper::AccountHelper() : d(std::make_unique<AccountHelperPrivate>()) {}

AccountHelper::~AccountHelper() = default;

bool AccountHelper::Init() {
  {
    std::lock_guard<std::mutex> lock(d->openIdMutex);
    d->localUser = std::make_unique<User2>();
  }
  {
    std::lock_guard<std::mutex> lock(d->guideMutex);
    d->guideUser = std::make_unique<User2>();
    // ReadGuideInfo passes this user to the table as it is, so the id must be in place before the
    // first read.
    d->guideUser->userId = User::kVisitorId;
  }
  d->userTable = std::make_unique<UserDBModule>();
  d->userTable->InitDB();
  // WriteGuideInfo saves under this same id, so the visitor's row is asked for as soon as the
  // table is set up.
  d->userTable->InsertIfNotExist(User::kVisitorId);
  return true;
}

std::string AccountHelper::GetOpenID() { return d->OpenId(); }

bool AccountHelper::SetOpenID(const std::string& openId) {
  {
    std::lock_guard<std::mutex> lock(d->openIdMutex);
    if (!d->localUser) return false;
    d->localUser->userId = openId;
  }
  // The lock is released before the table is called. The id in memory has changed even when this
  // gives false. The USNs in memory still hold their earlier values until ReadLocalInfo loads
  // those of the new id.
  return d->userTable && d->userTable->InsertIfNotExist(openId);
}

std::string AccountHelper::GetToken() {
  std::lock_guard<std::mutex> lock(d->tokenMutex);
  return d->token;
}

void AccountHelper::SetToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(d->tokenMutex);
  d->token = token;
}

// A member pointer picks the field, so ReadUSN and WriteUSN each serve all three USNs. Setting one
// changes memory alone; storing it takes the matching Write method.
int64_t AccountHelper::GetNoteUSN() { return d->ReadUSN(&User::noteUSN); }
void AccountHelper::SetNoteUSN(int64_t usn) { d->WriteUSN(&User::noteUSN, usn); }
int64_t AccountHelper::GetToDoUSN() { return d->ReadUSN(&User::todoUSN); }
void AccountHelper::SetToDoUSN(int64_t usn) { d->WriteUSN(&User::todoUSN, usn); }
int64_t AccountHelper::GetDocUSN() { return d->ReadUSN(&User::documentUSN); }
void AccountHelper::SetDocUSN(int64_t usn) { d->WriteUSN(&User::documentUSN, usn); }

// The flag is an atomic outside the user objects, so it can be read and set even before Init.
bool AccountHelper::GetSpaceFull() { return d->spaceFull.load(); }

void AccountHelper::SetSpaceFull(bool full) { d->spaceFull.exchange(full); }

void AccountHelper::ReadLocalInfo() {
  // Fetched before usnMutex is taken, so the two mutexes are never held together and need no
  // locking order.
  const std::string openId = d->OpenId();
  std::lock_guard<std::mutex> lock(d->usnMutex);
  if (!d->localUser || !d->userTable) return;
  // Read into a copy so a failed read leaves the in-memory values as they were.
  User user;
  user.userId = openId;
  // usnMutex stays held during the table read, so a SetNoteUSN from another thread comes wholly
  // before or after the reload and is not mixed into it.
  if (!d->userTable->ReadUserUSNInfo(user)) return;
  d->localUser->noteUSN = user.noteUSN;
  d->localUser->todoUSN = user.todoUSN;
  d->localUser->documentUSN = user.documentUSN;
}

bool AccountHelper::ReadGuideInfo() {
  std::lock_guard<std::mutex> lock(d->guideMutex);
  if (!d->guideUser || !d->userTable) return false;
  return d->userTable->ReadUserConfigInfo(*d->guideUser);
}

// The result is the dirty mark, not success: with dirty 0 it gives false, yet both outputs have
// been filled. They keep their old values only when Init has not run.
bool AccountHelper::IsSyncAccountConfig(int32_t& defaultNoteSynced, int32_t& defaultTodoPopover) {
  std::lock_guard<std::mutex> lock(d->guideMutex);
  if (!d->guideUser) return false;
  defaultNoteSynced = d->guideUser->defaultNoteSynced;
  defaultTodoPopover = d->guideUser->defaultTodoPopover;
  return d->guideUser->dirty != 0;
}

void AccountHelper::WriteGuideInfo(int32_t defaultNoteSynced, int32_t defaultTodoPopover, int32_t dirty) {
  std::lock_guard<std::mutex> lock(d->guideMutex);
  if (!d->guideUser || !d->userTable) return;
  // Memory and table are updated under one hold of guideMutex, so ReadGuideInfo cannot load the
  // old row over the new flags in between.
  d->guideUser->defaultNoteSynced = defaultNoteSynced;
  d->guideUser->defaultTodoPopover = defaultTodoPopover;
  d->guideUser->dirty = dirty;
  d->userTable->SaveConfig(User::kVisitorId, defaultNoteSynced, defaultTodoPopover, dirty);
}

// Stores the value under the current id without touching the copy in memory, so GetNoteUSN does
// not show it until SetNoteUSN or ReadLocalInfo is called.
bool AccountHelper::WriteNoteUSN(int64_t usn) {
  return d->userTable && d->userTable->SetValue(d->OpenId(), "noteUSN", std::to_string(usn), false);
}

bool AccountHelper::WriteToDoUSN(int64_t usn) {
  return d->userTable && d->userTable->SetValue(d->OpenId(), "todoUSN", std::to_string(usn), false);
}

bool AccountHelper::WriteDocUSN(int64_t usn) {
  return d->userTable && d->userTable->SetValue(d->OpenId(), "documentUSN", std::to_string(usn), false);
}

bool AccountHelper::WriteMigrateSubmitTime(const std::string* time) {
  // The pointer is tested first because the call below dereferences it.
  if (!time || !d->userTable) return false;
  return d->userTable->WriteMigrateSubmitTime(d->OpenId(), *time);
}

// This value has no copy in memory here: each call asks the table, and 0 also stands for a table
// that does not exist yet.
int64_t AccountHelper::ReadNoteFirstSyncUSN() {
  return d->userTable ? d->userTable->ReadNoteFirstSyncUSN(d->OpenId()) : 0;
}

bool AccountHelper::WriteNoteFirstSyncUSN(int64_t usn) {
  return d->userTable && d->userTable->WriteNoteFirstSyncUSN(d->OpenId(), usn);
}

// Works like ReadNoteFirstSyncUSN, so a caller cannot tell a stored 0 from a call made before
// Init.
int32_t AccountHelper::ReadUserRequestProtocolVersion() {
  return d->userTable ? d->userTable->ReadUserRequestProtocolVersion(d->OpenId()) : 0;
}

bool AccountHelper::WriteUserRequestProtocolVersion(int32_t version) {
  return d->userTable && d->userTable->WriteUserRequestProtocolVersion(d->OpenId(), version);
}

int32_t AccountHelper::ReadClientVersion() { return d->userTable ? d->userTable->ReadClientVersion(d->OpenId()) : 0; }

bool AccountHelper::WriteClientVersion(int64_t version) {
  return d->userTable && d->userTable->WriteClientVersion(d->OpenId(), version);
}

bool AccountHelper::ResetLocalInfo() {
  // The cache is cleared either way; the result says whether the stored USNs were reset too.
  bool stored = d->userTable && d->userTable->ResetUser();
  // Runs after the table reset and whatever its result, so memory starts again from 0 even when
  // the stored values could not be reset.
  ClearingCacheUSN();
  return stored;
}

// Zeroes the account's values in memory and leaves its id, the token and the stored rows alone.
// Each USN is cleared under its own hold of the lock, so the three do not change as one step.
void AccountHelper::ClearingCacheUSN() {
  {
    std::lock_guard<std::mutex> lock(d->usnMutex);
    if (!d->localUser) return;
    d->localUser->noteUSN = 0;
  }
  {
    std::lock_guard<std::mutex> lock(d->usnMutex);
    d->localUser->todoUSN = 0;
  }
  {
    std::lock_guard<std::mutex> lock(d->usnMutex);
    d->localUser->documentUSN = 0;
  }
  // These are the flags of localUser; the ones IsSyncAccountConfig reports live in guideUser and
  // stay as they are.
  d->localUser->defaultNoteSynced = 0;
  d->localUser->defaultTodoPopover = 0;
  d->localUser->dirty = 0;
}

}  // namespace SyncService
