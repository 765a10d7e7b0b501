// Reading a stored document row: its columns and the local action its state gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/Document.h"

namespace {
namespace OLMAR_UNITY_ID {

// Builds the 13 columns in the order FormattingSelect expects, with only deleted, USN and status
// left to the caller. The padding around key, address and file id is there to be trimmed.
std::vector<std::string> Row(const std::string& deleted, const std::string& usn, const std::string& status) {
  return {"g1", deleted, usn, "100", "200", "n.pdf", "pdf", "  key\t", "\r\nhttp://d ", "3000000000",
          " f1 ", "1", status};
}

// With deleted = 1, a USN of -1 or an empty one gives 1 even at status 5; with USN 12, status 5
// stays 5 and the other statuses tried become 2. Deleted 0 gives 3 and -1 gives 4.
TEST(DocumentSelect, TheLocalActionFollowsTheRowsState) {
  struct Case {
    const char* name;
    std::vector<std::string> row;
    int action;
  } cases[] = {
      {"never sent", Row("1", "-1", "0"), 1},
      {"no USN at all", Row("1", "", "5"), 1},
      {"sent, file changed", Row("1", "12", "5"), 5},
      {"sent, changed", Row("1", "12", "0"), 2},
      {"sent, a failed action", Row("1", "12", "22"), 2},
      {"recycle bin", Row("0", "-1", "5"), 3},
      {"deleted for good", Row("-1", "12", "5"), 4},
      {"an unknown deleted keeps the stored status", Row("7", "12", "31"), 31},
      {"numbers read as atoi does", Row(" 1x", "12abc", "junk"), 2},
  };
  // In the last case the texts read as 1, 12 and 0, which gives action 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncService::Document d;
    ASSERT_TRUE(d.FormattingSelect(c.row));
    EXPECT_EQ(d.localDataStatus, c.action);
  }

  SyncService::Document d;
  ASSERT_TRUE(d.FormattingSelect(Row("1", "12", "0")));
  EXPECT_EQ(d.guid, "g1");
  EXPECT_EQ(d.updateSequenceNum, 12);
  EXPECT_EQ(d.createTime, 100);
  EXPECT_EQ(d.updateTime, 200);
  EXPECT_EQ(d.name, "n.pdf");
  EXPECT_EQ(d.documentKey, "key");
  EXPECT_EQ(d.domainAddr, "http://d");
  EXPECT_EQ(d.fileID, "f1");
  // The size is above the signed 32-bit limit of 2147483647.
  EXPECT_EQ(d.documentSize, 3000000000LL);
  EXPECT_EQ(d.isReady, 1);

  // A row of another width is refused and changes nothing.
  SyncService::Document other;
  // Dropping the status leaves 12 columns.
  std::vector<std::string> narrow = Row("1", "12", "0");
  narrow.pop_back();
  EXPECT_FALSE(other.FormattingSelect(narrow));
  EXPECT_TRUE(other.guid.empty());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
