// The first full sync against a seeded stand-in cloud: paging, the first-sync mark, faults,
// switching off, progress, and the first pass after it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskThreadPool.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/NoteFirstSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteFirstSyncHelperPage.h"
#include "Plugins/MemoWeave/Note/NoteFirstSyncHelperPrivate.h"
#include "base/SqlText.h"
#include "tests/Plugins/MemoWeave/support/NoteFirstSyncFixture.h"
#include "tests/Plugins/MemoWeave/support/NotePassEngine.h"
#include "tests/Plugins/MemoWeave/support/NoteProbes.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::paths;
using notetest::kOpenId;
using notetest::LogHas;
using notetest::NoteJson;
using notetest::Numbered;

class FirstSync : public notetest::FirstSyncFixture {
 protected:
  std::string UserValue(const std::string& column) {
    const auto rows = Rows("select ifnull(" + column + ", '') from User where userId = " + SystemTool::SqlText::Literal(seedAccount) + ";");
    return rows.empty() ? "<none>" : rows[0][0];
  }
  bool Marked() { return std::atoll(UserValue("ex2").c_str()) > 0; }
  std::vector<int> PagesAsked() {
    std::vector<int> out;
    for (const auto& r : cloud.RequestsTo(paths::kAllNote)) out.push_back(r.json["pageNum"].asInt());
    return out;
  }
  int LiveNotes() { return std::stoi(Rows("select count(*) from Note where deleted = 1;")[0][0]); }
  int RecycledNotes() { return std::stoi(Rows("select count(*) from Note where deleted = 0;")[0][0]); }
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    for (const auto& m : controller.Messages()) out.push_back(Parse(m.text)["msg"]["cmd"].asString());
    return out;
  }
  bool HasCommand(const std::string& cmd) {
    for (const auto& c : Commands())
      if (c == cmd) return true;
    return false;
  }

  bool Mentioned(const std::string& guid) {
    for (const auto& m : controller.Messages())
      if (m.text.find("\\\"" + guid + "\\\"") != std::string::npos || m.text.find("\"" + guid + "\"") != std::string::npos)
        return true;
    return false;
  }
  // Every row of the note and File tables, without the columns a fresh file guid changes; values
  // quoted as SQL writes them, so a number stored as a text differs from the number.
  std::string Dump() {
    std::string out;
    for (const std::string table : {"Note", "Tag", "Resource", "File"}) {
      std::string select;
      for (const auto& column : Rows("pragma table_info(" + table + ");")) {
        const std::string& name = column.at(1);
        if (name == "id" || (table == "File" && name == "guid") || (table == "Resource" && name == "fileID")) continue;
        select += (select.empty() ? "select " : " || '|' || ") + std::string("quote(") + name + ")";
      }
      out += table + ":\n";
      for (const auto& row : Rows(select + " from " + table + " order by " + (table == "File" ? "path" : "guid") + ";"))
        out += row.at(0) + "\n";
    }
    return out;
  }

  std::unique_ptr<SyncService::CloudDiskThreadPool> pool;
};

TEST_F(FirstSync, CloudWithoutNoteData) {
  UseAccount("empty");
  first->Start();
  EXPECT_TRUE(LogHas("done(0)"));
  EXPECT_EQ(Commands(), std::vector<std::string>{"END_SYNC"});
  EXPECT_TRUE(cloud.RequestsTo(paths::kAllNote).empty());
  EXPECT_TRUE(cloud.RequestsTo(paths::kNotebookList).empty());
  EXPECT_FALSE(first->GetWorking());
}

// Live pages of 200 until a short one; recycle pages go on below the last USN of a full page.
TEST_F(FirstSync, PagingAndCompletion) {
  struct Row {
    const char* name;
    int live;
    int recycled;
    std::vector<int> pages;
    std::size_t recyclePages;
  } rows[] = {
      {"450 live notes", 450, 0, {1, 2, 3}, 1},
      {"400 live notes: an empty third page", 400, 3, {1, 2, 3}, 1},
      {"a full recycle page", 5, 205, {1}, 2},
  };
  int accountNo = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FreshAccount("acc" + std::to_string(++accountNo));
    for (int i = 0; i < row.live; ++i) Seed("notes", NoteJson(Numbered("live", i)));
    Seed("tags", R"({"guid":"tag1","noteGuid":"live0000","name":"x","deleted":1})");
    for (int i = 0; i < row.recycled; ++i) Seed("notes", NoteJson(Numbered("bin", i), 0));
    const int64_t usn = cloud.UpdateCount(seedAccount, notetest::kNotes);
    cloud.ClearRequests();
    controller.Clear();
    first->Start();
    EXPECT_FALSE(first->GetIsInterrupted());
    EXPECT_EQ(PagesAsked(), row.pages);
    const auto bins = cloud.RequestsTo(paths::kRecentlyDeleted);
    ASSERT_EQ(bins.size(), row.recyclePages);
    if (row.recyclePages == 2) {
      EXPECT_FALSE(bins[0].json.isMember("beforeUsn"));
      const int64_t lastOfPage = bins[1].json["beforeUsn"].asInt64();
      EXPECT_GT(lastOfPage, 0);
      EXPECT_LT(lastOfPage, usn);
    }
    EXPECT_EQ(LiveNotes(), row.live);
    EXPECT_EQ(RecycledNotes(), row.recycled);
    EXPECT_EQ(RowOf("Note", "live0000")["contentNote"].find("live0000") != std::string::npos, true);
    EXPECT_FALSE(RowOf("Tag", "tag1").empty());
    EXPECT_FALSE(RowOf("NoteBook", "nb").empty());
    EXPECT_FALSE(Marked());
    EXPECT_EQ(UserValue("noteUSN"), std::to_string(usn));
    EXPECT_EQ(account->GetNoteUSN(), usn);
    EXPECT_EQ(UserValue("ex3"), "100");
    // The phases in order, the change messages between them.
    const auto cmds = Commands();
    std::vector<std::string> phases;
    for (const auto& c : cmds)
      if (c != "NOTE_DATA_CHANGE" && c != "SYNC_NOTE_FROM_RECYCLEBIN") phases.push_back(c);
    EXPECT_EQ(phases, (std::vector<std::string>{"START_SYNC_NORMAL", "END_SYNC_NORMAL", "START_SYNC_RECYCLE",
                                                "END_SYNC_RECYCLE"}));
    EXPECT_TRUE(HasCommand("NOTE_DATA_CHANGE"));
    if (row.recycled) {
      EXPECT_TRUE(HasCommand("SYNC_NOTE_FROM_RECYCLEBIN"));
    }
  }
}

TEST_F(FirstSync, ProgressExamples) {
  auto& d = SyncService::NoteFirstSyncHelperProbe::D(*first);
  struct Row {
    int done, total;
    bool recycle;
    int percent;
    const char* text;
  } rows[] = {
      {1, 3, false, 34, "1/3"}, {2, 3, false, 67, "2/3"}, {3, 3, false, 100, "3/3"},
      {0, 5, false, 1, "0/5"},  {205, 200, false, 100, "205/200"}, {0, 0, false, 0, "0/0"},
      {1, 2, true, 51, "1/2"},  // 50, plus one for the remainder
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    d.recyclePhase = row.recycle;
    d.liveNotesWritten = row.recycle ? 9 : row.done;
    d.liveNotesTotal = row.recycle ? 9 : row.total;
    d.recycledNotesWritten = row.recycle ? row.done : 0;
    d.recycledNotesTotal = row.recycle ? row.total : 0;
    EXPECT_EQ(d.GetProgress(), row.percent);
    EXPECT_EQ(d.progressText, row.text);
  }
  // Live counters in the recycle phase without recycled notes: nothing to show.
  d.recyclePhase = true;
  d.liveNotesTotal = 4;
  d.recycledNotesTotal = 0;
  EXPECT_EQ(d.GetProgress(), 0);
  EXPECT_EQ(d.progressText, "0/0");
}

// A failed list request leaves the mark; the next first sync completes with every row.
TEST_F(FirstSync, ListFaultsKeepTheMark) {
  struct Row {
    const char* name;
    const char* path;
    std::function<void(standin::cloud::CloudFault&)> make;
  } rows[] = {
      {"401 at the note list", paths::kAllNote, [](standin::cloud::CloudFault& f) { f.transport.status = 401; }},
      {"500 at the notebook list", paths::kNotebookList,
       [](standin::cloud::CloudFault& f) { f.transport.status = 500; }},
      {"malformed envelope at the recycle list", paths::kRecentlyDeleted,
       [](standin::cloud::CloudFault& f) { f.transport.malformedBody = true; }},
      {"cut body at the note list", paths::kAllNote,
       [](standin::cloud::CloudFault& f) { f.transport.closeAfterBytes = 10; }},
  };
  int accountNo = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    UseAccount("fault" + std::to_string(++accountNo));
    Seed("noteBooks", R"({"guid":"nb","name":"book","deleted":1})");
    for (int i = 0; i < 3; ++i) Seed("notes", NoteJson(Numbered("n", i)));
    Seed("notes", NoteJson("binned", 0));
    standin::cloud::CloudFault fault;
    row.make(fault);
    cloud.SetFault(row.path, fault);
    first->Start();
    EXPECT_TRUE(first->GetIsInterrupted());
    EXPECT_TRUE(Marked());
    EXPECT_NE(UserValue("ex3"), "100");
    EXPECT_TRUE(first->GetFirstSyncFlag());
    EXPECT_FALSE(first->GetFirstSyncFlag());  // asked once

    cloud.ClearFaults();
    first->Start();
    EXPECT_FALSE(first->GetIsInterrupted());
    EXPECT_FALSE(Marked());
    EXPECT_EQ(UserValue("ex3"), "100");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(RowOf("Note", Numbered("n", i)).empty());
    EXPECT_EQ(RowOf("Note", "binned")["deleted"], "0");
    EXPECT_FALSE(RowOf("NoteBook", "nb").empty());
    EXPECT_FALSE(first->GetFirstSyncFlag());
  }
}

// A content fetch that fails: an existing row keeps its content, and the next pass starts
// below that note.
TEST_F(FirstSync, MissingContentKeepsTheRowAndLowersTheUsn) {
  UseAccount("content");
  const int64_t firstUsn = Seed("notes", NoteJson("keep"));
  Seed("notes", NoteJson("other"));
  PutLocalRow("Note", "keep");
  Cli("update Note set contentNote = 'local words' where guid = 'keep';");
  standin::cloud::CloudFault fault;
  fault.transport.status = 500;
  cloud.SetFault(paths::kContent, fault);
  first->Start();
  EXPECT_FALSE(first->GetIsInterrupted());
  EXPECT_EQ(RowOf("Note", "keep")["contentNote"], "local words");
  EXPECT_EQ(UserValue("noteUSN"), std::to_string(firstUsn - 1));
  EXPECT_EQ(account->GetNoteUSN(), firstUsn - 1);
  EXPECT_FALSE(Marked());

  cloud.ClearFaults();
  cloud.ClearRequests();
  Pass();
  const auto after = ChunkAfterUsns();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), firstUsn - 1);
  EXPECT_NE(RowOf("Note", "keep")["contentNote"].find("keep"), std::string::npos);
}

TEST_F(FirstSync, FirstPassAfterCompletionStartsAtTheFirstSyncUsn) {
  UseAccount("then");
  for (int i = 0; i < 3; ++i) Seed("notes", NoteJson(Numbered("n", i)));
  const int64_t usn = cloud.UpdateCount(seedAccount, notetest::kNotes);
  first->Start();
  ASSERT_FALSE(Marked());
  Seed("notes", NoteJson("later"));
  cloud.ClearRequests();
  Pass();
  const auto after = ChunkAfterUsns();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), usn);
  EXPECT_FALSE(RowOf("Note", "later").empty());
}

// Switched off while the live pages are listed: no further page, no writes of listed notes,
// phase messages still sent, the mark stays and no versions are written.
TEST_F(FirstSync, SwitchedOffDuringTheLivePages) {
  UseAccount("off");
  for (int i = 0; i < 450; ++i) Seed("notes", NoteJson(Numbered("n", i)));
  std::atomic<bool> switched{false};
  cloud.SetRequestLog([&](const std::string& line) {
    if (line.find(paths::kAllNote) != std::string::npos && !switched.exchange(true))
      control->SetControl(SyncService::NoteControlInfo::SyncOff);
  });
  first->Start();
  cloud.SetRequestLog(nullptr);
  EXPECT_TRUE(first->GetIsInterrupted());
  EXPECT_EQ(PagesAsked().size(), 1u);
  EXPECT_EQ(LiveNotes(), 0);
  EXPECT_TRUE(HasCommand("END_SYNC_NORMAL"));
  EXPECT_TRUE(HasCommand("START_SYNC_RECYCLE"));
  EXPECT_TRUE(HasCommand("END_SYNC_RECYCLE"));
  EXPECT_TRUE(Marked());
  EXPECT_NE(UserValue("ex3"), "100");
}

// The first page's first notes are slow to fetch, so later pages' tasks end first: the writer
// still commits page by page in list order, and keeps no pairing once the phase has ended.
TEST_F(FirstSync, PagesCommitInListOrderWhenLaterPagesEndFirst) {
  UseAccount("order");
  constexpr int kSeeded = 450;  // pages of 200, 200 and 50, newest first
  for (int i = 0; i < kSeeded; ++i) Seed("notes", NoteJson(Numbered("n", i)));
  Cli("create table CommitOrder(id integer primary key autoincrement, guid text);"
      "create trigger logged after insert on Note begin insert into CommitOrder(guid) values(new.guid); end;");
  standin::cloud::CloudFault slow;
  slow.transport.delayMs = 500;
  cloud.SetFault(paths::kContent, slow, 2);
  first->Start();
  EXPECT_FALSE(first->GetIsInterrupted());
  const auto order = Rows("select guid from CommitOrder order by id;");
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kSeeded));
  auto pageOf = [](const std::string& guid) {
    const int i = std::stoi(guid.substr(1));
    return i >= 250 ? 0 : (i >= 50 ? 1 : 2);
  };
  for (std::size_t k = 1; k < order.size(); ++k)
    ASSERT_LE(pageOf(order[k - 1][0]), pageOf(order[k][0])) << order[k - 1][0] << " then " << order[k][0];
  auto& d = SyncService::NoteFirstSyncHelperProbe::D(*first);
  EXPECT_TRUE(d.abandonedNotes.empty());
  EXPECT_TRUE(d.writeQueue.empty());
  EXPECT_FALSE(d.writer.joinable());
}

// While the first page waits for a slow note, the listing stops once four pages wait for the
// writer: the fifth page is asked for only after the first was committed.
TEST_F(FirstSync, ListingWaitsWhileFourPagesWaitForTheWriter) {
  UseAccount("bounded");
  constexpr int kSeeded = 1100;  // pages 1 to 6
  for (int i = 0; i < kSeeded; ++i) Seed("notes", NoteJson(Numbered("n", i)));
  standin::cloud::CloudFault slow;
  slow.transport.delayMs = 1500;
  cloud.SetFault(paths::kContent, slow, 1);
  auto& d = SyncService::NoteFirstSyncHelperProbe::D(*first);
  std::atomic<int> writtenAtFifth{-1};
  std::atomic<int> pages{0};
  cloud.SetRequestLog([&](const std::string& line) {
    if (line.find(paths::kAllNote) != std::string::npos && ++pages == 5) writtenAtFifth = d.liveNotesWritten.load();
  });
  first->Start();
  cloud.SetRequestLog(nullptr);
  EXPECT_FALSE(first->GetIsInterrupted());
  EXPECT_EQ(LiveNotes(), kSeeded);
  EXPECT_GE(writtenAtFifth.load(), 200);
}

// Without a running pool nothing would write the notes: the wait does not hang, the mark stays.
// A pool that was never started accepts tasks but never runs them.
TEST_F(FirstSync, NoRunningPoolInterrupts) {
  SyncService::CloudDiskThreadPool idle(2);
  const struct {
    const char* name;
    SyncService::CloudDiskThreadPool* pool;
  } cases[] = {{"no pool", nullptr}, {"pool never started", &idle}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    first.reset();
    control->SetCloudDiskThreadPool(c.pool);
    first = std::make_unique<SyncService::NoteFirstSyncHelper>();
    first->Init();
    UseAccount(std::string("nopool-") + (c.pool ? "idle" : "none"));
    Seed("notes", NoteJson("n"));
    first->Start();
    EXPECT_TRUE(first->GetIsInterrupted());
    EXPECT_TRUE(Marked());
    EXPECT_EQ(LiveNotes(), 0);
  }
  first.reset();
  control->SetCloudDiskThreadPool(pool.get());
}

// A statement refused inside a page: none of that page's rows, none of the later pages', no
// notice of them, and the mark stays; once the fault is gone the next first sync stores every
// row once.
TEST_F(FirstSync, RefusedRowKeepsItsWholePageOut) {
  struct Row {
    const char* name;
    const char* table;
    const char* guid;
    int notes;  // stored by the interrupted run
    int notebooks;
  } rows[] = {
      {"a note of the second page", "Note", "n0100", 200, 1},
      {"a tag of the first page", "Tag", "tag0300", 0, 1},
      {"the notebook list", "NoteBook", "nb", 450, 0},
  };
  constexpr int kSeeded = 450;  // pages of 200, 200 and 50, newest first
  int accountNo = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    UseAccount("page" + std::to_string(++accountNo));
    Cli("delete from Note; delete from Tag; delete from Resource; delete from NoteBook; delete from File;");
    Seed("noteBooks", R"({"guid":"nb","name":"book","deleted":1})");
    for (int i = 0; i < kSeeded; ++i) {
      Seed("notes", NoteJson(Numbered("n", i)));
      Seed("tags", R"({"guid":")" + Numbered("tag", i) + R"(","noteGuid":")" + Numbered("n", i) + R"(","name":"x"})");
    }
    Cli(std::string("create trigger refuse before insert on ") + row.table + " when new.guid = '" + row.guid +
        "' begin select raise(abort, 'refused'); end;");
    controller.Clear();
    first->Start();
    EXPECT_TRUE(first->GetIsInterrupted());
    EXPECT_TRUE(Marked());
    EXPECT_NE(UserValue("ex3"), "100");
    EXPECT_EQ(LiveNotes(), row.notes);
    EXPECT_EQ(CountRows("Tag"), row.notes);
    EXPECT_EQ(CountRows("NoteBook"), row.notebooks);
    EXPECT_FALSE(Mentioned(row.guid));
    if (row.notes == 200) {
      EXPECT_FALSE(RowOf("Note", "n0449").empty());
      EXPECT_TRUE(RowOf("Note", "n0249").empty());  // first of the refused page
      EXPECT_TRUE(RowOf("Note", "n0049").empty());  // a later page
    }

    Cli("drop trigger refuse;");
    first->Start();
    EXPECT_FALSE(first->GetIsInterrupted());
    EXPECT_FALSE(Marked());
    EXPECT_EQ(LiveNotes(), kSeeded);
    EXPECT_EQ(Rows("select count(distinct guid) from Note;")[0][0], std::to_string(kSeeded));
    EXPECT_EQ(CountRows("Tag"), kSeeded);
    EXPECT_EQ(CountRows("NoteBook"), 1);
    EXPECT_FALSE(RowOf(row.table, row.guid).empty());
  }
}

// One page stores exactly what the pairings' own element-by-element writes store: inserts and
// updates, a record written twice, column updates, files, a refused file name and texts that
// look like SQL or like the statements' own markers.
TEST_F(FirstSync, PageStoresWhatElementWritesStore) {
  const std::string key = cloud.SeedFile(kOpenId, "pic.png", std::string(2048, 'p'), 3, "image/png");
  auto build = [&] {
    std::vector<std::shared_ptr<SyncService::NoteObject>> out;
    auto add = [&](std::shared_ptr<SyncService::Note> note) {
      auto pairing = std::make_shared<SyncService::NoteObject>();
      pairing->InitCloud(note, noteDB.get(), fileDB.get());
      out.push_back(pairing);
      return pairing;
    };
    auto a = add(CloudNote("a"));
    a->cloudTags = {CloudTag("ta", "a"), CloudTag("shared", "a")};
    auto picture = CloudResource("ra-picture", "a", "image/png", "pic.png");
    picture->resourceKey = key;
    a->cloudResources = {CloudResource("ra-table", "a", "table", "grid"), picture};
    auto b = add(CloudNote("b"));  // its row exists
    b->cloudTags = {CloudTag("shared", "b")};  // written twice: the second write updates
    auto failed = CloudNote("c");
    failed->ex1 = SyncService::NoteControlInfo::SyncFailure;
    add(failed);
    auto binned = CloudNote("d");
    binned->deleted = 0;
    add(binned);
    auto odd = add(CloudNote("e"));
    odd->cloudResources = {CloudResource("re", "e", "image/png", "..")};
    auto marked = CloudNote("f'?");
    marked->title = "it's ? {0} '{1}' \"q\" ;--\n\xe4\xb8\xad";
    marked->contentNote = "<p>?,?</p>";
    marked->updateSequenceNum = -7;
    add(marked)->cloudTags = {CloudTag("t'?", "f'?")};
    return out;
  };
  auto reset = [&] {
    Cli("delete from Note; delete from Tag; delete from Resource; delete from File;");
    PutLocalRow("Note", "b");
    Cli("update Note set title = 'old', contentNote = 'old words' where guid = 'b';");
  };

  reset();
  for (const auto& pairing : build()) pairing->CloudtoLocal();
  const std::string reference = Dump();
  ASSERT_EQ(CountRows("File"), 1);
  ASSERT_EQ(RowOf("Tag", "shared")["noteGuid"], "b");

  reset();
  SyncService::FirstSyncPage page(control->GetDatabaseHelper());
  for (const auto& pairing : build()) {
    SyncService::FirstSyncRows rows;
    SyncService::FirstSyncNoteWriter(noteDB.get(), fileDB.get(), rows).Write(*pairing);
    page.Append(std::move(rows), SyncService::FirstSyncPage::Counted::LiveNote);
  }
  EXPECT_EQ(CountRows("Note"), 1);  // nothing before the commit
  ASSERT_TRUE(page.Commit());
  EXPECT_EQ(Dump(), reference);
  EXPECT_EQ(page.LiveNotes(), 6);
  EXPECT_EQ(page.TakeNotices().size(), 13u);  // 4 tags, 3 resources, 6 notes
}

// The stored resources read for a page answer for exactly the guids asked, quotes included; a
// failed read answers for none, so the tasks read the store themselves.
TEST_F(FirstSync, ResourceSnapshotAnswersForTheGuidsRead) {
  PutLocalRow("Resource", "r-kept", "a");
  PutLocalRow("Resource", "r'q", "a");
  Cli("update Resource set resourceKey = 'key-1', fileID = 'file-1' where guid = 'r-kept';");
  Cli("update Resource set resourceKey = 'key-q', fileID = 'file-q' where guid = 'r''q';");

  SyncService::FirstSyncResourceSnapshot snapshot;
  ASSERT_TRUE(snapshot.Read(control->GetDatabaseHelper(), {"r-kept", "r'q", "r-new"}));
  struct Case {
    const char* guid;
    bool covered;
    bool known;
    const char* key;
    const char* file;
  };
  const Case cases[] = {
      {"r-kept", true, true, "key-1", "file-1"},
      {"r'q", true, true, "key-q", "file-q"},
      {"r-new", true, false, "", ""},
      {"r-unasked", false, false, "", ""},
  };
  for (const Case& c : cases) {
    bool known = false;
    SyncService::FirstSyncResourceSnapshot::Stored stored;
    EXPECT_EQ(snapshot.Find(c.guid, known, stored), c.covered) << c.guid;
    EXPECT_EQ(known, c.known) << c.guid;
    EXPECT_EQ(stored.resourceKey, c.key) << c.guid;
    EXPECT_EQ(stored.fileID, c.file) << c.guid;
  }

  bool known = false;
  SyncService::FirstSyncResourceSnapshot::Stored stored;
  EXPECT_FALSE(snapshot.Read(nullptr, {"r-kept"}));
  EXPECT_FALSE(snapshot.Find("r-kept", known, stored));
  Cli("alter table Resource rename to ResourceAway;");
  EXPECT_FALSE(snapshot.Read(control->GetDatabaseHelper(), {"r-kept"}));
  EXPECT_FALSE(snapshot.Find("r-kept", known, stored));
  Cli("alter table ResourceAway rename to Resource;");
}

// Writing a note's resources from the page's snapshot stores what reading each from the store
// stores: a known resource with its key keeps its file and is not downloaded, one with a new key
// and a new one are.
TEST_F(FirstSync, SnapshotWritesWhatStoreReadsWrite) {
  const std::string key = cloud.SeedFile(kOpenId, "pic.png", std::string(2048, 'p'), 3, "image/png");
  auto build = [&] {
    auto pairing = std::make_shared<SyncService::NoteObject>();
    pairing->InitCloud(CloudNote("a"), noteDB.get(), fileDB.get());
    auto kept = CloudResource("r-kept", "a", "image/png", "pic.png");
    kept->resourceKey = "key-kept";
    auto rekeyed = CloudResource("r-rekeyed", "a", "image/png", "pic.png");
    rekeyed->resourceKey = key;
    auto fresh = CloudResource("r-new", "a", "image/png", "pic.png");
    fresh->resourceKey = key;
    pairing->cloudResources = {kept, rekeyed, fresh};
    return pairing;
  };
  auto reset = [&] {
    Cli("delete from Note; delete from Tag; delete from Resource; delete from File;");
    PutLocalRow("Resource", "r-kept", "a");
    PutLocalRow("Resource", "r-rekeyed", "a");
    Cli("update Resource set resourceKey = 'key-kept', fileID = 'file-kept' where guid = 'r-kept';");
    Cli("update Resource set resourceKey = 'key-old', fileID = 'file-old' where guid = 'r-rekeyed';");
  };
  auto write = [&](bool withSnapshot) {
    reset();
    SyncService::FirstSyncResourceSnapshot snapshot;
    if (withSnapshot) {
      EXPECT_TRUE(snapshot.Read(control->GetDatabaseHelper(), {"r-kept", "r-rekeyed", "r-new"}));
    }
    SyncService::FirstSyncPage page(control->GetDatabaseHelper());
    SyncService::FirstSyncRows rows;
    auto pairing = build();
    SyncService::FirstSyncNoteWriter(noteDB.get(), fileDB.get(), rows, withSnapshot ? &snapshot : nullptr)
        .Write(*pairing);
    page.Append(std::move(rows), SyncService::FirstSyncPage::Counted::LiveNote);
    EXPECT_TRUE(page.Commit());
    EXPECT_EQ(RowOf("Resource", "r-kept")["fileID"], "file-kept");
    return Dump();
  };
  const std::string reference = write(false);
  EXPECT_EQ(CountRows("File"), 2);
  EXPECT_EQ(write(true), reference);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
