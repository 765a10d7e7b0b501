// Removing one document completely: rows first in one batch, then its folder; a failed batch
// keeps both.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"
#include "tests/Plugins/MemoWeave/support/DocFixture.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;

class DocSyncProxyTest : public notetest::DocFixture {
 protected:
  // A synced document with its File row and its file.
  void Stored(const std::string& guid) {
    const std::string path = documents + guid + "/" + guid + ".pdf";
    fs::create_directories(documents + guid);
    testsupport::WriteFile(path, guid);
    Cli(DocumentRow(guid, "f-" + guid) + FileRow("f-" + guid, path));
  }
  static std::string DocumentRow(const std::string& guid, const std::string& fileId) {
    return "insert into Document (guid, deleted, createTime, updateTime, name, mime, documentSize, fileID) values ('" +
           guid + "', 1, 0, 0, 'n.pdf', 'pdf', 1, '" + fileId + "');";
  }
  static std::string FileRow(const std::string& guid, const std::string& path) {
    return "insert into File (guid, status, path, fileSize, checkSum, fileCreateTime, metaType, mimeType) values ('" +
           guid + "', 3, '" + path + "', 1, 'c', 0, 3, 'pdf');";
  }
  static std::shared_ptr<SyncService::Document> Doc(const std::string& guid) {
    auto d = std::make_shared<SyncService::Document>();
    d->guid = guid;
    return d;
  }
  std::string Count(const std::string& guid) {
    return Cli("select (select count(*) from Document where guid = '" + guid +
               "') || '/' || (select count(*) from File where guid = 'f-" + guid + "');");
  }
};

TEST_F(DocSyncProxyTest, DeleteDbAndFileRemovesRowsThenFolder) {
  SyncService::DocSyncProxy& proxy = SyncService::DocSyncProxy::instance();
  EXPECT_EQ(&proxy, &SyncService::DocSyncProxy::instance());
  Stored("gone");
  Stored("stays");
  ASSERT_TRUE(proxy.DeleteDbAndFile(Doc("gone")));
  EXPECT_EQ(Count("gone"), "0/0\n");
  EXPECT_FALSE(fs::exists(documents + "gone"));
  EXPECT_EQ(Count("stays"), "1/1\n");
  EXPECT_TRUE(fs::exists(documents + "stays/stays.pdf"));

  // Without a File row nothing is removed.
  Cli(DocumentRow("bare", "none"));
  fs::create_directories(documents + "bare");
  EXPECT_TRUE(proxy.DeleteDbAndFile(Doc("bare")));
  EXPECT_EQ(Cli("select count(*) from Document where guid = 'bare';"), "1\n");
  EXPECT_TRUE(fs::exists(documents + "bare"));

  // A stored path outside the document folders removes rows but no file there.
  const std::string outside = storage + "/elsewhere/x.pdf";
  testsupport::WriteFile(storage + "/keep.txt", "k");
  fs::create_directories(storage + "/elsewhere");
  testsupport::WriteFile(outside, "x");
  Cli(DocumentRow("odd", "f-odd") + FileRow("f-odd", outside));
  EXPECT_TRUE(proxy.DeleteDbAndFile(Doc("odd")));
  EXPECT_EQ(Count("odd"), "0/0\n");
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(DocSyncProxyTest, AFailedBatchKeepsRowsAndFile) {
  Stored("held");
  Cli("create trigger refuse before delete on File begin select raise(abort, 'held'); end;");
  EXPECT_FALSE(SyncService::DocSyncProxy::instance().DeleteDbAndFile(Doc("held")));
  EXPECT_EQ(Count("held"), "1/1\n");
  EXPECT_EQ(testsupport::ReadFile(documents + "held/held.pdf"), "held");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
