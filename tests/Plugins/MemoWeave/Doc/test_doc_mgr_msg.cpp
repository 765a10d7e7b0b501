// The document engine's vocabulary: the two relations of a message, the names of ids and failure
// codes, and the records of a pass.
#include <gtest/gtest.h>

#include <set>

#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"
#include "Plugins/MemoWeave/Doc/DocMgr_Msg.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

TEST(DocMgrMsg, OrderFoldsAsciiCaseWhileEqualityComparesBytes) {
  struct Case {
    DocMgr_Msg a, b;
    bool aBeforeB, bBeforeA, equal;
  } cases[] = {
      // Differ only in case: one cache entry, two queue messages.
      {{UPLOAD_MODIFY, "GuidA"}, {UPLOAD_MODIFY, "guida"}, false, false, false},
      {{UPLOAD_MODIFY, "guid"}, {UPLOAD_MODIFY, "guid"}, false, false, true},
      // The id decides first, whatever the texts.
      {{UPLOAD_ADD, "zzz"}, {UPLOAD_MODIFY, "aaa"}, true, false, false},
      // A prefix sorts first.
      {{UPLOAD_MODIFY, "abc"}, {UPLOAD_MODIFY, "ABCd"}, true, false, false},
      // Bytes are signed: 0x80 and above before ASCII.
      {{UPLOAD_MODIFY, "\xC3\xA9"}, {UPLOAD_MODIFY, "a"}, true, false, false},
      // "Z" is compared as "z" (0x7A), so "[" (0x5B) comes first, unlike a plain byte order.
      {{UPLOAD_MODIFY, "["}, {UPLOAD_MODIFY, "Z"}, true, false, false},
      {{DOC_POLL_SYNC, ""}, {DOC_POLL_SYNC, ""}, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.content + " / " + c.b.content);
    EXPECT_EQ(c.a < c.b, c.aBeforeB);
    EXPECT_EQ(c.b < c.a, c.bBeforeA);
    EXPECT_EQ(c.a == c.b, c.equal);
  }
  std::set<DocMgr_Msg> cache{{UPLOAD_MODIFY, "GuidA"}, {UPLOAD_MODIFY, "guida"}, {UPLOAD_ADD, "guida"}};
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.begin()->msgID, UPLOAD_ADD);
  EXPECT_EQ(std::next(cache.begin())->content, "GuidA");  // the entry inserted first stays
}

TEST(DocMgrMsg, NamesOfIdsAndFailureCodes) {
  struct Id {
    int id;
    const char* name;
    bool download;
  } ids[] = {
      {-1, "UnKnown Msg", false}, {20, "UPLOAD_NONE", false}, {24, "UPLOAD_PHYSCIS_DELETE", false},
      {25, "UPLOAD_CONFLICT", false}, {26, "UnKnown Msg", false}, {29, "UnKnown Msg", false},
      {30, "DOWNLOAD_NONE", true}, {34, "DOWNLOAD_PHYSCIS_DELETE", true}, {35, "DOWNLOAD_CONFLICT", false},
      {36, "LOCAL_FILE_CONTENT_MODIFY", false}, {100, "ACTIVE_DOWNLOAD", false}, {201, "DOC_FIRST_SYNC", false},
      {303, "DOC_IS_EXIST_SYNC", false}, {306, "REMOVE_STORE_EMPTY_PATH", false}, {310, "DOC_TAB_ACTIVE", false},
      {311, "UnKnown Msg", false}, {999, "UnKnown Msg", false},
  };
  for (const auto& c : ids) {
    EXPECT_STREQ(DocUtil::GetMsgIDDesc(static_cast<NOTE_DOC_MSG>(c.id)), c.name) << c.id;
    EXPECT_EQ(DocUtil::IsDownloadMsg(c.id), c.download) << c.id;
  }
  struct Code {
    int code;
    const char* text;
  } codes[] = {{0, ""},
               {401, ""},
               {2300, "download file occupied"},
               {2301, "download file md5 check failed"},
               {2350, "upload file is not exist"},
               {2360, "doc db error"}};
  for (const auto& c : codes)
    EXPECT_STREQ(DocUtil::GetSyncFailMsgIDDesc(static_cast<DocSyncFailErrCode>(c.code)), c.text) << c.code;
}

TEST(DocMgrMsg, ClearEmptiesEveryPartOfAPass) {
  Doc_Sync_Param param(DOC_POLL_SYNC);
  param.response.result = true;
  param.response.elapsedSeconds = 4;
  param.response.conflictGuids.insert("g");
  param.response.failedDownloads.push_back("g");
  param.response.failedUploads.push_back("h");
  param.response.totalFileSize = 10;
  param.request.cloudList.push_back(nullptr);
  param.request.localList.push_back(nullptr);
  param.response.clear();
  param.request.clear();
  EXPECT_FALSE(param.response.result);
  EXPECT_EQ(param.response.elapsedSeconds, 0);
  EXPECT_TRUE(param.response.conflictGuids.empty());
  EXPECT_TRUE(param.response.failedDownloads.empty());
  EXPECT_TRUE(param.response.failedUploads.empty());
  EXPECT_EQ(param.response.totalFileSize, 0u);
  EXPECT_TRUE(param.request.cloudList.empty());
  EXPECT_TRUE(param.request.localList.empty());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
