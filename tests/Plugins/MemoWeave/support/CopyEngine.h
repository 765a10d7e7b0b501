// What a copied test program sets up before it syncs against the parent's cloud: the host that
// names the cloud, a signed-in account and, when notes are written, the note and file tables
// with a storage folder. The destructor detaches everything from the shared control info.
#pragma once

#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/support/TestEnv.h"

namespace notetest {

class CopyEngine {
 public:
  CopyEngine() = default;
  CopyEngine(const CopyEngine&) = delete;
  CopyEngine& operator=(const CopyEngine&) = delete;
  ~CopyEngine() {
    control->SetAccountHelper(nullptr);
    control->SetSyncController(nullptr);
    if (storage) control->SetStoragePath("");
  }

  // The note, notebook, tag, resource and file tables, and a storage folder.
  bool InitNoteStore() {
    if (!(tables.InitNoteBookTable() && tables.InitNoteTable() && tables.InitTagTable() &&
          tables.InitResourceTable() && SyncService::FileDBModule().InitDB()))
      return false;
    control->SetStoragePath(testsupport::MakeTempDir("storage"));
    storage = true;
    return true;
  }

  // The host answering at `host` and the account signed in there.
  bool Connect(const std::string& host, const std::string& openId, const std::string& token) {
    controller.SetHost(host);
    control->SetSyncController(&controller);
    control->UpdateHostAddr();
    if (!account.Init()) return false;
    account.SetOpenID(openId);
    account.SetToken(token);
    control->SetAccountHelper(&account);
    return true;
  }

  SyncService::NoteControlInfo* const control = SyncService::NoteControlInfo::GetInstance();
  SyncService::NoteDBModule tables;
  weavehost::RecordingController controller;
  SyncService::AccountHelper account;

 private:
  bool storage = false;
};

}  // namespace notetest
