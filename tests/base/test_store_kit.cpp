#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/BaseHeader.h"
#include "base/ISqliteDatabase.h"
#include "base/ModuleLoader.h"
#include "base/Store/Select.h"
#include "base/Store/TableSteps.h"
#include "tests/support/SqliteCli.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::Store::ColumnStep;
using SystemTool::Store::RunTableSteps;
using SystemTool::Store::TableStep;
using SystemTool::Store::TableSteps;

// A database file in a fresh folder, opened through the real SQLite module; the sqlite3 program
// reads the file independently.
class StoreKit : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sqlite3");
    loader = std::make_unique<SystemTool::ModuleLoader<ISqliteDatabase>>(OLMAR_EXCUTABLE_PATH + "libTableKit.dylib");
    db = loader->m_module;
    ASSERT_NE(db, nullptr) << "libTableKit.dylib beside the test binary";
    path = testsupport::MakeTempDir("store") + "/kit.db";
    ASSERT_TRUE(db->Configure(path));
  }
  void TearDown() override {
    if (db) db->CloseDB();
    loader.reset();
  }
  std::string Cli(const std::string& sql) { return testsupport::Cli(path, sql); }
  std::string Schema() { return Cli("select type, name, sql from sqlite_master order by name;"); }

  std::unique_ptr<SystemTool::ModuleLoader<ISqliteDatabase>> loader;
  ISqliteDatabase* db = nullptr;
  std::string path;
};

TableStep Item(std::vector<ColumnStep> columns, bool createHasColumns = false) {
  return {"Item",
          {"create table if not exists Item(id integer primary key, guid text not null);",
           "create index if not exists indexItemGUID on Item (guid);"},
          std::move(columns),
          createHasColumns};
}

TEST_F(StoreKit, MakesTheTableWithItsIndexAndLaterColumnsOnce) {
  TableSteps steps{{Item({{"sort", "real", "0"}, {"note", "text", "' '"}})}};
  steps.always = {"update Item set note = 'x' where note = ' ';"};
  auto first = RunTableSteps(db, steps);
  ASSERT_TRUE(first.ok) << first.Text();
  EXPECT_EQ(first.statementsRun, 5u);  // table, index, two columns, fix-up
  Cli("insert into Item(guid) values('a');");
  EXPECT_EQ(Cli("select guid, sort, note from Item;"), "a|0.0| \n");
  // A second start finds everything: only the fix-up runs.
  auto again = RunTableSteps(db, steps);
  ASSERT_TRUE(again.ok) << again.Text();
  EXPECT_EQ(again.statementsRun, 1u);
  EXPECT_EQ(Cli("select guid, note from Item;"), "a|x\n");
  EXPECT_NE(Schema().find("indexItemGUID"), std::string::npos);
}

TEST_F(StoreKit, UpgradesAnOlderTableAndAddsMissingNamedIndexes) {
  Cli("create table Item(id integer primary key, guid text not null); insert into Item(guid) values('old');");
  TableSteps steps{{Item({{"sort", "integer", "7"}}, true)}};
  steps.indexes = {{"idx_Item_sort", "create index if not exists idx_Item_sort on Item(sort);"}};
  auto result = RunTableSteps(db, steps);
  ASSERT_TRUE(result.ok) << result.Text();
  EXPECT_EQ(result.statementsRun, 2u);  // the alter and the named index; the existing table is kept
  EXPECT_EQ(Cli("select guid, sort from Item;"), "old|7\n");
  EXPECT_NE(Schema().find("idx_Item_sort"), std::string::npos);
  EXPECT_EQ(Schema().find("indexItemGUID"), std::string::npos);
  // A table made now with every column needs no column step.
  TableSteps fresh{{{"Other", {"create table Other(id integer primary key, sort integer);"}, {{"sort", "integer", "0"}},
                     true}}};
  auto made = RunTableSteps(db, fresh);
  ASSERT_TRUE(made.ok) << made.Text();
  EXPECT_EQ(made.statementsRun, 1u);
}

// The whole set-up is one transaction: a failing last step takes the new table, its index and
// the earlier columns back with it.
TEST_F(StoreKit, AFailedStepLeavesTheFileAsItWas) {
  Cli("create table Keep(v text); insert into Keep values('kept');");
  const std::string before = Schema();
  const struct {
    const char* name;
    TableSteps steps;
  } cases[] = {
      {"failing upgrade", {{Item({{"sort", "real", "0"}, {"bad", "no such type", "((("}})}}},
      {"failing fix-up", {{Item({{"sort", "real", "0"}})}, {}, {"update NoSuchTable set x = 1;"}}},
      {"failing index", {{Item({})}, {{"idx_bad", "create index idx_bad on NoSuchTable(x);"}}}},
  };
  for (const auto& c : cases) {
    auto result = RunTableSteps(db, c.steps);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.step, "transaction") << c.name;
    EXPECT_EQ(result.name, "Item") << c.name;
    EXPECT_FALSE(result.error.empty()) << c.name;
    EXPECT_NE(result.Text().find(result.error), std::string::npos) << c.name;
    EXPECT_EQ(Schema(), before) << c.name;
    EXPECT_EQ(Cli("select v from Keep;"), "kept\n") << c.name;
  }
}

// Without a database there is one failure record, never a crash.
TEST_F(StoreKit, NoDatabaseIsOneFailureRecord) {
  TableSteps steps{{Item({{"sort", "real", "0"}})}};
  steps.columnCheckRequired = true;
  auto none = RunTableSteps(nullptr, steps);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.step, "open");
  EXPECT_EQ(none.name, "Item");
  EXPECT_EQ(none.Text(), "table set-up failed at open of Item: no database");
}

TEST_F(StoreKit, SelectOneTellsFailureNoRowAndTheReadersAnswer) {
  using SystemTool::Store::Row;
  using SystemTool::Store::SelectOne;
  using SystemTool::Store::SelectOneResult;
  Cli("create table T(k text, n integer); insert into T values('a', 1); insert into T values('it''s', 2);");
  std::string seen;
  auto take = [&](const Row& row) {
    seen = row.at(0) + "/" + row.at(1);
    return row.at(1) != "2";
  };
  EXPECT_EQ(SelectOne(db, "select k, n from T where n = 1;", take), SelectOneResult::kRead);
  EXPECT_EQ(seen, "a/1");
  EXPECT_EQ(SelectOne(db, "select k, n from T where n = 2;", take), SelectOneResult::kUnread);
  EXPECT_EQ(seen, "it's/2");
  EXPECT_EQ(SelectOne(db, "select k, n from T where n = 3;", take), SelectOneResult::kNoRow);
  EXPECT_EQ(SelectOne(db, "select k, n from NoSuchTable;", take), SelectOneResult::kQueryFailed);
  EXPECT_EQ(SelectOne(nullptr, "select 1;", take), SelectOneResult::kQueryFailed);
}

TEST_F(StoreKit, SelectAllReadsEveryRowTheReaderTakes) {
  using SystemTool::Store::Row;
  using SystemTool::Store::SelectAll;
  Cli("create table T(k text, n integer); insert into T values('a', 1); insert into T values('b', 2);"
      "insert into T values('c', 3);");
  struct Rec {
    std::string k;
    int n = 0;
  };
  auto read = [](const Row& row, Rec& r) {
    r.k = row.at(0);
    r.n = std::stoi(row.at(1));
    return r.n != 2;
  };
  std::vector<Rec> out;
  ASSERT_TRUE(SelectAll<Rec>(db, "select k, n from T order by n;", read, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].k, "a");
  EXPECT_EQ(out[1].k, "c");
  // A failed select leaves what the caller holds.
  EXPECT_FALSE(SelectAll<Rec>(db, "select k, n from NoSuchTable;", read, out));
  EXPECT_FALSE(SelectAll<Rec>(nullptr, "select 1;", read, out));
  EXPECT_EQ(out.size(), 2u);
}

// A store's owner that logs its own failures: the kit reads through its Select.
struct RecordingOwner {
  ISqliteDatabase* db = nullptr;
  std::vector<std::string> failures;
  bool Select(const std::string& sql, std::vector<std::vector<std::string>>& rows) {
    if (db->SearchRecord(sql, rows)) return true;
    failures.push_back(db->GetErrorMsg());
    return false;
  }
};

TEST_F(StoreKit, ReadersRefuseCorruptRowsAndAnEmptyResultIsNoFailure) {
  using SystemTool::Store::Row;
  using SystemTool::Store::SelectAll;
  using SystemTool::Store::SelectOne;
  using SystemTool::Store::SelectOneResult;
  // The middle row holds a text where the reader expects a number: only that row is left out.
  Cli("create table T(k text, n); insert into T values('a', 1); insert into T values('b', 'x2');"
      "insert into T values('c', 3); create table Empty(k text, n integer);");
  struct Rec {
    std::string k;
    int n = 0;
  };
  const auto strict = [](const Row& row, Rec& r) {
    if (row.size() < 2 || row[1].empty() || row[1].find_first_not_of("0123456789") != std::string::npos) return false;
    r.k = row[0];
    r.n = std::stoi(row[1]);
    return true;
  };
  std::vector<Rec> out;
  ASSERT_TRUE(SelectAll<Rec>(db, "select k, n from T order by k;", strict, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].k + out[1].k, "ac");
  EXPECT_EQ(out[1].n, 3);
  Rec one;
  const auto first = [&](const Row& row) { return strict(row, one); };
  EXPECT_EQ(SelectOne(db, "select k, n from T where k = 'b';", first), SelectOneResult::kUnread);
  // A select naming fewer columns than the reader needs is refused the same way.
  EXPECT_EQ(SelectOne(db, "select k from T where k = 'a';", first), SelectOneResult::kUnread);

  // No rows: success, nothing added, the reader never called.
  int calls = 0;
  const auto counting = [&](const Row&, Rec&) { return ++calls > 0; };
  std::vector<Rec> none;
  EXPECT_TRUE(SelectAll<Rec>(db, "select k, n from Empty;", counting, none));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(SelectOne(db, "select k, n from Empty;", [&](const Row&) { return ++calls > 0; }), SelectOneResult::kNoRow);
  EXPECT_EQ(calls, 0);
}

TEST_F(StoreKit, ABadSelectIsLoggedAndGivesTheFailureCode) {
  using SystemTool::Store::Row;
  using SystemTool::Store::SelectAll;
  using SystemTool::Store::SelectOne;
  using SystemTool::Store::SelectOneResult;
  const std::string logDir = testsupport::MakeTempDir("storelog");
  db->SetLogInfo(logDir, "TableKit.log", "", true);
  Cli("create table T(k text); insert into T values('a');");
  const auto any = [](const Row&) { return true; };
  const auto anyInto = [](const Row& row, std::string& k) {
    k = row.at(0);
    return true;
  };

  // The module itself as the source: the code says so, the module's own log and error text say why.
  EXPECT_EQ(SelectOne(db, "selec k fro T;", any), SelectOneResult::kQueryFailed);
  EXPECT_NE(db->GetErrorMsg().find("syntax error"), std::string::npos) << db->GetErrorMsg();
  if (std::ifstream(OLMAR_EXCUTABLE_PATH + "libLogKeep.dylib")) {
    const std::string log = testsupport::ReadFile(logDir + "/TableKit.log");
    EXPECT_NE(log.find("syntax error"), std::string::npos) << log;
  }

  // An owner with its own Select: its failure record is the one written; a good select reads through it.
  RecordingOwner owner{db, {}};
  std::vector<std::string> keys;
  EXPECT_FALSE(SelectAll<std::string>(&owner, "select k from NoSuchTable;", anyInto, keys));
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_NE(owner.failures[0].find("no such table"), std::string::npos) << owner.failures[0];
  EXPECT_TRUE(SelectAll<std::string>(&owner, "select k from T;", anyInto, keys));
  EXPECT_EQ(keys, std::vector<std::string>{"a"});
  RecordingOwner* noOwner = nullptr;
  EXPECT_EQ(SelectOne(noOwner, "select k from T;", any), SelectOneResult::kQueryFailed);

  // A callable source, for an owner that reports failures through an error text of its own.
  std::string error;
  const auto fetch = [&](const std::string& sql, std::vector<std::vector<std::string>>& rows) {
    if (db->SearchRecord(sql, rows)) return true;
    error = "[read]" + db->GetErrorMsg();
    return false;
  };
  EXPECT_EQ(SelectOne(fetch, "select nope from T;", any), SelectOneResult::kQueryFailed);
  EXPECT_EQ(error.rfind("[read]no such column", 0), 0u) << error;
  EXPECT_EQ(SelectOne(fetch, "select k from T;", any), SelectOneResult::kRead);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
