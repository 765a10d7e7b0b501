#pragma once
// The first-sync helper over a pass fixture with a pool, and the seeded notes its tests share.
#include <cstdio>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Note/NoteFirstSyncHelper.h"
#include "tests/Plugins/MemoWeave/support/NotePassEngine.h"

namespace notetest {

// prefix and i as four digits ("n0007"), so that names sort as they were seeded.
inline std::string Numbered(const char* prefix, int i) {
  char text[24];
  std::snprintf(text, sizeof(text), "%s%04d", prefix, i);
  return text;
}

// A cloud note of notebook "nb" whose content names it; deleted 0 puts it in the recycle bin.
inline std::string NoteJson(const std::string& guid, int deleted = 1) {
  return R"({"guid":")" + guid + R"(","title":"t","noteBookGuid":"nb","content":"<p>)" + guid +
         R"(</p>","deleted":)" + std::to_string(deleted) + "}";
}

class FirstSyncFixture : public NotePassWithPool {
 protected:
  void SetUp() override {
    NotePassWithPool::SetUp();
    first = std::make_unique<SyncService::NoteFirstSyncHelper>();
    first->Init();
  }
  void TearDown() override {
    first.reset();
    NotePassWithPool::TearDown();
  }
  // The next case on account, with empty note tables and the cloud's notebook "nb".
  void FreshAccount(const std::string& account) {
    UseAccount(account);
    Cli("delete from Note; delete from Tag; delete from Resource; delete from NoteBook;");
    Seed("noteBooks", R"({"guid":"nb","name":"book","deleted":1})");
  }

  std::unique_ptr<SyncService::NoteFirstSyncHelper> first;
};

}  // namespace notetest
