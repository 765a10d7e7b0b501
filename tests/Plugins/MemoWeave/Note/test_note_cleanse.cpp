// Re-keying the local notes for another account on a real NoteSync.db: the rows dropped and
// renewed, the texts that carry old guids, the window's notice; the store's one-transaction re-key
// of a note; and a re-key broken off by a refused statement or a killed process, then run again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/MemoWeave/support/NotePassCloud.h"
#include "tests/Plugins/MemoWeave/support/NoteTablesDb.h"
#include "tests/support/ChildToFile.h"
#include "tests/Plugins/MemoWeave/support/NoteStoreDb.h"
#include "tests/support/TestEnv.h"

using namespace notetest;

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// The child run of the killed re-key finds its database folder here.
const char* const kChildDbVariable = "NOTE_CLEANSE_CHILD_DB";
constexpr int kChildTimeoutMs = 30000;

std::vector<std::string> Column(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.at(0));
  return out;
}

// The text as a JSON string literal (the guids and texts here need only these escapes).
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + JsonString(items[i]);
  return out + "]";
}

class NoteCleanse : public notetest::NoteTablesDb {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(NoteTablesDb::SetUp());
    control = NoteControlInfo::GetInstance();
    control->SetSyncController(&controller);
    helper = std::make_unique<NoteSyncHelper>(nullptr);
    helper->Init(nullptr);
  }
  void TearDown() override {
    helper.reset();
    control->SetSyncController(nullptr);
    NoteTablesDb::TearDown();
  }

  // A synced local row as the previous account left it.
  void Synced(const std::string& table, const std::string& guid) {
    Mark(table, guid, table == "NoteBook" ? "updateSequenceNum = 5, dirty = 0"
                                          : "updateSequenceNum = 5, dirty = 0, localDataStatus = 2");
  }
  std::vector<std::string> Guids(const std::string& table) {
    return Column(Rows("select guid from " + table + " order by id;"));
  }
  // Rows that name a note or notebook no row holds.
  std::string Dangling() {
    return Cli(
        "select 'tag', guid, noteGuid from Tag where noteGuid not in (select guid from Note) union all "
        "select 'resource', guid, noteGuid from Resource where noteGuid not in (select guid from Note) union all "
        "select 'note', guid, noteBookGuid from Note where noteBookGuid not in (select guid from NoteBook);");
  }
  std::vector<std::string> NoticeTexts() {
    std::vector<std::string> out;
    for (const auto& m : controller.Messages()) out.push_back(m.text);
    return out;
  }

  weavehost::RecordingController controller;
  NoteControlInfo* control = nullptr;
  std::unique_ptr<NoteSyncHelper> helper;
};

bool IsNewGuid(const std::string& guid) { return std::regex_match(guid, std::regex("[0-9a-f]{32}")); }

TEST_F(NoteCleanse, LocalWorkIsRenewedUnderNewGuidsAndTheWindowToldExactly) {
  PutNotebook("nb-live");
  PutNotebook("nb-bin", "-1", 0);
  PutNotebook("nb-gone", "-1", -1);
  for (const char* nb : {"nb-live", "nb-bin", "nb-gone"}) Synced("NoteBook", nb);

  // Two resources referred to in the content; guids a regular expression would misread, with a
  // near miss ("rx1") that must stay.
  PutNote("n-two", 5, 1, [](Note4& n) {
    n.noteBookGuid = "nb-live";
    n.contentNote = "<img src=\"r.1.png\"/><img src=\"r(2).png\"/> r.1 rx1";
  });
  PutTag("t-a", "n-two");
  PutTag("t-b", "n-two");
  PutResource("r.1", "n-two", 5, 1, [](Resource4& r) { r.name = "r.1.png"; });
  PutResource("r(2)", "n-two", 5, 1, [](Resource4& r) { r.name = "drawing r(2) of r(2)"; });
  // Physically deleted: the row goes, its tag and resource stay as they are.
  PutNote("n-gone", 5, -1, [](Note4& n) { n.noteBookGuid = "nb-live"; });
  PutTag("t-gone", "n-gone");
  PutResource("r-gone", "n-gone");
  // In the recycle bin: renewed like a live note.
  PutNote("n-bin", 5, 0, [](Note4& n) { n.noteBookGuid = "nb-bin"; });
  // Live in a physically deleted notebook: renewed, keeps that notebook's guid.
  PutNote("n-orphan", 5, 1, [](Note4& n) { n.noteBookGuid = "nb-gone"; });
  PutNote("n'q", 5, 1, [](Note4& n) {
    n.noteBookGuid = "nb-live";
    n.contentNote = "<img src=\"r'q.jpg\"/>";
  });
  PutResource("r'q", "n'q", 5, 1, [](Resource4& r) { r.name = "r'q.jpg"; });
  for (const char* note : {"n-two", "n-gone", "n-bin", "n-orphan", "n'q"}) Synced("Note", note);
  for (const char* tag : {"t-a", "t-b", "t-gone"}) Synced("Tag", tag);
  for (const char* resource : {"r.1", "r(2)", "r-gone", "r'q"}) Synced("Resource", resource);
  const auto notebookIds = Column(Rows("select id from NoteBook where guid in ('nb-live', 'nb-bin') order by id;"));

  EXPECT_TRUE(helper->CleansLocalDirtyData());

  const auto notebooks = Guids("NoteBook");
  const auto notes = Guids("Note");
  const auto tags = Guids("Tag");
  const auto resources = Guids("Resource");
  ASSERT_EQ(notebooks.size(), 2u);
  ASSERT_EQ(notes.size(), 4u);
  ASSERT_EQ(tags.size(), 3u);
  ASSERT_EQ(resources.size(), 4u);
  const std::string NB1 = notebooks[0], NB2 = notebooks[1];
  const std::string N1 = notes[0], N3 = notes[1], N4 = notes[2], N5 = notes[3];
  const std::string TA = tags[0], TB = tags[1];
  const std::string R1 = resources[0], R2 = resources[1], R5 = resources[3];
  std::set<std::string> renewed;
  for (const auto& g : {NB1, NB2, N1, N3, N4, N5, TA, TB, R1, R2, R5}) {
    EXPECT_TRUE(IsNewGuid(g)) << g;
    renewed.insert(g);
  }
  EXPECT_EQ(renewed.size(), 11u);
  EXPECT_EQ(Column(Rows("select id from NoteBook order by id;")), notebookIds);  // matched by row id
  EXPECT_EQ(tags[2], "t-gone");
  EXPECT_EQ(resources[2], "r-gone");

  struct RowCase {
    const char* table;
    std::string guid;
    std::map<std::string, std::string> columns;
  };
  const std::map<std::string, std::string> mark = {{"updateSequenceNum", "-1"}, {"dirty", "1"},
                                                   {"localDataStatus", "0"}};
  auto with = [&mark](std::map<std::string, std::string> extra) {
    extra.insert(mark.begin(), mark.end());
    return extra;
  };
  const std::vector<RowCase> rows = {
      {"NoteBook", NB1, {{"updateSequenceNum", "-1"}, {"dirty", "1"}, {"name", "name of nb-live"}}},
      {"NoteBook", NB2, {{"updateSequenceNum", "-1"}, {"dirty", "1"}, {"deleted", "0"}}},
      {"Note", N1,
       with({{"noteBookGuid", NB1},
             {"contentNote", "<img src=\"" + R1 + ".png\"/><img src=\"" + R2 + ".png\"/> " + R1 + " rx1"}})},
      {"Note", N3, with({{"noteBookGuid", NB2}, {"deleted", "0"}})},
      {"Note", N4, with({{"noteBookGuid", "nb-gone"}})},
      {"Note", N5, with({{"noteBookGuid", NB1}, {"contentNote", "<img src=\"" + R5 + ".jpg\"/>"}})},
      {"Tag", TA, with({{"noteGuid", N1}, {"name", "tag t-a"}})},
      {"Tag", TB, with({{"noteGuid", N1}})},
      {"Tag", "t-gone", {{"noteGuid", "n-gone"}, {"updateSequenceNum", "5"}, {"dirty", "0"}}},
      {"Resource", R1, with({{"noteGuid", N1}, {"name", R1 + ".png"}})},
      {"Resource", R2, with({{"noteGuid", N1}, {"name", "drawing " + R2 + " of " + R2}})},
      {"Resource", "r-gone", {{"noteGuid", "n-gone"}, {"updateSequenceNum", "5"}, {"dirty", "0"}}},
      {"Resource", R5, with({{"noteGuid", N5}, {"name", R5 + ".jpg"}})},
  };
  for (const auto& c : rows) {
    const auto row = RowOf(c.table, c.guid);
    ASSERT_FALSE(row.empty()) << c.table << " " << c.guid;
    for (const auto& column : c.columns)
      EXPECT_EQ(row.at(column.first), column.second) << c.table << " " << c.guid << " " << column.first;
  }

  const std::string exdata =
      "{\"delete\":{\"noteBooks\":" + JsonArray({"nb-live", "nb-bin"}) +
      ",\"notes\":" + JsonArray({"n-two", "n-bin", "n-orphan", "n'q"}) +
      ",\"resources\":" + JsonArray({"r.1", "r(2)", "r'q"}) + ",\"tags\":" + JsonArray({"t-a", "t-b"}) +
      "},\"lastUpdateCount\":0,\"noteBooks\":" + JsonArray({NB1, NB2}) + ",\"notes\":" + JsonArray({N1, N3, N4, N5}) +
      ",\"resources\":" + JsonArray({R1, R2, R5}) + ",\"tags\":" + JsonArray({TA, TB}) + "}";
  const auto sent = NoticeTexts();
  ASSERT_EQ(sent.size(), 1u);
  const std::string taskId = std::to_string(Parse(sent[0])["msg"]["taskId"].asInt());
  EXPECT_EQ(sent[0], "{\"moduleId\":2,\"msg\":{\"cmd\":\"NOTE_DATA_CHANGE\",\"exdata\":" + JsonString(exdata) +
                         ",\"recordIdTable\":[],\"resCode\":0,\"resMsg\":\" \",\"taskId\":" + taskId + "}}");

  for (const std::string& line :
       {std::string("delete notebook:nb-gone"), std::string("delete note:n-gone"),
        "Replace notebook the GUID. old:nb-live new:" + NB1, "Replace note the GUID. old:n-two new:" + N1})
    EXPECT_TRUE(notetest::LogHas(line)) << line;
}

TEST_F(NoteCleanse, NothingToRenewSendsNoNotice) {
  struct Case {
    const char* name;
    std::function<void()> seed;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"empty tables", [] {}, {}},
      {"only physically deleted rows",
       [this] {
         PutNotebook("nb-x", "-1", -1);
         PutNote("n-x", 5, -1, [](Note4& n) { n.noteBookGuid = "nb-x"; });
         PutTag("t-x", "n-x");
       },
       {"delete notebook:nb-x", "delete note:n-x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller.Clear();
    c.seed();
    EXPECT_TRUE(helper->CleansLocalDirtyData());
    EXPECT_TRUE(NoticeTexts().empty());
    EXPECT_EQ(CountRows("NoteBook"), 0);
    EXPECT_EQ(CountRows("Note"), 0);
    for (const auto& line : c.logged) EXPECT_TRUE(notetest::LogHas(line)) << line;
  }
  // The deleted note's tag is left as it was.
  EXPECT_EQ(Guids("Tag"), std::vector<std::string>{"t-x"});
}

// ------------------------------------------------------------------------------------------
// The store's re-key of one note

class NoteRekeyStore : public NoteCleanse {
 protected:
  void SetUp() override {
    NoteCleanse::SetUp();
    PutNote("n", 5, 1, [](Note4& n) { n.contentNote = "a=r1 b=r2 c=r12"; });
    PutTag("t1", "n");
    PutResource("r1", "n", 5, 1, [](Resource4& r) { r.name = "r1.png"; });
    PutResource("r2", "n", 5, 1, [](Resource4& r) { r.name = "r2"; });
    PutResource("r12", "n", 5, 1, [](Resource4& r) { r.name = "r12 and r1"; });
    PutNote("other", 5, 1, [](Note4& n) { n.contentNote = "r1"; });
    PutResource("r-other", "other", 5);
  }
  std::string Dump() {
    return Cli("select guid, updateSequenceNum, dirty, contentNote from Note order by id;") +
           Cli("select guid, noteGuid, updateSequenceNum from Tag order by id;") +
           Cli("select guid, noteGuid, name, updateSequenceNum from Resource order by id;");
  }
};

TEST_F(NoteRekeyStore, RefusesAnIncompletePlanAndChangesNothing) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const Pairs tags = {{"t1", "T1"}};
  const Pairs resources = {{"r1", "R1"}, {"r2", "R2"}, {"r12", "R12"}};
  struct Case {
    const char* name;
    std::string note, newGuid;
    Pairs tags, resources;
  };
  const std::vector<Case> cases = {
      {"no such note", "missing", "N", tags, resources},
      {"empty new note guid", "n", "", tags, resources},
      {"a tag without a new guid", "n", "N", {}, resources},
      {"a resource without a new guid", "n", "N", tags, {{"r1", "R1"}, {"r2", "R2"}}},
      {"an empty new resource guid", "n", "N", tags, {{"r1", "R1"}, {"r2", ""}, {"r12", "R12"}}},
  };
  const std::string before = Dump();
  for (const auto& c : cases) {
    EXPECT_FALSE(NoteDBModule().RekeyNote(c.note, c.newGuid, c.tags, c.resources)) << c.name;
    EXPECT_EQ(Dump(), before) << c.name;
  }
}

TEST_F(NoteRekeyStore, ReplacesOldGuidsAsPlainTextInOnePass) {
  // The new guid of r1 holds the old guid of r2: a second replacement over it would break it.
  ASSERT_TRUE(NoteDBModule().RekeyNote("n", "N", {{"t1", "T1"}},
                                       {{"r1", "new-r2-x"}, {"r2", "R2"}, {"r12", "R12"}}));
  EXPECT_EQ(Cli("select guid, updateSequenceNum, dirty, localDataStatus, contentNote from Note order by id;"),
            "N|-1|1|0|a=new-r2-x b=R2 c=R12\nother|5|0|0|r1\n");
  EXPECT_EQ(Cli("select guid, noteGuid, updateSequenceNum, dirty from Tag;"), "T1|N|-1|1\n");
  // A name changes only where it holds its own resource's guid.
  EXPECT_EQ(Cli("select guid, noteGuid, name, updateSequenceNum, dirty from Resource order by id;"),
            "new-r2-x|N|new-r2-x.png|-1|1\nR2|N|R2|-1|1\nR12|N|R12 and r1|-1|1\nr-other|other|r-other.png|5|0\n");
}

// ------------------------------------------------------------------------------------------
// A re-key broken off, then run again

// Notes n-0 ... n-(count-1), each with a tag and two resources named in its content, spread over
// two notebooks; every row synced by the previous account.
void SeedNotes(NoteStoreDb& db, int count) {
  db.PutNotebook("nb-a");
  db.PutNotebook("nb-b");
  for (int i = 0; i < count; ++i) {
    const std::string n = "n-" + std::to_string(i);
    db.PutNote(n, 5, 1, [&](Note4& note) {
      note.noteBookGuid = i % 2 ? "nb-b" : "nb-a";
      note.contentNote = "<img src=\"" + n + "-r0.png\"/><img src=\"" + n + "-r1.png\"/>";
    });
    db.PutTag(n + "-t", n, 5);
    for (const char* r : {"-r0", "-r1"})
      db.PutResource(n + r, n, 5, 1, [&](Resource4& res) { res.name = n + r + ".png"; });
  }
}

class NoteCleanseRerun : public NoteCleanse {
 protected:
  // Every row renewed once: no old guid left, all marked for upload, nothing dangling, and each
  // note's content naming exactly its own two resources.
  void ExpectFullyRenewed(int count) {
    EXPECT_EQ(Dangling(), "");
    for (const char* table : {"NoteBook", "Note", "Tag", "Resource"}) {
      for (const auto& guid : Guids(table)) EXPECT_TRUE(IsNewGuid(guid)) << table << " " << guid;
      EXPECT_EQ(Cli(std::string("select count(*) from ") + table + " where updateSequenceNum != -1 or dirty != 1;"),
                "0\n")
          << table;
    }
    EXPECT_EQ(CountRows("Note"), count);
    for (const auto& note : Rows("select guid, contentNote from Note;")) {
      const auto names = Column(Rows("select name from Resource where noteGuid = '" + note[0] + "' order by id;"));
      ASSERT_EQ(names.size(), 2u);
      EXPECT_EQ(note[1], "<img src=\"" + names[0] + "\"/><img src=\"" + names[1] + "\"/>");
    }
  }
};

TEST_F(NoteCleanseRerun, RefusedStatementsKeepTheirRowsWholeAndTheRerunFinishes) {
  constexpr int kNotes = 4;
  SeedNotes(*this, kNotes);
  // A refused notebook, and a refused resource in the middle of n-2's transaction.
  Cli("create trigger refuse_nb before update on NoteBook when old.guid = 'nb-b' begin select raise(abort, 'no'); "
      "end; create trigger refuse_res before update on Resource when old.guid = 'n-2-r1' begin select "
      "raise(abort, 'no'); end;");
  // n-2 follows its notebook's new guid; nothing else of it changes.
  const std::string n2 = "select guid, updateSequenceNum, dirty, localDataStatus, contentNote from Note where guid = "
                         "'n-2'; select * from Tag where noteGuid = 'n-2'; select * from Resource where noteGuid = "
                         "'n-2';";
  const std::string n2Before = Cli(n2);
  EXPECT_TRUE(helper->CleansLocalDirtyData());

  EXPECT_EQ(Dangling(), "");
  EXPECT_EQ(Cli(n2), n2Before);
  EXPECT_EQ(Cli("select count(*) from NoteBook where guid = 'nb-b';"), "1\n");
  // n-1 and n-3 are renewed, still in the notebook that kept its guid.
  EXPECT_EQ(Cli("select count(*) from Note where noteBookGuid = 'nb-b' and updateSequenceNum = -1;"), "2\n");
  const auto sent = NoticeTexts();
  ASSERT_EQ(sent.size(), 1u);
  const std::string exdata = Parse(sent[0])["msg"]["exdata"].asString();
  for (const char* left : {"nb-b", "n-2", "n-2-t", "n-2-r0", "n-2-r1"})
    EXPECT_EQ(exdata.find(std::string("\"") + left + "\""), std::string::npos) << left << " in " << exdata;
  EXPECT_NE(exdata.find("\"nb-a\""), std::string::npos);
  EXPECT_TRUE(notetest::LogHas("Cleans Note.notebookGuid fail"));
  EXPECT_TRUE(notetest::LogHas("Cleans note fail:n-2"));

  Cli("drop trigger refuse_nb; drop trigger refuse_res;");
  EXPECT_TRUE(helper->CleansLocalDirtyData());
  ExpectFullyRenewed(kNotes);
}

// The child side of the killed re-key: runs only when started by the test below.
TEST(NoteCleanseChild, DISABLED_RunsTheCleansing) {
  const char* folder = std::getenv(kChildDbVariable);
  ASSERT_NE(folder, nullptr);
  DatabaseHelper db;
  ASSERT_TRUE(db.ConfigDBPath(folder));
  NoteControlInfo::GetInstance()->SetDatabaseHelper(&db);
  {
    NoteSyncHelper helper(nullptr);
    helper.Init(nullptr);
    EXPECT_TRUE(helper.CleansLocalDirtyData());
  }
  NoteControlInfo::GetInstance()->SetDatabaseHelper(nullptr);
}

TEST_F(NoteCleanseRerun, KilledInTheMiddleOfANotesTransactionThenRunAgain) {
  constexpr int kNotes = 8;
  constexpr int kStuckNote = 5;
  SeedNotes(*this, kNotes);
  // n-5's own update, the last statement of its transaction, never ends: the child is killed with
  // n-5's tags and resources already rewritten inside the open transaction.
  Cli("create table spin(x integer); insert into spin with recursive c(x) as (select 1 union all select x + 1 from c "
      "where x < 1000) select x from c; create trigger stuck after update on Note when old.guid = 'n-" +
      std::to_string(kStuckNote) +
      "' and new.guid != old.guid begin select max(a.x + b.x + c.x + d.x) from spin a, spin b, spin c, spin d; end;");

  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  ::setenv(kChildDbVariable, folder.c_str(), 1);
  testsupport::ChildToFile child;
  const std::string out = testsupport::MakeTempDir("child") + "/out";
  const bool started = child.Start(
      {exe, "--gtest_also_run_disabled_tests", "--gtest_filter=NoteCleanseChild.DISABLED_RunsTheCleansing"}, out);
  ::unsetenv(kChildDbVariable);
  ASSERT_TRUE(started);
  const std::string renewedNotes = "select count(*) from Note where updateSequenceNum = -1;";
  const std::string before = std::to_string(kStuckNote) + "\n";
  // Read beside the child's writes: a read that meets its commit waits a little or counts as no answer.
  auto renewedSoFar = [&] {
    std::string count;
    return testsupport::RunProgram({"sqlite3", "-batch", "-cmd", ".timeout 2000", dbPath, renewedNotes}, &count) == 0
               ? count
               : std::string();
  };
  const bool stuck = WaitUntil([&] { return renewedSoFar() == before; }, kChildTimeoutMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(child.pid, SIGKILL);
  const int status = child.Wait(kChildTimeoutMs);
  ASSERT_TRUE(stuck) << testsupport::ReadFile(out);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << testsupport::ReadFile(out);

  // The notes before n-5 are renewed; n-5 and those after keep every old guid; nothing dangles.
  Cli("drop trigger stuck; drop table spin;");
  EXPECT_EQ(Cli(renewedNotes), before);
  EXPECT_EQ(Dangling(), "");
  for (int i = kStuckNote; i < kNotes; ++i) {
    const std::string n = "n-" + std::to_string(i);
    EXPECT_EQ(Cli("select guid, noteGuid, updateSequenceNum from Tag where noteGuid = '" + n + "';"),
              n + "-t|" + n + "|5\n");
    EXPECT_EQ(Cli("select guid from Resource where noteGuid = '" + n + "' order by id;"),
              n + "-r0\n" + n + "-r1\n");
  }
  // Both notebooks were renewed before the notes, with every note following them.
  for (const auto& guid : Guids("NoteBook")) EXPECT_TRUE(IsNewGuid(guid)) << guid;

  EXPECT_TRUE(helper->CleansLocalDirtyData());
  ExpectFullyRenewed(kNotes);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
