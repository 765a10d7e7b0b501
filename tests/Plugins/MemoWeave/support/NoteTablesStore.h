#pragma once
// A NoteSync.db (see NoteStoreDb.h) with the four note tables made and a store over them, for the
// tests of the store itself.
#include <memory>

#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "tests/Plugins/MemoWeave/support/NoteStoreDb.h"

namespace notetest {

class NoteTablesStore : public NoteStoreDb {
 protected:
  void SetUp() override {
    NoteStoreDb::SetUp();
    if (HasFatalFailure()) return;
    InitNoteTables();
    // Made once the database is in the control block: a store takes it when it is made.
    store = std::make_unique<SyncService::NoteDBModule>();
  }
  std::unique_ptr<SyncService::NoteDBModule> store;
};

}  // namespace notetest
