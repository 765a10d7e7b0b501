/*
 * Checks the module behind the User table on a real SQLite database: building and upgrading the
 * layout, keeping one row per account, reading and writing single columns, and resetting accounts.
 * The fixture gives each test a new UserDBModule, and InitDB has to run before its other calls
 * because the table is made there; the last test leaves it out to fix what happens then. Most
 * results are read back by a second route, the sqlite3 program through Cli or plain SQL through
 * Rows and helper, so that a mistake in the module's own reading cannot hide one in its writing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Common/Model/UserDBModule.h"
#include "base/SqlText.h"
#include "tests/Plugins/MemoWeave/support/NotesDb.h"

using namespace notetest;

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

class UserTable : public NotesDb {
 protected:
  void SetUp() override {
    NotesDb::SetUp();
    // The module is built only once the base fixture is up, and TearDown destroys it before the
    // base goes down, so it does not outlive what the base set up.
    users = std::make_unique<UserDBModule>();
  }
  void TearDown() override {
    users.reset();
    NotesDb::TearDown();
  }
  std::unique_ptr<UserDBModule> users;
};

// One line per column in table order: name, type, not-null flag, default. A "-" means the column
// has no default, and text defaults keep their SQL quotes, so ' ' here is a default of one space
// and not an empty one.
const char* const kFreshLayout =
    "id|INTEGER|1|-\nuserId|TEXT|1|-\nnoteUSN|INTEGER|1|0\ntodoUSN|INTEGER|1|0\ndocumentUSN|INTEGER|1|0\n"
    "lastSyncTime|TEXT|0|'2010-6-7 00:00:00.000'\nmaxEntries|INTEGER|1|0\nex1|TEXT|0|' '\nex2|TEXT|0|' '\n"
    "ex3|TEXT|0|' '\ndefaultNoteSynced|INTEGER|0|0\ndefaultTodoPopover|INTEGER|0|0\ndirty|INTEGER|0|0\n"
    "clientVersion|INTEGER|0|1000000\n";

TEST_F(UserTable, FreshDatabaseLayout) {
  REQUIRE_PROGRAM("sqlite3");
  ASSERT_TRUE(users->InitDB());
  EXPECT_EQ(Cli("select name, type, \"notnull\", coalesce(dflt_value,'-') from pragma_table_info('User') order by cid;"),
            kFreshLayout);
  // The index is not unique, so SQLite itself accepts two rows with the same userId. Keeping one
  // row per account rests on InsertIfNotExist looking before it inserts.
  EXPECT_EQ(Cli("select name, \"unique\" from pragma_index_list('User');"), "indexUserUserID|0\n");
  EXPECT_EQ(Cli("select name from pragma_index_info('indexUserUserID');"), "userId\n");
  // The stored create statements are compared as text, so a second InitDB that added a column or
  // another index would show up here.
  const std::string before = Cli("select sql from sqlite_master order by name;");
  ASSERT_TRUE(users->InitDB());  // nothing left to do
  EXPECT_EQ(Cli("select sql from sqlite_master order by name;"), before);
}

// An older database: the User table without the four later columns, made by the sqlite3 program.
TEST_F(UserTable, UpgradeKeepsRowsAndAddsColumns) {
  REQUIRE_PROGRAM("sqlite3");
  Cli("create table if not exists User(id integer primary key autoincrement not null, userId text not null, noteUSN "
      "integer not null default 0, todoUSN integer not null default 0, documentUSN integer not null default 0, "
      "lastSyncTime text default '2010-6-7 00:00:00.000', maxEntries integer not null default 0, ex1 text default "
      "' ', ex2 text default ' ', ex3 text default ' ');"
      "create index if not exists indexUserUserID on User(userId);"
      "insert into User (userId, noteUSN, todoUSN, documentUSN, maxEntries, ex2) values ('old''one', 41, 42, 43, 50, "
      "'777');");
  ASSERT_TRUE(users->InitDB());
  // The layout is compared in column order, so the four added columns must follow the ten old ones
  // in the same order a fresh table gives them.
  EXPECT_EQ(Cli("select name, type, \"notnull\", coalesce(dflt_value,'-') from pragma_table_info('User') order by cid;"),
            kFreshLayout);
  EXPECT_EQ(users->ReadClientVersion("old'one"), 1000000);
  // This number lives in the text column ex2: the '777' inserted above has to survive the upgrade
  // and come back as the integer 777.
  EXPECT_EQ(users->ReadNoteFirstSyncUSN("old'one"), 777);
  User u;
  u.userId = "old'one";
  ASSERT_TRUE(users->ReadUserUSNInfo(u));
  EXPECT_EQ(u.noteUSN, 41);
  EXPECT_EQ(u.todoUSN, 42);
  EXPECT_EQ(u.documentUSN, 43);

  // Only clientVersion missing: one addition, rows read the default.
  Cli("drop table User; create table User(id integer primary key autoincrement not null, userId text not null, "
      "noteUSN integer not null default 0, todoUSN integer not null default 0, documentUSN integer not null default "
      "0, lastSyncTime text, maxEntries integer not null default 0, ex1 text, ex2 text, ex3 text, defaultNoteSynced "
      "integer default 0, defaultTodoPopover integer default 0, dirty integer default 0);"
      "insert into User (userId, dirty) values ('a', 1);");
  // The same module object already ran InitDB above, so the missing column is found only if the
  // table is inspected on every call and not remembered as done.
  ASSERT_TRUE(users->InitDB());
  EXPECT_EQ(users->ReadClientVersion("a"), 1000000);
  User2 a;
  a.userId = "a";
  ASSERT_TRUE(users->ReadUserConfigInfo(a));
  // The 1 was stored before the column was added, which shows that the upgrade alters the table in
  // place and does not refill its rows.
  EXPECT_EQ(a.dirty, 1);
}

TEST_F(UserTable, InsertDefaultsAndDuplicates) {
  ASSERT_TRUE(users->InitDB());
  // A quote tests the escaping, the raw bytes are UTF-8 text, and the empty string must work as an
  // id like the others.
  const std::string ids[] = {"visitor", "o'brien", "\xE4\xB8\xAD\xE6\x96\x87", ""};
  for (const auto& id : ids) {
    EXPECT_FALSE(users->ExistsUser(id)) << id;
    ASSERT_TRUE(users->InsertIfNotExist(id)) << id;
    // The second insert also returns true, so true means the row is there, not that it was just
    // added. Eight calls for four ids must leave the four rows counted below.
    ASSERT_TRUE(users->InsertIfNotExist(id)) << id;
    EXPECT_TRUE(users->ExistsUser(id)) << id;
  }
  EXPECT_EQ(Rows("select count(*) from User;")[0][0], "4");
  // A row made by InsertIfNotExist does not simply take the column defaults: lastSyncTime is one
  // space instead of the 2010 date, maxEntries is 50 instead of 0, and ex1 to ex3 are "0" instead
  // of a space.
  EXPECT_EQ(Rows("select lastSyncTime, maxEntries, ex1, ex2, ex3, defaultNoteSynced, defaultTodoPopover, dirty, "
                 "clientVersion, noteUSN from User where userId = 'o''brien';")[0],
            (std::vector<std::string>{" ", "50", "0", "0", "0", "0", "0", "0", "1000000", "0"}));
  // Two rows under one id still count as existing.
  ASSERT_TRUE(helper->Update("insert into User (userId) values ('twice');"));
  ASSERT_TRUE(helper->Update("insert into User (userId) values ('twice');"));
  EXPECT_TRUE(users->ExistsUser("twice"));
}

TEST_F(UserTable, SingleValuesPerAccount) {
  ASSERT_TRUE(users->InitDB());
  ASSERT_TRUE(users->InsertIfNotExist("a"));
  ASSERT_TRUE(users->InsertIfNotExist("b'"));
  // One space is the default of ex2, so rows that were not made by InsertIfNotExist can hold it.
  // It is not a number and has to read as 0.
  ASSERT_TRUE(helper->Update("update User set ex2 = ' ' where userId = 'a';"));
  EXPECT_EQ(users->ReadNoteFirstSyncUSN("a"), 0);
  // An unknown account also gives 0, so a caller cannot tell it from a stored 0.
  EXPECT_EQ(users->ReadNoteFirstSyncUSN("nobody"), 0);
  // 9000000000 does not fit in 32 bits, so a narrower type anywhere between the text column and
  // the result would change it.
  ASSERT_TRUE(users->WriteNoteFirstSyncUSN("a", 9000000000LL));
  ASSERT_TRUE(users->WriteUserRequestProtocolVersion("b'", 100));
  ASSERT_TRUE(users->WriteClientVersion("a", 3006000));
  ASSERT_TRUE(users->WriteMigrateSubmitTime("b'", "2024-01-01 'x'"));
  // The last argument tells whether the value is quoted as text. Unquoted values go into the
  // statement as they are, which is why the refusals below insist on a number.
  ASSERT_TRUE(users->SetValue("a", "noteUSN", "123", false));
  ASSERT_TRUE(users->SetValue("b'", "lastSyncTime", "\xE4\xB8\xAD'", true));
  EXPECT_EQ(users->ReadNoteFirstSyncUSN("a"), 9000000000LL);
  // The writes were spread over two accounts so that reading the other one shows a write without
  // its userId condition.
  EXPECT_EQ(users->ReadNoteFirstSyncUSN("b'"), 0);
  EXPECT_EQ(users->ReadUserRequestProtocolVersion("b'"), 100);
  EXPECT_EQ(users->ReadUserRequestProtocolVersion("a"), 0);
  EXPECT_EQ(users->ReadClientVersion("a"), 3006000);
  EXPECT_EQ(users->ReadClientVersion("b'"), 1000000);
  EXPECT_EQ(Rows("select ex1, lastSyncTime from User where userId = 'b''';")[0],
            (std::vector<std::string>{"2024-01-01 'x'", "\xE4\xB8\xAD'"}));
  User u;
  u.userId = "a";
  ASSERT_TRUE(users->ReadUserUSNInfo(u));
  EXPECT_EQ(u.noteUSN, 123);
  // Only the table's own columns, and only numbers unquoted.
  EXPECT_FALSE(users->SetValue("a", "noteUSN = 1, todoUSN", "5", false));
  EXPECT_FALSE(users->SetValue("a", "noteUSN", "1; drop table User", false));
  EXPECT_FALSE(users->SetValue("a", "noteUSN", "", false));
  EXPECT_EQ(Rows("select noteUSN, todoUSN from User where userId = 'a';")[0], (std::vector<std::string>{"123", "0"}));

  User2 missing;
  missing.userId = "nobody";
  // A value no query could have produced here; it must still be there after a read that finds no
  // row.
  missing.dirty = 7;
  EXPECT_FALSE(users->ReadUserConfigInfo(missing));
  EXPECT_EQ(missing.dirty, 7);
  // Three different numbers, so that two swapped arguments would be noticed.
  ASSERT_TRUE(users->SaveConfig("a", 1, 2, 3));
  User2 a;
  a.userId = "a";
  ASSERT_TRUE(users->ReadUserConfigInfo(a));
  EXPECT_EQ(a.defaultNoteSynced, 1);
  EXPECT_EQ(a.defaultTodoPopover, 2);
  EXPECT_EQ(a.dirty, 3);
}

TEST_F(UserTable, TextColumnsRoundTripQuotesUtf8AndEmpty) {
  ASSERT_TRUE(users->InitDB());
  const std::string values[] = {"it's ''q'", "\xE4\xB8\xAD\xE6\x96\x87 \xC3\xBC", ""};
  for (const auto& v : values) {
    // The id carries the same awkward characters as the value, so the condition of each statement
    // is tested along with the assignment.
    const std::string id = "u" + v;
    ASSERT_TRUE(users->InsertIfNotExist(id));
    ASSERT_TRUE(users->WriteMigrateSubmitTime(id, v));
    ASSERT_TRUE(users->SetValue(id, "lastSyncTime", v, true));
    ASSERT_TRUE(users->SetValue(id, "ex3", v, true));
    User u;
    u.userId = id;
    std::vector<std::vector<std::string>> rows;
    // User builds the query from its userId and then fills itself from the row, so the column
    // order in GetSelectSQL and in FormattingSelect must agree.
    ASSERT_TRUE(helper->Select(u.GetSelectSQL(), rows));
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(u.FormattingSelect(rows[0]));
    // For the empty value this also shows that the write took effect, as a new row would hold one
    // space.
    EXPECT_EQ(u.lastSyncTime, v);
    std::vector<std::vector<std::string>> ex;
    ASSERT_TRUE(helper->Select("select ex1, ex3 from User where userId = " + SystemTool::SqlText::Literal(id) + ";", ex));
    EXPECT_EQ(ex[0], (std::vector<std::string>{v, v}));
  }
}

TEST_F(UserTable, ResetSparesVisitorAndKeptColumns) {
  ASSERT_TRUE(users->InitDB());
  for (const char* id : {"visitor", "a"}) {
    ASSERT_TRUE(users->InsertIfNotExist(id));
    ASSERT_TRUE(helper->Update(std::string("update User set noteUSN = 5, todoUSN = 6, documentUSN = 7, ex1 = 't', "
                                           "ex2 = '8', ex3 = '9', defaultNoteSynced = 1, defaultTodoPopover = 1, "
                                           "dirty = 1, lastSyncTime = 'L', maxEntries = 77, clientVersion = 3 where "
                                           "userId = '") +
                               id + "';"));
  }
  ASSERT_TRUE(users->ResetUser());
  // Nine columns go to zero, the text ones to "0". The last sync time, page size and client
  // version stay as they were.
  EXPECT_EQ(Rows("select noteUSN, todoUSN, documentUSN, ex1, ex2, ex3, defaultNoteSynced, defaultTodoPopover, dirty, "
                 "lastSyncTime, maxEntries, clientVersion from User where userId = 'a';")[0],
            (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "0", "0", "0", "L", "77", "3"}));
  // The visitor row had the same values as the other one and must come through the reset
  // unchanged.
  EXPECT_EQ(Rows("select noteUSN, dirty, ex2 from User where userId = 'visitor';")[0],
            (std::vector<std::string>{"5", "1", "8"}));
}

// InitDB is deliberately not called, so every statement fails in SQLite. Reads must leave the
// caller's record alone or give 0.
TEST_F(UserTable, MissingTableReadsZero) {
  User u;
  u.noteUSN = 4;
  EXPECT_FALSE(users->ReadUserUSNInfo(u));
  EXPECT_EQ(u.noteUSN, 4);
  // A row without a version of its own would give 1000000, so 0 means that nothing was read.
  EXPECT_EQ(users->ReadClientVersion("a"), 0);
  EXPECT_FALSE(users->ExistsUser("a"));
  // A failed lookup must not be taken for a row that already exists, which would make this true.
  EXPECT_FALSE(users->InsertIfNotExist("a"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
