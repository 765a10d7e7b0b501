/*
 * Merges the account configuration with the server's, has the default note taken over or
 * withdrawn, and submits a migration at log-in that is submitted once more after a long wait. Init
 * must run before LogIn, since it sets up the ticker that drives the wait. LogIn syncs the
 * configuration, reads the sync state and, after an accepted submission, sets the pending flag;
 * TickFunc then counts ticks until the resubmission is due. Requests run under clientMutex, the
 * flag and count under tickMutex, and each lock is released before the other is taken.
 */
#include "Plugins/MemoWeave/Note/NoteAccountHelper.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Plugins/MemoWeave/Common/Business/AccountConfig.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SecondTicker.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClient.h"
#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/NoteAccountHelperPrivate.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

// With no start delay the first tick comes at once, so tick 21600 falls about 21599 seconds after
// the start.
constexpr long kTickStartDelayMs = 0;

// One tick a second on a SecondTicker, the quiet ones slept through.
class SleepingAccountTicker : public NoteAccountTicker {
 public:
  explicit SleepingAccountTicker(std::function<std::int64_t()> quietTicks)
      : m_ticker(std::chrono::milliseconds(kTickStartDelayMs), std::move(quietTicks)) {}
  ~SleepingAccountTicker() override { Stop(); }

  void Start(std::function<void()> tick) override {
    // The closure owns the callback, and the guard keeps an exception thrown by it from leaving
    // the tick.
    m_ticker.Start([tick = std::move(tick)] { OLMAR_GUARD_VOID([&] { tick(); }); });
  }
  void Stop() override { m_ticker.Stop(); }
  void Change(const std::function<void()>& change) override { m_ticker.Change(change); }

 private:
  SecondTicker m_ticker;
};

}  // namespace

NoteAccountHelperPrivate::NoteAccountHelperPrivate() = default;

NoteAccountHelperPrivate::~NoteAccountHelperPrivate() {
  // No tick may run once the fields go.
  if (tickTimer) tickTimer->Stop();
}

// Goes through the ticker's Change so that ticks already due still see the old flag. Setting the
// value it already has leaves the count alone. The caller must not hold tickMutex, which is not
// recursive.
void NoteAccountHelperPrivate::SetMigratePending(bool pending) {
  const auto change = [&] {
    std::lock_guard<std::mutex> lock(tickMutex);
    if (migratePending != pending) tickCount = 0;
    migratePending = pending;
  };
  if (tickTimer)
    tickTimer->Change(change);
  else
    change();
}

std::int64_t NoteAccountHelperPrivate::QuietTicks() {
  std::lock_guard<std::mutex> lock(tickMutex);
  // Not pending: the count starts again when it is, so no tick matters until then.
  if (!migratePending) return SecondTicker::kForever;
  // The submitting tick is not quiet, hence the minus one: at a count of 100, 21499 ticks only
  // count and bring it to 21599, and the next one submits. Past the limit the result is 0, not
  // negative.
  return std::max<std::int64_t>(kResubmitTicks - 1 - tickCount, 0);
}

void NoteAccountHelperPrivate::StartTick() {
  if (!tickTimer) return;
  tickTimer->Start([this] { TickFunc(); });
  OLOG_INFO("start");
}

void NoteAccountHelperPrivate::TickFunc() {
  if (controlInfo && controlInfo->IsQuit()) return;
  bool pending = false;
  {
    std::lock_guard<std::mutex> lock(tickMutex);
    ++tickCount;
    pending = migratePending;
    if (!pending || tickCount < kResubmitTicks) return;
  }
  std::int32_t code = kMigrateCodeOk;
  bool submitted = false;
  {
    // tickMutex is already released here, so a slow request does not block QuietTicks.
    std::lock_guard<std::mutex> lock(clientMutex);
    submitted = businessClient->MigrateSubmit(code);
  }
  if (!submitted) OLOG_ERROR("MigrateSubmit Fail");
  // One resubmission per pending migration: the flag is cleared whether or not the request went
  // through.
  SetMigratePending(false);
}

NoteAccountHelper::NoteAccountHelper() : NoteAccountHelper(nullptr) {}

NoteAccountHelper::NoteAccountHelper(std::shared_ptr<NoteAccountTicker> ticker)
    : d(std::make_unique<NoteAccountHelperPrivate>()) {
  d->controlInfo = NoteControlInfo::GetInstance();
  d->noteDB = std::make_unique<NoteDBModule>();
  d->fileDB = std::make_unique<FileDBModule>();
  d->accountHelper = d->controlInfo->GetAccountHelper();
  d->injectedTicker = std::move(ticker);
  d->businessClient = std::make_unique<NoteBusinessClient>();
}

// Defined here because unique_ptr needs the complete NoteAccountHelperPrivate to delete it, and
// the public header only declares that class.
NoteAccountHelper::~NoteAccountHelper() = default;

void NoteAccountHelper::Init() {
  OLMAR_GUARD_VOID([&] {
    d->accountConfig = std::make_unique<AccountConfig>();
    {
      std::lock_guard<std::mutex> lock(d->clientMutex);
      // Not on the stop event: switching sync off must not cut the account's requests.
      d->businessClient->InitCurl(false);
    }
    // On a repeated Init the earlier ticker must be stilled before it is replaced, as its callback
    // works on the same fields.
    if (d->tickTimer) d->tickTimer->Stop();
    // A raw pointer is enough: the destructor of the object it points to stops the ticker before
    // the fields go.
    NoteAccountHelperPrivate* p = d.get();
    d->tickTimer = d->injectedTicker ? d->injectedTicker
                                     : std::make_shared<SleepingAccountTicker>([p] { return p->QuietTicks(); });
  });
}

void NoteAccountHelper::LogIn() {
  OLMAR_GUARD_VOID([&] {
    // Takes clientMutex itself, so it must be called without that lock. If it fails, the log-in
    // still goes on.
    SyncAccountConfig(true);
    std::int64_t updateCount = 0;
    std::int64_t fullSyncBefore = 0;
    bool hisSyncComplete = false;
    std::int32_t hisSyncType = 0;
    bool stateRead = false;
    {
      std::lock_guard<std::mutex> lock(d->clientMutex);
      stateRead = d->businessClient->SyncGetSyncState(BusinessClientModule::NoteSync, updateCount, fullSyncBefore,
                                                      hisSyncComplete, hisSyncType);
    }
    if (!stateRead) {
      OLOG_ERROR("GetSyncState Fail");
      return;
    }
    OLOG_INFO("hisSyncType:%d, hisSyncComplete:%d", hisSyncType, hisSyncComplete ? 1 : 0);
    if (hisSyncType != BusinessClientModule::NoteSync || hisSyncComplete) return;

    // The return value tells whether the call worked, the code what was answered; both must be
    // good. Starting from the unset code keeps a reply that was not filled in from passing as
    // accepted.
    std::int32_t code = NoteAccountHelperPrivate::kMigrateCodeUnset;
    bool submitted = false;
    {
      std::lock_guard<std::mutex> lock(d->clientMutex);
      submitted = d->businessClient->MigrateSubmit(code);
    }
    if (!submitted) {
      OLOG_ERROR("MigrateSubmit Fail");
      return;
    }
    OLOG_INFO("MigrateSubmit code:%d", code);
    if (code != NoteAccountHelperPrivate::kMigrateCodeOk) return;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string submitTime = std::to_string(static_cast<std::int64_t>(seconds) * kMsPerSecond);
    if (d->accountHelper) d->accountHelper->WriteMigrateSubmitTime(&submitTime);
    // A further log-in while a migration is pending does not restart the six hours, because the
    // flag does not change.
    d->SetMigratePending(true);
    d->StartTick();
  });
}

void NoteAccountHelper::SyncAccountConfig(bool force) {
  OLMAR_GUARD_VOID([&] {
    if (!d->accountConfig) d->accountConfig = std::make_unique<AccountConfig>();
    std::int32_t localNote = 0;
    std::int32_t localPopover = 0;
    bool localDirty = d->accountHelper && d->accountHelper->IsSyncAccountConfig(localNote, localPopover);

    // The server is written only with values read from it in this call.
    // A failed read ends here: what is held was not read from the server and must not go back.
    AccountConfig fresh = *d->accountConfig;
    bool read = false;
    {
      std::lock_guard<std::mutex> lock(d->clientMutex);
      read = d->businessClient->AccountGetConfig(&fresh);
    }
    if (!read) {
      OLOG_ERROR("getConfig Fail");
      return;
    }
    *d->accountConfig = fresh;
    AccountConfig& server = *d->accountConfig;

    bool localChanged = false;
    // Each setting ends at the larger of the two sides. Local 1 and 0 against server 0 and 2 gives
    // 1 and 2 on both: the popover is raised here, the note value on the server below.
    if (localNote < server.defaultNoteSynced) {
      localNote = server.defaultNoteSynced;
      localChanged = true;
    }
    if (localPopover < server.defaultTodoPopover) {
      localPopover = server.defaultTodoPopover;
      localChanged = true;
    }
    if (server.defaultNoteSynced < localNote || server.defaultTodoPopover < localPopover) {
      if (server.defaultNoteSynced < localNote) server.defaultNoteSynced = localNote;
      if (server.defaultTodoPopover < localPopover) server.defaultTodoPopover = localPopover;
      bool saved = false;
      {
        std::lock_guard<std::mutex> lock(d->clientMutex);
        saved = d->businessClient->AccountSaveConfig(server.ToString());
      }
      // Returning here leaves the local store unwritten, so the next call merges from the same
      // local values again.
      if (!saved) {
        OLOG_ERROR("description Failed to save the account information!");
        return;
      }
      localDirty = false;
    }
    if (localChanged && d->accountHelper) {
      d->accountHelper->WriteGuideInfo(localNote, localPopover, localDirty ? 1 : 0);
      const std::vector<std::string> noRecords;
      d->controlInfo->SendMsg(
          SocketMsg::Formatting(NoteNoteMsg::NOTE_ACCOUNT_INFO_CHANGES, SocketMsg::kBlank, noRecords, SocketMsg::kBlank, SocketMsg::kResCodeOk), false);
    }
    if (!force) return;
    // Tests the merged value: a local 1 over a server 0 has already become 1 here and withdraws
    // the note.
    if (server.defaultNoteSynced == 1) {
      d->DeleteDefaultNote();
    } else {
      d->ModifyDefaultNote();
      const std::string body = server.ToString();
      // Locked only after ModifyDefaultNote, so its database work and UI message do not hold up
      // other requests.
      std::lock_guard<std::mutex> lock(d->clientMutex);
      d->businessClient->AccountSaveConfig(body);
    }
  });
}

void NoteAccountHelper::Stop() {
  OLMAR_GUARD_VOID([&] {
    if (!d->tickTimer) return;
    // Ticks end first, so the flag is not cleared in the middle of a resubmission.
    d->tickTimer->Stop();
    d->SetMigratePending(false);
  });
}

}  // namespace SyncService
