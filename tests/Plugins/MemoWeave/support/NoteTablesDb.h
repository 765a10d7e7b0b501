#pragma once
// A NoteSync.db holding the note tables and the File table, its engine logging to the note log.
#include <gtest/gtest.h>

#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "tests/Plugins/MemoWeave/support/NotePassCloud.h"
#include "tests/Plugins/MemoWeave/support/NoteStoreDb.h"

namespace notetest {

class NoteTablesDb : public NoteStoreDb {
 protected:
  void SetUp() override {
    NoteStoreDb::SetUp();
    OpenNoteLog();
    ASSERT_NO_FATAL_FAILURE(InitNoteTables());
    ASSERT_TRUE(SyncService::FileDBModule().InitDB());
  }
};

}  // namespace notetest
