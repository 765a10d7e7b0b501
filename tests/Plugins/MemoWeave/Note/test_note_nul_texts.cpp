// Cloud elements with NUL bytes in their texts, served by the stand-in cloud, in the first sync
// and in a pass: the texts are stored without them, an element whose guid holds one is refused,
// and neither stops the rest of its page nor the stored USN.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Note/NoteFirstSyncHelper.h"
#include "tests/Plugins/MemoWeave/support/NotePassEngine.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::paths;
using notetest::LogText;
using notetest::Occurrences;

const char* const kWarnText = "NUL bytes removed from its texts";
const char* const kRefusedText = "refused: its guid holds a NUL byte";

class NulTexts : public notetest::NotePassWithPool {
 protected:
  // Notebooks, notes and tags with NUL bytes in their texts, one of each kind with one in its guid,
  // among ordinary ones.
  void SeedHostilePage() {
    Seed("noteBooks", R"({"guid":"nb","name":"bo\u0000ok","iconColor":"red","deleted":1})");
    Seed("noteBooks", R"({"guid":"nb\u0000x","name":"never","iconColor":"red","deleted":1})");
    Seed("noteBooks", R"({"guid":"nb2","name":"plain","iconColor":"red","deleted":1})");
    Seed("notes", R"({"guid":"n1","title":"ti\u0000tle","noteBookGuid":"nb","content":"<p>a\u0000b</p>","deleted":1})");
    Seed("notes", R"({"guid":"n\u0000bad","title":"never","noteBookGuid":"nb","content":"<p>x</p>","deleted":1})");
    Seed("notes", R"({"guid":"n2","title":"plain","noteBookGuid":"nb","content":"<p>c</p>","deleted":1})");
    Seed("tags", R"({"guid":"t1","noteGuid":"n1","name":"x\u0000y\u0000","deleted":1})");
    Seed("tags", R"({"guid":"t\u0000bad","noteGuid":"n1","name":"never","deleted":1})");
    Seed("tags", R"({"guid":"t2","noteGuid":"n2","name":"plain","deleted":1})");
  }

  void ExpectStoredWithoutNul() {
    struct Stored {
      const char* table;
      const char* guid;
      const char* column;
      const char* text;
    };
    for (const Stored& s : {Stored{"NoteBook", "nb", "name", "book"}, Stored{"NoteBook", "nb2", "name", "plain"},
                            Stored{"Note", "n1", "title", "title"}, Stored{"Note", "n1", "contentNote", "<p>ab</p>"},
                            Stored{"Note", "n2", "title", "plain"}, Stored{"Tag", "t1", "name", "xy"},
                            Stored{"Tag", "t2", "name", "plain"}})
      EXPECT_EQ(RowOf(s.table, s.guid)[s.column], s.text) << s.table << " " << s.guid << " " << s.column;
    // Refused: neither the cleaned guid nor any part of it was stored.
    for (const char* count : {"select count(*) from NoteBook where name = 'never';",
                              "select count(*) from Note where title = 'never';",
                              "select count(*) from Tag where name = 'never';"})
      EXPECT_EQ(Rows(count)[0][0], "0") << count;
    const std::string log = LogText().substr(LogText().find(logMark));
    EXPECT_GE(Occurrences(log, kRefusedText), 3);
    for (const char* guid : {" nb: ", " n1: ", " t1: "})
      EXPECT_GE(Occurrences(log, guid + std::string(kWarnText)), 1) << guid;
    EXPECT_EQ(Occurrences(log, " nb2: " + std::string(kWarnText)), 0);
  }
};

TEST_F(NulTexts, FirstSyncCompletes) {
  UseAccount("nul-first");
  SeedHostilePage();
  Seed("notes", R"({"guid":"bin1","title":"re\u0000cycled","noteBookGuid":"nb","content":"<p>r</p>","deleted":0})");
  const int64_t usn = cloud.UpdateCount(seedAccount, notetest::kNotes);
  auto first = std::make_unique<SyncService::NoteFirstSyncHelper>();
  first->Init();
  first->Start();
  EXPECT_FALSE(first->GetIsInterrupted());
  EXPECT_EQ(account->GetNoteUSN(), usn);
  EXPECT_EQ(RowOf("Note", "bin1")["title"], "recycled");
  EXPECT_EQ(RowOf("Note", "bin1")["deleted"], "0");
  ExpectStoredWithoutNul();
  // Once through, the next pass has nothing left to ask for.
  cloud.ClearRequests();
  EXPECT_EQ(Pass(), SyncService::NoteSyncHelper::kCodeNothingExchanged);
  EXPECT_TRUE(cloud.RequestsTo(paths::kSyncChunk).empty());
}

TEST_F(NulTexts, PassStoresThePageAndTheUsn) {
  UseAccount("nul-pass");
  account->SetNoteUSN(0);
  SeedHostilePage();
  const int64_t usn = cloud.UpdateCount(seedAccount, notetest::kNotes);
  EXPECT_EQ(Pass(), SyncService::NoteSyncHelper::kCodeExchanged);
  EXPECT_EQ(account->GetNoteUSN(), usn);
  ExpectStoredWithoutNul();
  // The next pass has nothing left to ask for.
  cloud.ClearRequests();
  EXPECT_EQ(Pass(), SyncService::NoteSyncHelper::kCodeNothingExchanged);
  EXPECT_TRUE(cloud.RequestsTo(paths::kSyncChunk).empty());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
