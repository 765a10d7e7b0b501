// The sync loop: its turns, the push-mode wake-ups and the polling wait.
#include <chrono>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "base/LogHeader.h"

namespace AlbumSpace {

void DataSync::Run() {
  threadRunning = true;
  OLOG_INFO("DataSync_run begin");
  // The queue thread's stop ends the loop too: a teardown never waits on a state it did not set.
  while (syncState.load() != DATA_SYNC_STOPPED && !loopThread.StopRequested()) {
    Turn();
    if (observer.turn) observer.turn();
  }
  OLOG_INFO("DATA_SYNC_STOPPED 1");
  OLOG_INFO("DataSync_run end");
  threadRunning = false;
}

void DataSync::Turn() {
  UpdateServerTime();

  const SyncStatusEnum state = syncState.load();
  if (state == DATA_SYNC_PAUSING || state == DATA_SYNC_PAUSED) {
    // Only a pause still asked for is confirmed: a Resume that came in between stands.
    SyncStatusEnum asked = DATA_SYNC_PAUSING;
    syncState.compare_exchange_strong(asked, DATA_SYNC_PAUSED);
    Nap(waits.idle);
    return;
  }
  if (albumHttpReq && !TokenAccepted()) {
    Nap(waits.idle);
    return;
  }
  if (syncCorrespond && syncCorrespond->switchAccountState.load() == SyncCorrespond::kSwitchInProgress) {
    OLOG_INFO("kSwitchAccountting");
    Nap(waits.switching);
    return;
  }
  if (pushMode.load()) {
    std::optional<Poco::AutoPtr<Poco::Notification>> wake = loopThread.TakeFor(waits.pushTake);
    if (!wake) return;
    if (!dynamic_cast<AlbumSyncNotification*>(wake->get())) return;
  }

  runningFlag = true;
  if (syncCorrespond && syncCorrespond->switchAccountState.load() == SyncCorrespond::kSwitchRequested) {
    Pause();
    syncCorrespond->switchAccountState = SyncCorrespond::kSwitchInProgress;
    FirstFolderSyncSwitchHandle();
    FirstMetaSyncSwitchHandle();
    syncCorrespond->StartThread();
    runningFlag = false;
    return;
  }

  const bool ok = StartSyncData();
  if (ok && !pushMode.load() && pushConnect.load())
    SetCurPushMode(true);
  else if (!ok && pushMode.load())
    SetCurPushMode(false);
  runningFlag = false;
  notifyFlag = false;
  if (observer.pass) observer.pass(ok);

  if (pushMode.load()) return;
  PollingWait();
}

void DataSync::PollingWait() {
  const int seconds = loopSeconds.load();
  if (seconds <= 0) {
    // Passes never follow one another at once: a fixed floor, cut short like the wait itself.
    const SyncStatusEnum state = syncState.load();
    if (state == DATA_SYNC_STOPPED || state == DATA_SYNC_PAUSING) return;
    if (notifyFlag.exchange(false)) return;
    Nap(waits.pollFloor);
    notifyFlag = false;
    return;
  }
  const std::int64_t start = Now().ToSTime_t();
  // On the system clock one nap covers what is left of the wait, since NotifySync and every state
  // change wake it; a clock set by a test moves only when the test moves it, so it is looked at
  // step by step.
  const bool ownClock = !clock;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (int step = 0; ownClock || step < seconds; ++step) {
    const SyncStatusEnum state = syncState.load();
    if (state == DATA_SYNC_STOPPED || state == DATA_SYNC_PAUSING) {
      OLOG_INFO("DATA_SYNC_STOPPED 2");
      break;
    }
    if (notifyFlag.exchange(false)) break;
    if (ownClock) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      Nap(left);
    } else {
      Nap(waits.pollStep);
    }
    if (Now().ToSTime_t() - start >= seconds) break;
  }
}

void DataSync::Nap(std::chrono::milliseconds span) {
  nap.WaitFor(span, [&] { return loopThread.StopRequested(); });
}

void DataSync::Wake() { nap.Wake(); }

void DataSync::WakePollingWait() {
  if (!clock) nap.Wake();
}

bool DataSync::TokenAccepted() {
  std::lock_guard<std::mutex> guard(clientMutex);
  return !albumHttpReq || albumHttpReq->CheckNetandRetCode();
}

void DataSync::AddSyncMsg(int type) {
  if (!pushMode.load()) return;
  // One kind, merged: the queue itself refuses a second waiting wake-up, with no gap between the
  // look and the add.
  const QueuePlace place = loopThread.Place(Poco::AutoPtr<Poco::Notification>(new AlbumSyncNotification));
  if (place == QueuePlace::kAbsorbed)
    OLOG_INFO(" msgQueue[%d] no need add type[%s]", static_cast<int>(loopThread.Size()), WakeName(type));
  else
    OLOG_INFO(" msgQueue[%d] add type[%s]", 0, WakeName(type));
}

void DataSync::SetCurPushMode(bool on) {
  pushMode.exchange(on);
  if (on) {
    OLOG_INFO("current is push mode");
  } else {
    OLOG_INFO("current is polling mode");
    loopThread.Clear();
  }
}

void DataSync::SetPushConnect(bool on) {
  pushConnect.exchange(on);
  if (on)
    OLOG_INFO("current is push connect");
  else
    OLOG_INFO("current is push disconnect");
}

void DataSync::MqttConnectServerSuccess() {
  if (!pushMode.load()) {
    OLOG_INFO(" ConnectServerSuccess set push mode");
    SetCurPushMode(true);
  }
  SetPushConnect(true);
}

void DataSync::ModifyLoopTime(int seconds) { loopSeconds.exchange(seconds); }

bool DataSync::BeginSyncTask() { return syncCorrespond ? syncCorrespond->StartThread() : false; }

}  // namespace AlbumSpace
