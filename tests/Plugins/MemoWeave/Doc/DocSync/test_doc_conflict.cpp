// The order of a first sync's cloud list: live documents newest first, then the recycle bin
// newest first, then those deleted for good as delivered; nameless live and recycled ones dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocConflict.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "tests/Plugins/MemoWeave/support/NoteLog.h"

namespace {
namespace OLMAR_UNITY_ID {

// A table of cloud lists drives DocConflict::SortCloudList. In rows become Document objects in the
// cloudList of a first-sync param, the sort rearranges that list in place, and the guids read back
// must match the expected order. The note log is opened once before the table, so the two
// nameless-document lines can be checked after the loop.
struct In {
  const char* guid;
  int deleted;
  long long updateTime;
  const char* name;
};

// The deleted value picks the group: 1 is live, 0 is the recycle bin, and other values keep their
// delivered order at the end. In the third case d1 (-1), d2 (-1) and odd (7) stay in that order
// and are counted together as physics:3, and d1 survives without a name.
TEST(DocConflictSort, OrdersAndFiltersAFirstSyncsCloudList) {
  notetest::OpenNoteLog();
  struct Case {
    const char* name;
    std::vector<In> in;
    std::vector<std::string> out;
    const char* countLine;  // nullptr: nothing logged
  } cases[] = {
      {"one nameless document is kept", {{"a", 1, 1, ""}}, {"a"}, nullptr},
      {"newest first, equal times in delivered order",
       {{"t5", 1, 5, "n"}, {"t9", 1, 9, "n"}, {"t7a", 1, 7, "n"}, {"t7b", 1, 7, "n"}}, {"t9", "t7a", "t7b", "t5"},
       "cloud normal:4 ,logic:0 ,physics:0 ,invalid data:0"},
      {"live, then recycle bin, then deleted as delivered",
       {{"r1", 0, 1, "n"}, {"d1", -1, 9, ""}, {"l1", 1, 2, "n"}, {"r2", 0, 3, "n"}, {"d2", -1, 1, "n"},
        {"odd", 7, 5, "n"}},
       {"l1", "r2", "r1", "d1", "d2", "odd"}, "cloud normal:1 ,logic:2 ,physics:3 ,invalid data:0"},
      {"nameless live and recycled documents are dropped",
       {{"l1", 1, 1, ""}, {"r1", 0, 1, ""}, {"l2", 1, 2, "n"}}, {"l2"},
       "cloud normal:1 ,logic:0 ,physics:0 ,invalid data:2"},
      {"64-bit times compare signed", {{"neg", 1, -1, "n"}, {"big", 1, 1LL << 40, "n"}}, {"big", "neg"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncService::Doc_Sync_Param param(SyncService::DOC_FIRST_SYNC);
    for (const In& i : c.in) {
      auto d = std::make_shared<SyncService::Document>();
      d->guid = i.guid;
      d->deleted = i.deleted;
      d->updateTime = i.updateTime;
      d->name = i.name;
      param.request.cloudList.push_back(d);
    }
    // A list of one keeps its document even without a name, while the same kind of document is
    // dropped from the longer list in the fourth case.
    SyncService::DocConflict().SortCloudList(param);
    std::vector<std::string> out;
    for (const auto& d : param.request.cloudList) out.push_back(d->guid);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(param.request.localList.empty());
    // A null countLine skips the log check for that case.
    if (c.countLine) {
      EXPECT_TRUE(notetest::LogHas(c.countLine));
    }
  }
  // Both lines come from the fourth case, where l1 and r1 are the two documents counted as invalid
  // data.
  EXPECT_TRUE(notetest::LogHas("normal guid l1 filename is empty ,no need sync"));
  EXPECT_TRUE(notetest::LogHas("logic guid r1 filename is empty ,no need sync"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
