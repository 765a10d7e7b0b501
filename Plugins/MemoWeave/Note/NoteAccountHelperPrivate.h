#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "Plugins/MemoWeave/Note/NoteAccountHelper.h"

namespace SyncService {

class AccountConfig;
class AccountHelper;
class FileDBModule;
class NoteBusinessClient;
class NoteControlInfo;
class NoteDBModule;

class NoteAccountHelperPrivate {
 public:
  // Six hours at one tick a second.
  static constexpr std::int32_t kResubmitTicks = 21600;
  // The migrate code until a reply says otherwise.
  static constexpr std::int32_t kMigrateCodeUnset = 60002;
  static constexpr std::int32_t kMigrateCodeOk = 0;

  NoteAccountHelperPrivate();
  ~NoteAccountHelperPrivate();

  // Under tickMutex: a change of the flag restarts the count.
  void SetMigratePending(bool pending);
  void StartTick();
  void TickFunc();
  // How many coming ticks would only count, for a ticker that sleeps through them.
  std::int64_t QuietTicks();
  void ModifyDefaultNote();
  void DeleteDefaultNote();

  NoteControlInfo* controlInfo = nullptr;  // borrowed
  std::unique_ptr<NoteDBModule> noteDB;
  std::unique_ptr<FileDBModule> fileDB;
  AccountHelper* accountHelper = nullptr;  // borrowed
  std::unique_ptr<NoteBusinessClient> businessClient;
  // The worker thread and the timer thread both use businessClient.
  std::mutex clientMutex;
  bool migratePending = false;
  std::mutex tickMutex;
  std::int32_t tickCount = 0;
  std::shared_ptr<NoteAccountTicker> tickTimer;
  std::shared_ptr<NoteAccountTicker> injectedTicker;
  std::unique_ptr<AccountConfig> accountConfig;
};

}  // namespace SyncService
