// The document engine's SQL helper: what it does without a database, with an empty answer and
// with a batch that fails inside, and the insert-or-update decision built on it.
#include <gtest/gtest.h>

#include <chrono>

#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocDBHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"
#include "tests/Plugins/MemoWeave/support/DocFixture.h"

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// Drives the one shared helper instance that DocFixture has set up and compares its results with a
// second view of the same database, the rows that Cli reads. Failures are judged by the usage
// events and log lines they leave behind. Two tests call Init(nullptr) to take the database away,
// so in those tests whatever needs rows has to run before that call. The last test goes on to
// DocUtil::GetOperatorType, which rests on a count made by the helper.
class DocDBHelperTest : public notetest::DocFixture {};

TEST_F(DocDBHelperTest, BeforeInitEveryCallFailsSilently) {
  DocDBHelper& db = DocDBHelper::instance();
  db.Init(nullptr);
  // A leftover row shows that a failing query clears its output; the 7 below does the same for the
  // count, which has to come back as 0.
  std::vector<std::vector<std::string>> rows{{"stale"}};
  int count = 7;
  EXPECT_FALSE(db.ExecSql("update User set documentUSN = 1"));
  EXPECT_FALSE(db.QuerySql("select 1", rows));
  EXPECT_TRUE(rows.empty());
  EXPECT_FALSE(db.BatExecSql({"select 1"}));
  EXPECT_FALSE(db.GetTotalCount("select 1", count));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(controller.Reports().empty());
}

TEST_F(DocDBHelperTest, AnEmptyAnswerIsFalseButNoFailureWhileABadQueryIsReported) {
  DocDBHelper& db = DocDBHelper::instance();
  std::vector<std::vector<std::string>> rows{{"stale"}};
  EXPECT_FALSE(db.QuerySql("select guid from Document where guid = 'none'", rows));
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(controller.Reports().empty());

  EXPECT_FALSE(db.QuerySql("select nothing from NoSuchTable", rows));
  EXPECT_FALSE(db.ExecSql("update NoSuchTable set a = 1"));
  // Two events for three calls: the empty answer adds none, the bad query and the bad update one
  // each.
  const auto events = UsageEvents("W688|10259");
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e["value"]["fail_reason"].asInt(), 2360);
    EXPECT_FALSE(e["value"]["fail_info"].asString().empty());
  }
  int count = 0;
  ASSERT_TRUE(db.GetTotalCount("select count(*) from User", count));
  EXPECT_EQ(std::to_string(count) + "\n", Cli("select count(*) from User;"));
}

TEST_F(DocDBHelperTest, ABatchFailingAtItsSecondStatementIsTriedThriceAndAppliesNothing) {
  Cli("delete from User; insert into User (userId, documentUSN) values ('open-1', 5);");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(DocDBHelper::instance().BatExecSql(
      {"update User set documentUSN = 9 where userId = 'open-1';", "insert into NoSuchTable values (1);",
       "update User set documentUSN = 10 where userId = 'open-1';"}));
  // Three attempts back to back would take far less, so the bound shows the pauses between them.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  const auto events = UsageEvents("W688|10259");
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e["value"]["fail_reason"].asInt(), 2360);
  // 5 is the seeded value: 9 would mean the first statement survived the failure, 10 that the
  // batch ran on past it.
  EXPECT_EQ(Cli("select documentUSN from User where userId = 'open-1';"), "5\n");
  EXPECT_TRUE(notetest::LogHas("[eMsg:"));

  EXPECT_TRUE(DocDBHelper::instance().BatExecSql({"update User set documentUSN = 6 where userId = 'open-1';"}));
  EXPECT_EQ(Cli("select documentUSN from User where userId = 'open-1';"), "6\n");
}

TEST_F(DocDBHelperTest, OperatorTypeIsInsertForANewGuidAndFalseWhenTheCountFails) {
  auto doc = std::make_shared<Document>();
  // The apostrophe would end an SQL string early, so both the count and the replace statement have
  // to escape it.
  doc->guid = "it's-new";
  // Starts at a value that is neither answer, so Insert can only come from the call; at the end
  // the same value shows that a failed count leaves op untouched.
  SQLOperatorType op = SQLOperatorType::UploadWriteBack;
  ASSERT_TRUE(DocUtil::GetOperatorType(doc, op));
  EXPECT_EQ(op, SQLOperatorType::Insert);
  ASSERT_TRUE(DocDBHelper::instance().ExecSql(doc->GetReplaceSQL(SQLOperatorType::Insert)));
  ASSERT_TRUE(DocUtil::GetOperatorType(doc, op));
  EXPECT_EQ(op, SQLOperatorType::Update);
  DocDBHelper::instance().Init(nullptr);
  op = SQLOperatorType::UploadWriteBack;
  EXPECT_FALSE(DocUtil::GetOperatorType(doc, op));
  EXPECT_EQ(op, SQLOperatorType::UploadWriteBack);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
