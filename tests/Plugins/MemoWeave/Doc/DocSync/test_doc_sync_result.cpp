// The summary that closes a sync pass: sizes, speeds and counts in one log line, and the pass's
// usage event.
#include <gtest/gtest.h>

#include <memory>

#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncResult.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "tests/Plugins/MemoWeave/support/DocFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

// The ULL suffix makes the product 64 bits wide; 3 * kGiB is 3221225472, more than a signed 32-bit
// integer holds.
constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;

// The tests compare whole strings, so a change in spacing, rounding or unit names fails here. The
// database starts without documents, which lets each test fix the counts it expects.
class DocSyncResultTest : public notetest::DocFixture {
 protected:
  void Live(const std::string& guid, int deleted) {
    // All rows share the fileID 'f', for which no File row is inserted, so the counts must come
    // out right without one.
    Cli("insert into Document (guid, deleted, createTime, updateTime, name, mime, documentSize, fileID) values ('" +
        guid + "', " + std::to_string(deleted) + ", 0, 0, 'n.pdf', 'pdf', 1, 'f');");
  }
  SyncService::DocSyncResult result;
};

TEST_F(DocSyncResultTest, SizesAndSpeedsReadAsTheLineShowsThem) {
  // The size changes unit at exactly 1024 and 1048576, but the speed only above 1048576: that many
  // bytes in one second is still "1024.00 KB/S", one byte more is "1.00 MB/S". Rounding comes
  // after the choice of unit, so 1048575 bytes reads "1024.00 KB". Zero seconds gives "fast"
  // instead of a division, and 3 GiB in 10 seconds is 3072 MB / 10 = 307.20 MB/S.
  struct Case {
    std::uint64_t bytes;
    int seconds;
    const char* size;
    const char* speed;
  } cases[] = {
      {0, 1, "0 B", "0.00 KB/S"},
      {5000, 0, "4.88 KB", "fast"},
      {3 * kGiB, 10, "3.00 GB", "307.20 MB/S"},
      {1023, 1, "1023 B", "1.00 KB/S"},
      {1024, 1, "1.00 KB", "1.00 KB/S"},
      {1048575, 1, "1024.00 KB", "1024.00 KB/S"},
      {1048576, 1, "1.00 MB", "1024.00 KB/S"},
      {1048577, 1, "1.00 MB", "1.00 MB/S"},
      {12800, 1, "12.50 KB", "12.50 KB/S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(result.FormatFileSize(c.bytes), c.size);
    EXPECT_EQ(result.GetAvgSpeed(c.bytes, c.seconds), c.speed);
  }
}

TEST_F(DocSyncResultTest, CountsByDeletionState) {
  // An empty table gives a lone "0", not three zeros.
  EXPECT_EQ(result.GetDocNumInfo(), "0");
  for (int i = 0; i < 12; ++i) Live("l" + std::to_string(i), 1);
  for (int i = 0; i < 3; ++i) Live("b" + std::to_string(i), 0);
  // The order is ordinary documents (deleted = 1), recycle bin (0), then other states.
  EXPECT_EQ(result.GetDocNumInfo(), "12-3-0");
  // State -1 has one row and state 7 has two. The third number becomes 2, the count for state 7,
  // not the sum of 3.
  Live("odd1", -1);
  Live("odd2", 7);
  Live("odd3", 7);
  // A later state of another kind replaces an earlier one.
  EXPECT_EQ(result.GetDocNumInfo(), "12-3-2");
}

TEST_F(DocSyncResultTest, TheLineAndTheEventOfAPass) {
  // This number appears as [usn=41] in the line; the two rows below give its [1-1-0].
  SyncService::DocAccountHelper::instance().m_localUser->documentUSN = 41;
  Live("a", 1);
  Live("b", 0);
  struct Case {
    SyncService::NOTE_DOC_MSG id;
    bool ok;
    int cloud, failedDown, local, failedUp;
    const char* line;
  } cases[] = {
      {SyncService::DOC_FIRST_SYNC, true, 3, 0, 2, 0,
       "DOC_FIRST_SYNC finish, Result:Succ ,FileSize:1.00 MB ,Elapsed:2 Sec, Speed:512.00 KB/S ,Download[3][0], "
       "Upload[2][0],[usn=41][1-1-0]"},
      {SyncService::DOC_LOGOUT_SYNC, false, 0, 0, 2, 1,
       "DOC_LOGOUT_SYNC finish, Result:Failed ,FileSize:1.00 MB ,Elapsed:2 Sec, Speed:512.00 KB/S ,Download[0][0], "
       "Upload[2][1],[usn=41][1-1-0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SyncService::Doc_Sync_Param param(c.id);
    // Only the lengths of the lists reach the line, so empty documents will do: three cloud
    // entries and no failure read Download[3][0].
    for (int i = 0; i < c.cloud; ++i) param.request.cloudList.push_back(std::make_shared<SyncService::Document>());
    for (int i = 0; i < c.local; ++i) param.request.localList.push_back(std::make_shared<SyncService::Document>());
    for (int i = 0; i < c.failedDown; ++i) param.response.failedDownloads.push_back("d" + std::to_string(i));
    for (int i = 0; i < c.failedUp; ++i) param.response.failedUploads.push_back("u" + std::to_string(i));
    param.response.result = c.ok;
    param.response.elapsedSeconds = 2;
    // 1048576 bytes over 2 seconds is 524288 a second, shown as 512.00 KB/S.
    param.response.totalFileSize = 1048576;
    result.Process(param);
    EXPECT_TRUE(notetest::LogHas(c.line));
  }
  const std::vector<std::string> reports = controller.Reports();
  // The controller is not cleared between the cases, so the reports lie in pass order: success
  // first with result 1, then the failure with 0.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("\"W688|10085\""), std::string::npos);
  EXPECT_NE(reports[0].find("\"result\":1"), std::string::npos);
  EXPECT_NE(reports[1].find("\"result\":0"), std::string::npos);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
