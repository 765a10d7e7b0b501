// The three storage kinds over a real "Report.db": rows read back with sqlite3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plugins/UsageTally/BuryPoint/DayBuryPoint.h"
#include "Plugins/UsageTally/BuryPoint/SyncNumBuryPoint.h"
#include "Plugins/UsageTally/DBUpgrade/DBUpgrade.h"
#include "base/PocoCommon.h"
#include "tests/Plugins/UsageTally/support/ReportFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using SyncServiceReport::BURY_POINT_POLICY_DAY;
using SyncServiceReport::BURY_POINT_POLICY_NUM;
using SyncServiceReport::BURY_POINT_POLICY_SYNC_NUM;
using usagetest::LocalMs;
using usagetest::Record;

class BuryPoints : public usagetest::StoreFixture {};

// Two identical records must give two rows, as this kind does not drop repeats.
TEST_F(BuryPoints, NumStoresEveryRecordAndSendsAIdsInstead) {
  auto& num = Kind(BURY_POINT_POLICY_NUM);
  const auto record = Record("W688|10030", R"({"k":1})", "1797561953000");
  EXPECT_TRUE(num.Report(record));
  EXPECT_TRUE(num.Report(record));
  const usagetest::LogSince log;
  // "A" ids go to the report server, which is not linked yet: the send fails, no row is written.
  EXPECT_TRUE(num.Report(Record("A100|1", "{}", "1797561953000")));
  EXPECT_TRUE(log.Has("Poco exception :"));
  // The test for "A" ids is case-sensitive, so this lower-case id is stored as a row.
  EXPECT_TRUE(num.Report(Record("a100|1", "{}", "1797561953000")));
  EXPECT_TRUE(num.Report(Record("", "", "")));
  // IFNULL would print null for a NULL, so the blank field shows that extData4 holds an empty
  // text. The record with three empty texts is stored too, with its other columns filled as usual.
  EXPECT_EQ(Query("select eventID, value, createTime, pType, status, extData3, IFNULL(extData4, 'null'), "
                  "length(extData5) from OperLog order by _id;"),
            "W688|10030|{\"k\":1}|1797561953000|1|0|1.0.0.0||19\n"
            "W688|10030|{\"k\":1}|1797561953000|1|0|1.0.0.0||19\n"
            "a100|1|{}|1797561953000|1|0|1.0.0.0||19\n"
            "|||1|0|1.0.0.0||19\n");
}

TEST_F(BuryPoints, HostileTextsAreStoredByteForByte) {
  auto& num = Kind(BURY_POINT_POLICY_NUM);
  // Quotes, comment marks and a text of over a megabyte must arrive as plain data. Pasted
  // unescaped into a statement, the first value would already end its literal early.
  const std::vector<std::string> values = {
      "it's", "'); drop table OperLog; --", "-- comment", "\"quoted\" \\ back", std::string(1 << 20, 'x') + "'",
  };
  for (const auto& value : values) EXPECT_TRUE(num.Report(Record("W1|'--", value, "1797561953000")));
  // _id starts at 1 and follows the order of the inserts, so value i is found in row i + 1.
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Query("select value from OperLog where _id = " + std::to_string(i + 1) + ";"), values[i] + "\n");
  }
  // Two single quotes stand for one inside an SQL literal, so this looks for the id W1|'-- used
  // above.
  EXPECT_EQ(Query("select count(*) from OperLog where eventID = 'W1|''--';"), std::to_string(values.size()) + "\n");
}

TEST_F(BuryPoints, DayStoresOncePerDayAndUser) {
  auto& day = Kind(BURY_POINT_POLICY_DAY);
  struct Step {
    const char* eventId;
    std::string localTime;
    bool stored;
  };
  const std::vector<Step> steps = {
      {"W688|1", "2026-03-01 08:00:00", true},
      {"W688|1", "2026-03-01 09:30:00", false},
      // A record made at 23:59 counts for its own day, whenever it is handled.
      {"W688|1", "2026-03-01 23:59:00", false},
      {"W688|1", "2026-03-02 00:00:01", true},
      {"W688|2", "2026-03-01 12:00:00", true},
      // At most one datagram a day for "A" ids, and never a row.
      {"A688|3", "2026-03-01 12:00:00", false},
      {"A688|3", "2026-03-01 13:00:00", false},
  };
  const usagetest::LogSince log;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.eventId) + " " + s.localTime);
    // A repeat that is skipped still returns true; the caller sees no difference.
    EXPECT_TRUE(day.Report(Record(s.eventId, "{}", LocalMs(s.localTime), true)));
  }
  // The first record of a day wins: the row of 08:00 stays, and 09:30 and 23:59 add nothing.
  EXPECT_EQ(Query("select eventID, createTime from OperLog order by _id;"),
            "W688|1|" + LocalMs("2026-03-01 08:00:00") + "\nW688|1|" + LocalMs("2026-03-02 00:00:01") + "\nW688|2|" +
                LocalMs("2026-03-01 12:00:00") + "\n");
  // DayReport keeps one row per day and event, with the first record's time in extData1. A688|3 is
  // listed although its send failed, so a failed send still uses up the day.
  EXPECT_EQ(Query("select reportDate, eventID, extData1, extData4 from DayReport order by reportDate, eventID;"),
            "2026-03-01|A688|3|" + LocalMs("2026-03-01 12:00:00") + "|\n2026-03-01|W688|1|" +
                LocalMs("2026-03-01 08:00:00") + "|\n2026-03-01|W688|2|" + LocalMs("2026-03-01 12:00:00") +
                "|\n2026-03-02|W688|1|" + LocalMs("2026-03-02 00:00:01") + "|\n");
  // Two skips are expected, for 09:30 and 23:59, and both messages name the time of the record
  // that came first.
  EXPECT_TRUE(log.Has("W688|1 is reported ,date :2026-03-01(" + LocalMs("2026-03-01 08:00:00") + ") ,skip ", 2))
      << log.Text();
  // Two "A" records but one failure: the second is skipped before it gets to the send.
  EXPECT_TRUE(log.Has("Poco exception :", 1));
}

TEST_F(BuryPoints, DayRejectsANonDecimalTimeAndCountsAnEmptyOneFor1970) {
  auto& day = Kind(BURY_POINT_POLICY_DAY);
  const usagetest::LogSince log;
  // As long as a real millisecond time, but with two letters in it. The report fails and neither
  // table may keep a row.
  EXPECT_FALSE(day.Report(Record("W688|1", "{}", "12ab567890123", true)));
  EXPECT_TRUE(log.Has("Poco exception :"));
  EXPECT_EQ(Query("select count(*) from OperLog; select count(*) from DayReport;"), "0\n0\n");
  EXPECT_TRUE(day.Report(Record("W688|1", "{}", "", true)));
  // The date is computed, not written out, because days are counted in local time: west of UTC the
  // epoch falls on 1969-12-31.
  EXPECT_EQ(Query("select reportDate from DayReport;"), PocoCommon::TimestampToTime("0", "%Y-%m-%d") + "\n");
}

TEST_F(BuryPoints, DayDoesNotClaimADayWhoseRowWasRefused) {
  auto& day = Kind(BURY_POINT_POLICY_DAY);
  // Makes the insert fail for this one value, so the same event can be reported again with another
  // value and succeed.
  Query("create trigger refuse before insert on OperLog when new.value = 'refuse' begin select raise(abort, "
        "'refused'); end;");
  const std::string time = LocalMs("2026-03-01 08:00:00");
  EXPECT_FALSE(day.Report(Record("W688|1", "refuse", time, true)));
  // A row left here would turn the next report into a repeat, and the event would be lost for that
  // day.
  EXPECT_EQ(Query("select count(*) from DayReport;"), "0\n");
  EXPECT_TRUE(day.Report(Record("W688|1", "ok", time, true)));
  EXPECT_EQ(Query("select value from OperLog;"), "ok\n");
  EXPECT_EQ(Query("select count(*) from DayReport;"), "1\n");
}

TEST_F(BuryPoints, SyncCountersPerDayModuleAndUser) {
  auto& sync = Kind(BURY_POINT_POLICY_SYNC_NUM);
  const std::string day1 = LocalMs("2026-03-01 10:00:00");
  const std::string day2 = LocalMs("2026-03-02 10:00:00");
  struct Step {
    const char* value;
    std::string time;
    bool result;
  };
  // On day1 module 21 gets three counts, from results 1, 0 and none, of which one is a success.
  // The moduleID given as text is counted under module 0, not 21. A record without a moduleID, or
  // one that is not JSON, returns false and adds nothing.
  const std::vector<Step> steps = {
      {R"({"moduleID":21,"result":1})", day1, true},
      {R"({"moduleID":21,"result":0})", day1, true},
      {R"({"moduleID":22,"result":1})", day1, true},
      {R"({"moduleID":21})", day1, true},
      {R"({"moduleID":"21","result":1})", day1, true},
      {R"({"moduleID":21,"result":1})", day2, true},
      {R"({"result":1})", day1, false},
      {"not json", day1, false},
      {"", day1, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    EXPECT_EQ(sync.Report(Record("W688|10085", s.value, s.time, true)), s.result);
  }
  EXPECT_EQ(Query("select reportDate, modelID, totalNum, successNum, IFNULL(extData4, 'null') from SyncInfo order by "
                  "reportDate, modelID;"),
            "2026-03-01|0|1|1|\n2026-03-01|21|3|1|\n2026-03-01|22|1|1|\n2026-03-02|21|1|1|\n");
  // This kind keeps counters alone; the records themselves are not stored.
  EXPECT_EQ(Query("select count(*) from OperLog;"), "0\n");
}

TEST_F(BuryPoints, SyncCountsRowsWrittenWithoutAUser) {
  // Rows of a version-1 table carry no user: they are counted, not added to.
  Query("insert into SyncInfo(reportDate, eventID, modelID, totalNum, successNum) values('2026-03-01', "
        "'W688|10086', 22, 4, 3);");
  auto& sync = Kind(BURY_POINT_POLICY_SYNC_NUM);
  EXPECT_TRUE(sync.Report(Record("W688|10086", R"({"moduleID":22,"result":1})", LocalMs("2026-03-01 10:00:00"), true)));
  // The single line shows that the existing row went from 4|3 to 5|4 and that no second row was
  // made beside it.
  EXPECT_EQ(Query("select totalNum, successNum from SyncInfo;"), "5|4\n");
}

TEST_F(BuryPoints, SyncWritesTheUserAtTableVersionOne) {
  // Set before Kind and the reports, so that they all run with this version. The instance is
  // shared by the whole process, so the value outlives this test unless something sets it again.
  SyncServiceReport::DBUpgrade::instance().syncInfoVer = 1;
  auto& sync = Kind(BURY_POINT_POLICY_SYNC_NUM);
  EXPECT_TRUE(sync.Report(Record("W688|10086", R"({"moduleID":22,"result":1})", LocalMs("2026-03-01 10:00:00"), true)));
  EXPECT_TRUE(sync.Report(Record("W688|10086", R"({"moduleID":22,"result":1})", LocalMs("2026-03-01 11:00:00"), true)));
  // The records are an hour apart on the same day and share one row, so both counters reach 2. The
  // blank last field means the user was written as an empty text, where a NULL would print null.
  EXPECT_EQ(Query("select totalNum, successNum, IFNULL(extData4, 'null') from SyncInfo;"), "2|2|\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
