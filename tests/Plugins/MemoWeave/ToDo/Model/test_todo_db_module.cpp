// Table ToDo: its statements checked against the file through the sqlite3 program.
#include <ctime>
#include <map>
#include <string>

#include "Plugins/MemoWeave/ToDo/Model/ToDoDBModule.h"
#include "tests/Plugins/MemoWeave/support/NotesDb.h"

using namespace notetest;

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

class ToDoTable : public NotesDb {
 protected:
  // The base set-up comes first because InitDB returns false when no database helper is set. The
  // assertion stops a test early if the table could not be made.
  void SetUp() override {
    NotesDb::SetUp();
    table = std::make_unique<ToDoDBModule>();
    ASSERT_TRUE(table->InitDB());
  }
  // Reverse order of SetUp: the module is gone before the base class takes its own state down.
  void TearDown() override {
    table.reset();
    NotesDb::TearDown();
  }
  // One row; usn and the two codes are SQL texts so that null can be given.
  void Row(const std::string& guid, const std::string& usn, int deleted, int dirty, long long createTime = 100,
           const std::string& content = "c", const std::string& symbol = "3", const std::string& notice = "4",
           long long updateTime = 200, int localDataStatus = 0) {
    // Texts are pasted in unescaped, so guid and content must hold no single quote here; the test
    // on quotes writes through the module instead. The id is left to autoincrement, which is why
    // "order by id" gives the order of insertion.
    Cli("insert into ToDo (guid, deleted, updateSequenceNum, createTime, updateTime, contentToDo, bgColor, type, sort, "
        "reminderTime, symbolInfo, noticeType, localDataStatus, dirty) values ('" + guid + "', " +
        std::to_string(deleted) + ", " + usn + ", " + std::to_string(createTime) + ", " + std::to_string(updateTime) +
        ", '" + content + "', 'blue', 1, 2.5, 7, " + symbol + ", " + notice + ", " +
        std::to_string(localDataStatus) + ", " + std::to_string(dirty) + ");");
  }
  // Keyed by guid, so of two rows with one guid only the later would survive; the test on twins
  // reads the list directly for that reason.
  std::map<std::string, std::shared_ptr<ToDo>> SyncData() {
    ToDoList list;
    EXPECT_TRUE(table->GetSyncData(list));
    std::map<std::string, std::shared_ptr<ToDo>> out;
    for (const auto& r : list) out[r->guid] = r;
    return out;
  }
  // The times, texts and codes differ from those Row writes (createTime 555 against 100,
  // updateTime 999 against 200), so the result shows which side each column came from.
  static ToDo Cloud(const std::string& guid) {
    ToDo r;
    r.guid = guid;
    r.deleted = 1;
    r.updateSequenceNum = 9;
    r.createTime = 555;
    r.updateTime = 999;
    r.content = "cloud";
    r.bgColor = "red";
    r.type = 1;
    r.sort = 0.5;
    r.reminderTime = 11;
    r.symbolInfo = 2;
    r.noticeType = 3;
    return r;
  }

  std::unique_ptr<ToDoDBModule> table;
};

TEST_F(ToDoTable, InitDBCreatesTheExactTableAndIndexOnceAndAnEmptyTableReadsEmpty) {
  // Descending type puts "table" before "index". SQLite keeps the text of the create statement, so
  // even spacing counts, as in "0,dirty".
  EXPECT_EQ(Cli("select sql from sqlite_master where name in ('ToDo', 'indexToDoGUID') order by type desc;"),
            "CREATE TABLE ToDo(id integer primary key autoincrement not null, guid text not null, deleted integer not "
            "null default 1, updateSequenceNum integer, createTime integer default 0, updateTime integer default 0, "
            "contentToDo text not null, bgColor text not null, type integer not null, sort real not null, "
            "reminderTime integer, symbolInfo integer, noticeType integer, localDataStatus integer not null default "
            "0,dirty integer not null default 0, ex1 text, ex2 text, ex3 text)\n"
            "CREATE INDEX indexToDoGUID on ToDo (guid)\n");
  Row("kept", "3", 1, 0);
  EXPECT_TRUE(table->InitDB());  // an existing table is left alone
  EXPECT_EQ(Cli("select guid from ToDo;"), "kept\n");
  ASSERT_TRUE(table->ClearTableData());

  ToDoList list;
  // A leftover entry put in on purpose: the list can only end empty if the read clears it before
  // filling it.
  list.push_back(std::make_shared<ToDo>());
  EXPECT_TRUE(table->GetSyncData(list));
  EXPECT_TRUE(list.empty());
  list.push_back(std::make_shared<ToDo>());
  EXPECT_TRUE(table->GetAllData(list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(table->GetAllNumW688_10075(), 0);
  EXPECT_EQ(table->GetAlrNumW688_10075(), 0);
  EXPECT_FALSE(table->CheckDirtyDataExists());
}

TEST_F(ToDoTable, GetSyncDataDerivesEachStatus) {
  struct Case {
    const char* guid;
    const char* usn;
    int deleted;
    long long createTime;
    const char* content;
    const char* symbol;
    const char* notice;
    int status;
    int symbolInfo;
    int noticeType;
  };
  // A number of null or -1 marks a row the cloud has not numbered: status 1 whatever deleted says,
  // or 10 if createTime is 0 or the content is empty. Otherwise deleted decides: 1 gives 2, 0
  // gives 3, -1 gives 4, and another value such as 7 gives 0. Null codes are read as -1.
  const Case cases[] = {
      {"new-null", "null", 1, 100, "c", "3", "4", 1, 3, 4},
      {"new-minus", "-1", 0, 100, "c", "3", "4", 1, 3, 4},
      {"new-zero-time", "null", 1, 0, "c", "3", "4", 10, 3, 4},
      {"new-no-content", "-1", 1, 100, "", "3", "4", 10, 3, 4},
      {"live", "5", 1, 100, "c", "3", "4", 2, 3, 4},
      {"recycled", "5", 0, 100, "c", "3", "4", 3, 3, 4},
      {"gone", "5", -1, 100, "c", "3", "4", 4, 3, 4},
      {"odd-deleted", "5", 7, 100, "c", "3", "4", 0, 3, 4},
      {"no-codes", "5", 1, 100, "c", "null", "null", 2, -1, -1},
  };
  for (const Case& c : cases) Row(c.guid, c.usn, c.deleted, 1, c.createTime, c.content, c.symbol, c.notice);
  // Neither this row nor the next may be returned: this one is not dirty, and the next is dirty
  // but already has 10 in its status column. The size check below would catch either.
  Row("clean", "5", 1, 0);
  Row("set-aside", "-1", 1, 1, 0, "c", "3", "4", 200, 10);

  auto got = SyncData();
  ASSERT_EQ(got.size(), sizeof(cases) / sizeof(cases[0]));
  for (const Case& c : cases) {
    // Has to stop the test, because the [] below would insert a null pointer for a missing guid
    // and then dereference it.
    ASSERT_TRUE(got.count(c.guid)) << c.guid;
    const ToDo& r = *got[c.guid];
    EXPECT_EQ(r.localDataStatus, c.status) << c.guid;
    EXPECT_EQ(r.symbolInfo, c.symbolInfo) << c.guid;
    EXPECT_EQ(r.noticeType, c.noticeType) << c.guid;
    EXPECT_EQ(r.dirty, 1) << c.guid;
    EXPECT_GT(r.id, 0) << c.guid;
  }
  // The abnormal rows still count as dirty until their column says 10.
  EXPECT_TRUE(table->CheckDirtyDataExists());
  // GetAllData reads the codes as they are: a null gives 0, a null USN -1.
  ToDoList all;
  ASSERT_TRUE(table->GetAllData(all));
  for (const auto& r : all) {
    if (r->guid == "no-codes") {
      EXPECT_EQ(r->symbolInfo, 0);
      EXPECT_EQ(r->noticeType, 0);
    }
    if (r->guid == "new-null") {
      EXPECT_EQ(r->updateSequenceNum, -1);
    }
    if (r->guid == "set-aside") {
      EXPECT_EQ(r->localDataStatus, 10);
    }
  }
}

// For the stored g every cloud value is taken except createTime, which stays 100 instead of 555,
// and dirty stays 1 so that a pending local change is still sent. The unknown guid is inserted
// with its own createTime 555 and dirty 0, having nothing to send.
TEST_F(ToDoTable, CloudtoDBUpdatesAStoredGuidKeepingCreateTimeAndDirtyAndInsertsANewOneClean) {
  Row("g", "3", 1, 1, 100);
  ToDo r = Cloud("g");
  ASSERT_TRUE(table->CloudtoDB(r));
  ASSERT_TRUE(table->CloudtoDB(Cloud("fresh")));
  EXPECT_EQ(Cli("select guid, deleted, updateSequenceNum, createTime, updateTime, contentToDo, bgColor, type, sort, "
                "reminderTime, symbolInfo, noticeType, localDataStatus, dirty from ToDo order by id;"),
            "g|1|9|100|999|cloud|red|1|0.5|11|2|3|0|1\n"
            "fresh|1|9|555|999|cloud|red|1|0.5|11|2|3|0|0\n");
  // A batch writes the same rows in one transaction.
  ToDoList batch = {std::make_shared<ToDo>(Cloud("g")), std::make_shared<ToDo>(Cloud("b2"))};
  // Changed so that the second write of g can be told from the first, which left "cloud" there.
  batch.front()->content = "again";
  ASSERT_TRUE(table->CloudtoDB(batch));
  EXPECT_EQ(Cli("select guid, contentToDo, createTime, dirty from ToDo order by id;"),
            "g|again|100|1\nfresh|cloud|555|0\nb2|cloud|555|0\n");
}

TEST_F(ToDoTable, CloudtoDBBatchThatFailsLeavesNoRowWritten) {
  Row("g", "3", 1, 1, 100);
  // A trigger that refuses one guid makes the second statement fail.
  Cli("create trigger refuse before insert on ToDo when new.guid = 'bad' begin select raise(abort, 'no'); end;");
  // The order matters: g is stored already, so it is updated without firing the insert trigger,
  // and only then does bad fail. That g still reads "c" shows that the finished update was rolled
  // back too.
  ToDoList batch = {std::make_shared<ToDo>(Cloud("g")), std::make_shared<ToDo>(Cloud("bad"))};
  EXPECT_FALSE(table->CloudtoDB(batch));
  EXPECT_EQ(Cli("select guid, contentToDo from ToDo;"), "g|c\n");
}

// The confirmed updateTime is compared with the stored one. At 500 against 300 the row was edited
// after the record was sent, so it gets its number 42 but stays dirty and will be sent again; at
// 300 against 300 dirty is cleared.
TEST_F(ToDoTable, LocaltoDBKeepsARowEditedAgainDirty) {
  Row("edited", "-1", 1, 1, 100, "c", "3", "4", 500);
  Row("same", "-1", 1, 1, 100, "c", "3", "4", 300);
  ToDo confirmed;
  confirmed.guid = "edited";
  confirmed.updateSequenceNum = 42;
  confirmed.updateTime = 300;
  ASSERT_TRUE(table->LocaltoDB(confirmed));
  confirmed.guid = "same";
  confirmed.updateSequenceNum = 43;
  ASSERT_TRUE(table->LocaltoDB(confirmed));
  EXPECT_EQ(Cli("select guid, updateSequenceNum, dirty from ToDo order by id;"), "edited|42|1\nsame|43|0\n");
}

// A row stays if its number is null or -1, or if it is dirty, since the cloud may not have its
// content yet. Number 0 counts as synced and is removed. Status 10 overrides both reasons: the
// abnormal row goes despite its -1 and dirty 1.
TEST_F(ToDoTable, ClearFullSyncKeepsUnsyncedAndDirtyRowsButNotAbnormalOnes) {
  Row("null-usn", "null", 1, 0);
  Row("minus-usn", "-1", 1, 0);
  Row("dirty", "5", 1, 1);
  Row("synced", "5", 1, 0);
  Row("zero-usn", "0", 1, 0);
  Row("abnormal", "-1", 1, 1, 0, "c", "3", "4", 200, 10);
  ASSERT_TRUE(table->ClearFullSync());
  EXPECT_EQ(Cli("select guid from ToDo order by id;"), "null-usn\nminus-usn\ndirty\n");
}

TEST_F(ToDoTable, QuotesAreStoredMatchedAndDeletedIntact) {
  const std::string guid = "it's";
  ToDo r = Cloud(guid);
  // Pasted unescaped into a statement, this would close the text literal and drop the table, so
  // reading it back unchanged proves the escaping.
  r.content = "don't '; drop table ToDo; --";
  r.bgColor = "r'ed";
  ASSERT_TRUE(table->CloudtoDB(r));
  EXPECT_TRUE(table->ExistsValue(guid));
  EXPECT_FALSE(table->ExistsValue("it"));
  // The last argument says whether the value is written as quoted text; the false form is held to
  // stricter values, as the end of this test shows.
  ASSERT_TRUE(table->SetValue(guid, "bgColor", "o'k", true));
  auto got = [&] {
    ToDoList all;
    EXPECT_TRUE(table->GetAllData(all));
    return all;
  }();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.front()->content, r.content);
  EXPECT_EQ(got.front()->bgColor, "o'k");
  // The row is found by its id and given a new guid, so the checks after it must use n'ew.
  ASSERT_TRUE(table->CleansTodo(got.front()->id, "n'ew", -1, 1));
  EXPECT_TRUE(table->ExistsValue("n'ew"));
  ASSERT_TRUE(table->DeteleValue("n'ew"));
  EXPECT_EQ(Cli("select count(*) from ToDo;"), "0\n");
  // Column names and unquoted values never come from outside text.
  EXPECT_FALSE(table->SetValue("x", "dirty = 1; --", "1", false));
  EXPECT_FALSE(table->SetValue("x", "dirty", "1; drop table ToDo", false));
}

TEST_F(ToDoTable, SortIsWrittenWithAtMostFifteenDigitsAfterThePoint) {
  // A third is cut to fifteen digits, while 1e-20 must not shrink to 0: it survives because it is
  // written with an exponent. The whole number 3 comes back as 3.0 because the column is real.
  const std::pair<double, const char*> cases[] = {{0.5, "0.5"}, {3, "3.0"}, {1.0 / 3, "0.333333333333333"},
                                                  {1e-20, "1.0e-20"}, {123456.789, "123456.789"}};
  int n = 0;
  for (const auto& c : cases) {
    // A fresh guid each time, s0 to s4, makes each write an insert; one shared guid would leave a
    // single row.
    ToDo r = Cloud("s" + std::to_string(n++));
    r.sort = c.first;
    ASSERT_TRUE(table->CloudtoDB(r));
  }
  EXPECT_EQ(Cli("select sort from ToDo order by id;"), "0.5\n3.0\n0.333333333333333\n1.0e-20\n123456.789\n");
}

// Nothing in the table forbids two rows with one guid, so statements that match by guid reach
// both. The confirmation at 300 gives both the number 8 but judges dirty row by row: the one
// edited at 500 stays dirty, the one at 100 is cleared.
TEST_F(ToDoTable, TwoRowsOfOneGuidAreBothReadAndBothWritten) {
  Row("twin", "5", 1, 1, 100, "c", "3", "4", 500);
  Row("twin", "5", 0, 1, 100, "c", "3", "4", 100);
  ToDoList list;
  ASSERT_TRUE(table->GetSyncData(list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.front()->localDataStatus, 2);
  EXPECT_EQ(list.back()->localDataStatus, 3);
  ToDo confirmed;
  confirmed.guid = "twin";
  confirmed.updateSequenceNum = 8;
  confirmed.updateTime = 300;
  ASSERT_TRUE(table->LocaltoDB(confirmed));
  EXPECT_EQ(Cli("select updateSequenceNum, dirty from ToDo order by id;"), "8|1\n8|0\n");
  ASSERT_TRUE(table->SetValue("twin", "localDataStatus", "10", false));
  EXPECT_EQ(Cli("select localDataStatus from ToDo;"), "10\n10\n");
  ASSERT_TRUE(table->DeteleValue("twin"));
  EXPECT_EQ(Cli("select count(*) from ToDo;"), "0\n");
}

TEST_F(ToDoTable, CountsAndTheCreateTimeFix) {
  Row("a", "1", 1, 0, 0);
  // Run while a is the only row, as it has no where clause; b and c, added after it, keep the type
  // 1 that Row writes.
  Cli("update ToDo set type = 0;");
  Row("b", "2", 1, 0, 100);  // type 1
  Row("c", "3", 0, 0, 0);
  // The fix writes the current whole second in milliseconds plus 1000, so both bounds carry the
  // same extra 1000. Taking one before and one after the call allows for the clock moving on
  // meanwhile.
  const long long before = static_cast<long long>(std::time(nullptr)) * 1000 + 1000;
  ASSERT_TRUE(table->FixDefaultCreateTimeisZero());
  const long long after = static_cast<long long>(std::time(nullptr)) * 1000 + 1000;
  auto rows = Rows("select guid, createTime from ToDo order by id;");
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    const long long t = std::atoll(row[1].c_str());
    // Only a createTime of 0 is replaced, so b keeps its 100.
    if (row[0] == "b") {
      EXPECT_EQ(t, 100);
    } else {
      EXPECT_GE(t, before);
      EXPECT_LE(t, after);
      EXPECT_EQ(t % 1000, 0);
    }
  }
  // Neither count takes in all three rows, which differ as type/deleted: a 0/1, b 1/1, c 1/0.
  EXPECT_EQ(table->GetAllNumW688_10075(), 2);
  EXPECT_EQ(table->GetAlrNumW688_10075(), 1);
}

// Uses no fixture, as that would set up the database this test must do without. The counts give 0
// and the dirty check gives false, just as for an empty table, so a caller cannot tell the two
// apart from these results.
TEST(ToDoTableWithoutDatabase, EveryOperationFailsWithoutCrashing) {
  NoteControlInfo::GetInstance()->SetDatabaseHelper(nullptr);
  ToDoDBModule table;
  ToDoList list;
  EXPECT_FALSE(table.InitDB());
  EXPECT_FALSE(table.GetSyncData(list));
  EXPECT_FALSE(table.GetAllData(list));
  EXPECT_FALSE(table.CloudtoDB(ToDo()));
  EXPECT_FALSE(table.CloudtoDB(ToDoList{std::make_shared<ToDo>()}));
  EXPECT_FALSE(table.LocaltoDB(ToDo()));
  EXPECT_FALSE(table.ClearFullSync());
  EXPECT_FALSE(table.CheckDirtyDataExists());
  EXPECT_FALSE(table.ExistsValue("g"));
  EXPECT_FALSE(table.FixDefaultCreateTimeisZero());
  EXPECT_EQ(table.GetAllNumW688_10075(), 0);
  EXPECT_EQ(table.GetAlrNumW688_10075(), 0);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
