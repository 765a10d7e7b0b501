#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/BaseHeader.h"
#include "base/ISqliteDatabase.h"
#include "base/ModuleLoader.h"
#include "base/Store/Select.h"
#include "base/Store/TableSteps.h"
#include "tests/support/TestEnv.h"

namespace {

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
  std::string Cli(const std::string& sql) {
    std::string out;
    EXPECT_EQ(testsupport::RunProgram({"sqlite3", "-batch", path, sql}, &out), 0) << sql;
    return out;
  }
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

}  // namespace
