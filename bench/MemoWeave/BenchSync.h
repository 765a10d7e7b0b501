#pragma once
// The client side of a sync benchmark: the database, the host's controller and a signed-in account,
// hooked into NoteControlInfo for one run against a cloud on loopback.
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "outside/weavehost/RecordingController.h"

namespace memoweave_bench {

class SyncClient {
 public:
  SyncClient() = default;
  SyncClient(const SyncClient&) = delete;
  SyncClient& operator=(const SyncClient&) = delete;
  ~SyncClient() { Close(); }

  // Opens the database in folder and points sync at baseUrl as openId; false when the table
  // module cannot be loaded.
  bool Open(const std::string& folder, const std::string& baseUrl, const std::string& openId,
            const std::string& token) {
    SyncService::NoteControlInfo* control = SyncService::NoteControlInfo::GetInstance();
    if (!helper.ConfigDBPath(folder.c_str())) return false;
    control->SetDatabaseHelper(&helper);
    controller.SetHost(baseUrl);
    control->SetSyncController(&controller);
    control->UpdateHostAddr();
    control->SetControl(SyncService::NoteControlInfo::SyncOn);
    account.Init();
    account.SetOpenID(openId);
    account.SetToken(token);
    control->SetAccountHelper(&account);
    m_hooked = true;
    return true;
  }

  // Unhooks the members from NoteControlInfo, so nothing points at them once they are gone.
  void Close() {
    if (!m_hooked) return;
    SyncService::NoteControlInfo* control = SyncService::NoteControlInfo::GetInstance();
    control->SetAccountHelper(nullptr);
    control->SetSyncController(nullptr);
    control->SetDatabaseHelper(nullptr);
    m_hooked = false;
  }

  SyncService::DatabaseHelper helper;
  weavehost::RecordingController controller;
  SyncService::AccountHelper account;

 private:
  bool m_hooked = false;
};

}  // namespace memoweave_bench
