/*
 * Keeps borrowed service pointers, the sync state and the storage folders in one shared object,
 * and forwards messages, host lookups and user lookups to the controller, which must be set first.
 * One mutex guards the sync state and the folder fields, whose getters return copies; the service
 * pointers are read without it. Switching the state to SyncOff or Quit also fires an event that
 * carries the new state to the registered handlers.
 */
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"

#include <mutex>

#include "base/LogHeader.h"
#include "base/PocoCommon.h"
#include "base/Sync/ClientIdentity.h"

namespace SyncService {

namespace {

// Separators are turned to "/" before the path is made absolute, so a path written with "\\"
// stays the same folder. FormatPathFile is not guarded: a failure keeps the slashed text.
std::string NormalisePath(const std::string& path) {
  // Both spellings of a folder, such as "D:\memo" and "D:/memo", become the same text here, so
  // userAllStoreDirs keeps one entry for them.
  std::string text = path;
  for (char& c : text)
    if (c == '\\') c = '/';
  try {
    return PocoCommon::FormatPathFile(text);
  } catch (const std::exception& e) {
    OLOG_ERROR("path not usable:%s", e.what());
    return text;
  }
}

}  // namespace

const std::int64_t NoteControlInfo::currentVersion = 3006000;
const std::int32_t NoteControlInfo::syncProtocolVersion = 100;
const std::int32_t NoteControlInfo::maxEntries = 200;
const std::int32_t NoteControlInfo::UserVersion = 2;
const std::int32_t NoteControlInfo::NotebookVersion = 2;
const std::int32_t NoteControlInfo::NoteVersion = 4;
const std::int32_t NoteControlInfo::TagVersion = 1;
const std::int32_t NoteControlInfo::ResourceVersion = 4;
const std::int32_t NoteControlInfo::DocumentVersion = 1;
const std::int32_t NoteControlInfo::FileVersion = 1;
const std::int32_t NoteControlInfo::noteElementNumber = 15;
const std::int32_t NoteControlInfo::tagCountMax = 2;
const std::int64_t NoteControlInfo::noteTimeInterval = 300000;
// Above the 32-bit range, so this constant and sums made with it need 64 bits.
const std::int64_t NoteControlInfo::notePhysicallyDeleteInterval = 5184000000LL;
const std::string NoteControlInfo::clientSource = SystemTool::kClientSource;
const std::string NoteControlInfo::clientVersion = SystemTool::kClientVersion;
const std::string NoteControlInfo::SyncFailure = "-1";
// Appended straight to the storage path, so the leading slash separates and the trailing one lets
// a file name follow: "D:/memo" gives "D:/memo/Note/Resource/".
const std::string NoteControlInfo::NotePath = "/Note/Resource/";
const std::string NoteControlInfo::DocumentPath = "/Note/Document/";

// ---------------------------------------------------------------------------------------------
class NoteControlInfoPrivate {
 public:
  // These pointers are borrowed: nothing here deletes them, so each object has to outlive its use
  // through this class, or be replaced by null first.
  ISyncController* controller = nullptr;
  ISqliteDatabase* sqliteDatabase = nullptr;
  DatabaseHelper* databaseHelper = nullptr;
  AccountHelper* accountHelper = nullptr;
  CloudDiskThreadPool* cloudDiskThreadPool = nullptr;
  IUsageReport* noteReportWorker = nullptr;
  std::string storagePath;
  std::string resourceAssets;
  std::string documentAssets;
  NoteControlInfo::Control control = NoteControlInfo::SyncOff;
  // Guards control, the three path strings and userAllStoreDirs. It is not recursive, so code
  // holding it must not call a getter that goes through Locked.
  mutable std::mutex mutex;
  NoteControlInfo::StopCurlEvent stopCurlEvent;
  NoteControlInfo::TimerEvent everyDayEvent;
  NoteControlInfo::TimerEvent everyMinuteEvent;
  std::string domainName;
  std::set<std::string> userAllStoreDirs;

  // A copy of a field that the mutex guards.
  template <typename T>
  T Locked(const T& field) const {
    // The return value is built before the lock is released, so the caller gets a consistent copy;
    // a returned reference would be read after the unlock.
    std::lock_guard<std::mutex> lock(mutex);
    return field;
  }
};

NoteControlInfo::NoteControlInfo() : d(std::make_unique<NoteControlInfoPrivate>()) {
  // Reads two strings initialised in this file, so the first GetInstance call must come after the
  // file's static initialisation.
  OLOG_INFO("clientSource:%s clientVersion:%s", clientSource, clientVersion);
}

// Defined here, where NoteControlInfoPrivate is complete; unique_ptr cannot delete it where it is
// only declared, as in the header.
NoteControlInfo::~NoteControlInfo() = default;

NoteControlInfo* NoteControlInfo::GetInstance() {
  // Built by the first caller of this load of the library and destroyed when the library is
  // unloaded (or the process ends); the plug-in objects come and go around it.
  static NoteControlInfo instance;
  return &instance;
}

void NoteControlInfo::SetSyncController(ISyncController* controller) { d->controller = controller; }
ISyncController* NoteControlInfo::GetSyncController() const { return d->controller; }
void NoteControlInfo::SetSqliteDatabase(ISqliteDatabase* database) { d->sqliteDatabase = database; }
ISqliteDatabase* NoteControlInfo::GetSqliteDatabase() const { return d->sqliteDatabase; }
void NoteControlInfo::SetDatabaseHelper(DatabaseHelper* helper) { d->databaseHelper = helper; }
DatabaseHelper* NoteControlInfo::GetDatabaseHelper() const { return d->databaseHelper; }
void NoteControlInfo::SetAccountHelper(AccountHelper* helper) { d->accountHelper = helper; }
AccountHelper* NoteControlInfo::GetAccountHelper() const { return d->accountHelper; }
void NoteControlInfo::SetNoteReportWorker(IUsageReport* worker) { d->noteReportWorker = worker; }
IUsageReport* NoteControlInfo::GetNoteReportWorker() const { return d->noteReportWorker; }
void NoteControlInfo::SetCloudDiskThreadPool(CloudDiskThreadPool* pool) { d->cloudDiskThreadPool = pool; }
CloudDiskThreadPool* NoteControlInfo::GetCloudDiskThreadPool() const { return d->cloudDiskThreadPool; }

NoteControlInfo::Control NoteControlInfo::GetControl() const { return d->Locked(d->control); }

void NoteControlInfo::SetControl(Control c) {
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->control = c;
  }
  // Comes after the state is stored and the lock released: a handler that calls IsSync then sees
  // the new state and does not deadlock on the mutex. SyncOn fires nothing, and repeating SyncOff
  // fires again.
  if (c == SyncOff || c == Quit) {
    OLOG_INFO("Inform all curl to stop working!");
    d->stopCurlEvent.Fire(c);
  }
}

bool NoteControlInfo::IsSync() const { return GetControl() == SyncOn; }
bool NoteControlInfo::IsQuit() const { return GetControl() == Quit; }

void NoteControlInfo::SetStoragePath(const std::string& path) {
  const std::string normalised = NormalisePath(path);
  bool created = false;
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->storagePath = normalised;
    if (normalised.empty()) {
      // A tourist has no storage folder: nothing is derived or created (never at the root).
      d->resourceAssets.clear();
      d->documentAssets.clear();
    } else {
      d->resourceAssets = normalised + NotePath;
      d->documentAssets = normalised + DocumentPath;
      // Done under the lock, so a getter returns the new folder only after its creation was tried.
      // The two calls are separate statements because joining them with && would skip the document
      // folder when the first fails. A failure is just logged; the new path stays in force.
      bool resource = PocoCommon::CreateDir(d->resourceAssets);
      bool document = PocoCommon::CreateDir(d->documentAssets);
      created = resource && document;
      // The set only grows: changing or clearing the storage path leaves earlier folders in it.
      d->userAllStoreDirs.insert(normalised);
    }
  }
  OLOG_INFO("SetStorage:%s %s", normalised, created ? "true" : "false");
}

std::string NoteControlInfo::GetStoragePath() const { return d->Locked(d->storagePath); }
std::string NoteControlInfo::GetResourceAssets() const { return d->Locked(d->resourceAssets); }
std::string NoteControlInfo::GetDocumentAssets() const { return d->Locked(d->documentAssets); }
std::set<std::string> NoteControlInfo::GetUserAllStoreDirs() const { return d->Locked(d->userAllStoreDirs); }

NoteControlInfo::StopCurlEvent& NoteControlInfo::GetStopCurlEvent() { return d->stopCurlEvent; }
NoteControlInfo::TimerEvent& NoteControlInfo::GetEveryDayEvent() { return d->everyDayEvent; }
NoteControlInfo::TimerEvent& NoteControlInfo::GetEveryMinuteEvent() { return d->everyMinuteEvent; }

bool NoteControlInfo::SendMsg(const std::string& msg, bool flag) {
  ISyncController* controller = d->controller;
  if (!controller) {
    OLOG_ERROR("no controller, message dropped");
    return false;
  }
  return controller->SendMsg(msg, false, flag);
}

void NoteControlInfo::UpdateHostAddr() {
  ISyncController* controller = d->controller;
  if (!controller) {
    OLOG_ERROR("no controller, host unknown");
    return;
  }
  // The field itself is handed to the controller to fill; without a controller the earlier host
  // stays.
  controller->GetHost(d->domainName);
  OLOG_INFO("host:%s", d->domainName);
}

std::string NoteControlInfo::GetDomainName() const { return d->domainName; }

bool NoteControlInfo::GetUserInfo(SyncUserInfo& info) {
  ISyncController* controller = d->controller;
  if (!controller) {
    OLOG_ERROR("no controller, user unknown");
    return false;
  }
  return controller->GetUserInfo(info);
}

}  // namespace SyncService
