// "Report.db" at start: the schema, the version row and the SyncInfo migration, over real files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Plugins/UsageTally/Common/DBHelper.h"
#include "Plugins/UsageTally/DBUpgrade/DBUpgrade.h"
#include "tests/Plugins/UsageTally/support/ReportFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using usagetest::Sql;

// Starts the store over a "Report.db" that is absent, left at version 1, or at version 1 with an
// obstacle to its migration, then checks the tables with SQL and the messages in the log. Each
// Open() stands for one program start, and a LogSince made just before it limits the log checks to
// that start.
const char* const kVersionLine = "SyncInfo:2-DayReport:1-OperLog:1";
const char* const kUpgradeLine = "Upgrade syncinfo";

// A file as the first release left it: the tables, SyncInfo at version 1 and two counters.
void WriteVersionOneFile(const std::string& db, const std::string& extra) {
  // SQLite creates a missing database file but not a missing folder.
  std::filesystem::create_directories(std::filesystem::path(db).parent_path());
  // The two SyncInfo rows differ in extData4, null and 'user', so a copy that drops or shifts the
  // last column shows up. The extra SQL runs last, when the tables exist.
  Sql(db,
      "CREATE TABLE OperLog(_id INTEGER PRIMARY KEY AUTOINCREMENT, eventID VARCHAR(50), value TEXT, createTime "
      "VARCHAR(20), pType integer default 1, status integer default 0, extData1 integer, extData2 integer, extData3 "
      "TEXT, extData4 TEXT, extData5 TEXT);"
      "CREATE TABLE SyncInfo(reportDate VARCHAR(20), eventID VARCHAR(50), modelID integer, totalNum integer, "
      "successNum integer, extData1 integer, extData2 integer, extData3 TEXT, extData4 TEXT, "
      "UNIQUE(reportDate, eventID, modelID));"
      "CREATE TABLE Config(id INTEGER PRIMARY KEY AUTOINCREMENT, SyncInfoVer integer default 1, DayReportVer integer "
      "default 1, OperLogVer integer default 1, extData1 integer, extData2 integer, extData3 TEXT, extData4 TEXT);"
      "insert into Config(SyncInfoVer) values(1);"
      "insert into SyncInfo values('2026-01-01','W688|10085',21,3,2,null,null,null,null);"
      "insert into SyncInfo values('2026-01-01','W688|10086',22,1,1,null,null,null,'user');" +
          extra);
}

// SetUp replaces the base one without calling it and opens nothing, so a test can place an old
// file before its first Open().
class ReportDatabase : public usagetest::StoreFixture {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sqlite3");
    usagetest::OpenReportLog();
    userDataDir = testsupport::MakeTempDir("report");
    SyncServiceReport::Config::instance().Init(userDataDir);
  }
};

TEST_F(ReportDatabase, FirstAndSecondStart) {
  const usagetest::LogSince log;
  Open();
  // SQLite adds sqlite_sequence by itself for AUTOINCREMENT tables, so it is left out.
  EXPECT_EQ(Query("select name from sqlite_master where type='table' and name != 'sqlite_sequence' order by name;"),
            "BaseInfo\nConfig\nDayReport\nOperLog\nSyncInfo\n");
  // Indexes that SQLite makes for UNIQUE constraints have names starting with "sqlite_" and are
  // left out too.
  EXPECT_EQ(Query("select name from sqlite_master where type='index' and name not like 'sqlite_%' order by name;"),
            "eventID_index\nreportDate_index\nsyncInfo_reportDate_index\n");
  // A new file also passes through the SyncInfo migration: the version row ends at 2 and the
  // success line is logged.
  EXPECT_EQ(Query("select SyncInfoVer, DayReportVer, OperLogVer from Config;"), "2|1|1\n");
  EXPECT_TRUE(log.Has("Upgrade syncinfo success"));
  EXPECT_TRUE(log.Has(kVersionLine));
  EXPECT_TRUE(log.Has("BuryPointWorker load success"));
  const SyncServiceReport::DBUpgrade& versions = SyncServiceReport::DBUpgrade::instance();
  EXPECT_EQ(versions.syncInfoVer, 2);

  const usagetest::LogSince again;
  Open();
  EXPECT_TRUE(again.Has(kVersionLine));
  EXPECT_TRUE(again.Has("BuryPointWorker load success"));
  // The searched text begins both the success and the failure line, so zero hits means the
  // migration was not tried at all.
  EXPECT_EQ(usagetest::Occurrences(again.Text(), kUpgradeLine), 0) << again.Text();
  EXPECT_EQ(Query("select count(*) from Config;"), "1\n");
}

TEST_F(ReportDatabase, VersionOneFileKeepsItsRows) {
  WriteVersionOneFile(Db(), "");
  Open();
  // sqlite3 prints null as nothing; IFNULL shows it as "-", so a null that became empty text would
  // be noticed.
  EXPECT_EQ(Query("select reportDate, eventID, modelID, totalNum, successNum, IFNULL(extData4, '-') from SyncInfo "
                  "order by modelID;"),
            "2026-01-01|W688|10085|21|3|2|-\n2026-01-01|W688|10086|22|1|1|user\n");
  EXPECT_EQ(Query("select count(*) from sqlite_master where type='index' and name='syncInfo_reportDate_index';"),
            "1\n");
  EXPECT_EQ(Query("select SyncInfoVer from Config;"), "2\n");
}

TEST_F(ReportDatabase, FailingMigrationIsTriedThreeTimesAndAgainNextStart) {
  // A view where the migration drops its work table makes every attempt fail.
  WriteVersionOneFile(Db(), "create view SyncInfo_tmp as select 1;");
  const usagetest::LogSince log;
  const auto began = std::chrono::steady_clock::now();
  Open();
  // The bound counts one wait per attempt, so a wait is expected after the last failure as well.
  EXPECT_GE(std::chrono::steady_clock::now() - began,
            SyncServiceReport::DBHelper::kBatchAttempts * SyncServiceReport::DBHelper::kBatchRetryWait);
  EXPECT_TRUE(log.Has("Upgrade syncinfo failed"));
  // SQLite answers DROP TABLE on a view with an error that says "use DROP VIEW", which makes one
  // such text per attempt.
  EXPECT_EQ(usagetest::Occurrences(log.Text(), "use DROP VIEW"), SyncServiceReport::DBHelper::kBatchAttempts)
      << log.Text();
  // The version must stay at 1 after a failure, because that is what makes the next start try
  // again; the old rows must also survive.
  EXPECT_EQ(Query("select SyncInfoVer from Config;"), "1\n");
  EXPECT_EQ(Query("select count(*) from SyncInfo;"), "2\n");

  Sql(Db(), "drop view SyncInfo_tmp;");
  const usagetest::LogSince again;
  Open();
  EXPECT_TRUE(again.Has("Upgrade syncinfo success"));
  EXPECT_EQ(Query("select SyncInfoVer from Config;"), "2\n");
  EXPECT_EQ(Query("select count(*) from SyncInfo;"), "2\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
