/*
 * Runs the SQL that Document records build for themselves against a SQLite database and checks
 * what ends up in the table. A record goes through the fixture's write path into a row, then comes
 * back through raw queries or the module's own listing. Creating the table is left to the
 * individual tests, so a test that stores rows has to call InitDB first.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/DocumentDBModule.h"
#include "tests/Plugins/MemoWeave/support/NotesDb.h"

using namespace notetest;

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// The module is created after the base fixture is up and released before it goes down, so it never
// outlives what the base provides.
class DocumentTable : public NotesDb {
 protected:
  void SetUp() override {
    NotesDb::SetUp();
    documents = std::make_unique<DocumentDBModule>();
  }
  void TearDown() override {
    documents.reset();
    NotesDb::TearDown();
  }
  // Exists picks the operator: insert for an unknown guid, update for a stored one. The record may
  // answer with an empty statement, which Update reports as false.
  bool Write(const std::shared_ptr<Document>& d) {
    SQLOperatorType op;
    if (!helper->Exists(d, op)) return false;
    return helper->Update(d->GetReplaceSQL(op));
  }
  // Quotes, UTF-8 bytes, empty texts and a size above 32 bits sit in one record, so a column that
  // is quoted badly or cut short shows up. localDataStatus keeps its default 0, for which both
  // statements exist.
  static std::shared_ptr<Document> Make(const std::string& guid, int deleted, int dirty) {
    auto d = std::make_shared<Document>();
    d->guid = guid;
    d->deleted = deleted;
    d->dirty = dirty;
    d->updateSequenceNum = 5;
    d->createTime = 1600000000000;
    d->updateTime = 1600000000500;
    d->name = "it's \xE4\xB8\xAD.pdf";
    d->mime = "";
    d->documentKey = "k'";
    d->domainAddr = "";
    d->documentSize = 6000000000LL;
    d->fileID = "f'1";
    d->isReady = 1;
    return d;
  }
  std::unique_ptr<DocumentDBModule> documents;
};

TEST_F(DocumentTable, InitRunsOnlyOnANewDatabase) {
  ASSERT_TRUE(documents->InitDB());
  // The dropped index is a marker: had the second InitDB built the schema again, the count would
  // be 4 instead of 3.
  ASSERT_TRUE(helper->Update("drop index indexDocumentdirty;"));
  ASSERT_TRUE(documents->InitDB());
  EXPECT_EQ(Rows("select count(*) from sqlite_master where type = 'index' and tbl_name = 'Document';")[0][0], "3");
}

TEST_F(DocumentTable, WritesStoreTextsAsWritten) {
  ASSERT_TRUE(documents->InitDB());
  auto d = Make("g'", 1, 1);
  ASSERT_TRUE(Write(d));
  EXPECT_EQ(d->name, "it's \xE4\xB8\xAD.pdf");
  // The record carries dirty = 1, yet the row holds 0, because an insert stores 0 whatever the
  // record says.
  EXPECT_EQ(Rows("select name, mime, documentKey, domainAddr, documentSize, fileID, dirty from Document;")[0],
            (std::vector<std::string>{"it's \xE4\xB8\xAD.pdf", "", "k'", "", "6000000000", "f'1", "0"}));
  // Update: the record's dirty is stored, fileID stays, the name is stored once-quoted again.
  d->fileID = "other";
  d->dirty = 1;
  d->name = "new'name";
  ASSERT_TRUE(Write(d));
  // The count of 1 shows that the second write changed the row in place.
  EXPECT_EQ(Rows("select name, fileID, dirty, count(*) from Document;")[0],
            (std::vector<std::string>{"new'name", "f'1", "1", "1"}));
  // A row state owned by a running sync gives no statement; the write fails and changes nothing.
  d->localDataStatus = 31;
  d->name = "ignored";
  EXPECT_FALSE(Write(d));
  EXPECT_EQ(Rows("select name from Document;")[0][0], "new'name");
}

TEST_F(DocumentTable, EveryTextColumnRoundTripsQuotesUtf8AndEmpty) {
  ASSERT_TRUE(documents->InitDB());
  const std::string values[] = {"it's ''q'", "\xE4\xB8\xAD\xE6\x96\x87 \xC3\xBC", ""};
  for (const auto& v : values) {
    auto d = Make("g" + v, 0, 0);
    d->name = d->mime = d->documentKey = d->domainAddr = d->fileID = v;
    ASSERT_TRUE(Write(d)) << v;
    // The second write takes the update path, so both statements are tried with each text.
    ASSERT_TRUE(Write(d)) << v;
  }
  std::list<std::shared_ptr<Document>> list;
  // Make was given deleted = 0, which is what puts these rows in the recycle bin listing.
  ASSERT_TRUE(documents->GetRecyclebinDocuments(list));
  ASSERT_EQ(list.size(), 3u);
  auto it = list.begin();
  for (const auto& v : values) {
    const auto& d = *it++;
    EXPECT_EQ(d->guid, "g" + v);
    const std::string got[] = {d->name, d->mime, d->documentKey, d->domainAddr, d->fileID};
    for (const auto& g : got) EXPECT_EQ(g, v);
  }
}

TEST_F(DocumentTable, RecycleBinListCountAndPurge) {
  ASSERT_TRUE(documents->InitDB());
  // The leftover entry proves that the call empties the list even when no row matches.
  std::list<std::shared_ptr<Document>> list = {std::make_shared<Document>()};
  ASSERT_TRUE(documents->GetRecyclebinDocuments(list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(documents->GetDocNumW688_10076(), 0);

  ASSERT_TRUE(Write(Make("live", 1, 0)));
  ASSERT_TRUE(Write(Make("bin1", 0, 0)));
  ASSERT_TRUE(Write(Make("bin2", 0, 0)));
  // Dirty has to be set by hand here, since an insert through Write would store 0.
  ASSERT_TRUE(helper->Update("update Document set dirty = 1 where guid = 'bin2';"));
  ASSERT_TRUE(helper->Update(
      "insert into Document (guid, deleted, createTime, updateTime, name, mime, documentSize, fileID) values "
      "('nousn', 0, 1, 2, 'n', 'm', 3, 'f');"));
  // The count takes in bin1, bin2 and nousn, while the listing below leaves out bin2 because it is
  // dirty.
  EXPECT_EQ(documents->GetDocNumW688_10076(), 3);

  ASSERT_TRUE(documents->GetRecyclebinDocuments(list));
  ASSERT_EQ(list.size(), 2u);
  const auto& d = list.front();
  EXPECT_EQ(d->guid, "bin1");
  EXPECT_EQ(d->deleted, 0);
  EXPECT_EQ(d->updateSequenceNum, 5);
  EXPECT_EQ(d->createTime, 1600000000000);
  EXPECT_EQ(d->updateTime, 1600000000500);
  EXPECT_EQ(d->name, "it's \xE4\xB8\xAD.pdf");
  EXPECT_EQ(d->documentKey, "k'");
  EXPECT_EQ(d->documentSize, 6000000000LL);
  EXPECT_EQ(d->fileID, "f'1");
  EXPECT_EQ(d->isReady, 1);
  EXPECT_EQ(d->dirty, 0);
  EXPECT_EQ(d->id, -1);
  EXPECT_EQ(list.back()->guid, "nousn");
  EXPECT_EQ(list.back()->updateSequenceNum, 0);

  // The purge only marks the row: deleted becomes -1 and dirty 1, and the row itself stays.
  ASSERT_TRUE(documents->DocumentSetPhysicallyDelete("bin1"));
  EXPECT_EQ(Rows("select dirty, localDataStatus, deleted from Document where guid = 'bin1';")[0],
            (std::vector<std::string>{"1", "0", "-1"}));
  // The quoted text matches no guid, and updating no rows still succeeds. Without quoting, the
  // condition would hold for all four rows and the next count would be 4.
  EXPECT_TRUE(documents->DocumentSetPhysicallyDelete("x' or '1'='1"));
  EXPECT_EQ(Rows("select count(*) from Document where deleted = -1;")[0][0], "1");
}

// InitDB is left out on purpose. The count answers 0 here just as for an empty bin, so only the
// other two calls reveal the failure.
TEST_F(DocumentTable, MissingTableFailsCleanly) {
  std::list<std::shared_ptr<Document>> list;
  EXPECT_FALSE(documents->GetRecyclebinDocuments(list));
  EXPECT_EQ(documents->GetDocNumW688_10076(), 0);
  EXPECT_FALSE(documents->DocumentSetPhysicallyDelete("g"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
