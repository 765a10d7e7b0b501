// The proxy's store-wide jobs: removing one document completely (rows first in one batch, then
// its folder), the caches handed to a pass, clearing synced documents, re-keying local-only ones
// and refilling the caches from failed rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <list>

#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Doc/DocPool/DownloadDoc.h"
#include "Plugins/MemoWeave/Doc/DocPool/UploadDoc.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "tests/Plugins/MemoWeave/support/DocFixture.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;

// Each test plants rows through Cli and files through WriteFile, calls the proxy singleton, then
// reads back both the tables and the disk. The singleton outlives the tests, so its queues and
// pool pointers have to be set up and put back around each one.
class DocSyncProxyTest : public notetest::DocFixture {
 protected:
  // A synced document with its File row and its file.
  void Stored(const std::string& guid) {
    // The file's content is the document's guid, so a later read shows whose file it is even after
    // a move. The File row is named "f-" plus that guid, a link that still finds the row once the
    // document itself has a new guid.
    const std::string path = documents + guid + "/" + guid + ".pdf";
    fs::create_directories(documents + guid);
    testsupport::WriteFile(path, guid);
    Cli(DocumentRow(guid, "f-" + guid) + FileRow("f-" + guid, path));
  }
  static std::string DocumentRow(const std::string& guid, const std::string& fileId) {
    // In these tests deleted = 1 is an ordinary document and 0 one in the recycle bin, the
    // opposite of what the column name suggests. localDataStatus, dirty and updateSequenceNum are
    // left to the table's defaults.
    return "insert into Document (guid, deleted, createTime, updateTime, name, mime, documentSize, fileID) values ('" +
           guid + "', 1, 0, 0, 'n.pdf', 'pdf', 1, '" + fileId + "');";
  }
  // A stored document in a given state; its file on disk when present.
  void Stored(const std::string& guid, int status, int dirty, const std::string& usn, bool present = true,
              int deleted = 1) {
    Stored(guid);
    // The state is laid over a row the short form has already inserted. usn goes into the SQL
    // unquoted, so "NULL" becomes a real null and "-1" a number.
    Cli("update Document set localDataStatus = " + std::to_string(status) + ", dirty = " + std::to_string(dirty) +
        ", updateSequenceNum = " + usn + ", deleted = " + std::to_string(deleted) + " where guid = '" + guid + "';");
    // The whole folder goes while both rows stay, which gives a document whose File row names a
    // missing file.
    if (!present) fs::remove_all(documents + guid);
  }
  void SetUp() override {
    DocFixture::SetUp();
    proxy().ClearQueue();
    // The proxy borrows these two members of the test object. TearDown must null the pointers, or
    // the singleton would keep addresses of a destroyed fixture into the next test.
    proxy().m_uploadDoc = &up;
    proxy().m_downloadDoc = &down;
  }
  void TearDown() override {
    // The proxy is emptied and unhooked before the base fixture is torn down, the reverse of the
    // order in SetUp.
    proxy().ClearQueue();
    proxy().m_uploadDoc = nullptr;
    proxy().m_downloadDoc = nullptr;
    DocFixture::TearDown();
  }
  static SyncService::DocSyncProxy& proxy() { return SyncService::DocSyncProxy::instance(); }
  // "guid:action" of what the caches hand over, download cache first.
  std::vector<std::string> HandOver() {
    // Taking the data also drains the caches, so a second call returns an empty list. The check is
    // an EXPECT because an ASSERT cannot be used in a function that returns a value.
    SyncService::Doc_Sync_Request request;
    proxy().GetDownloadQueueData(request.cloudList);
    EXPECT_TRUE(proxy().GetUploadQueueData(request.localList));
    std::vector<std::string> out;
    for (const auto& d : request.cloudList) out.push_back("down " + d->guid + ":" + std::to_string(d->localDataStatus));
    for (const auto& d : request.localList) out.push_back("up " + d->guid + ":" + std::to_string(d->localDataStatus));
    return out;
  }
  std::vector<std::string> Guids() {
    std::vector<std::string> out;
    for (const auto& row : Rows("select guid from Document order by guid;")) out.push_back(row[0]);
    return out;
  }

  SyncService::UploadDoc up;
  SyncService::DownloadDoc down;
  static std::string FileRow(const std::string& guid, const std::string& path) {
    return "insert into File (guid, status, path, fileSize, checkSum, fileCreateTime, metaType, mimeType) values ('" +
           guid + "', 3, '" + path + "', 1, 'c', 0, 3, 'pdf');";
  }
  static std::shared_ptr<SyncService::Document> Doc(const std::string& guid) {
    // Only the guid is filled in, so the proxy has to find the File row and the path from the
    // database.
    auto d = std::make_shared<SyncService::Document>();
    d->guid = guid;
    return d;
  }
  std::string Count(const std::string& guid) {
    // Two scalar counts joined by a slash: "1/1" means both rows exist, "0/0" that both are gone.
    // The output of Cli ends in a newline, which the expected strings carry too.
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
  // The folder itself must be gone, not just the pdf inside it.
  EXPECT_FALSE(fs::exists(documents + "gone"));
  // The neighbour shows that the delete is bound to one guid in both tables and on disk.
  EXPECT_EQ(Count("stays"), "1/1\n");
  EXPECT_TRUE(fs::exists(documents + "stays/stays.pdf"));

  // Without a File row nothing is removed.
  Cli(DocumentRow("bare", "none"));
  fs::create_directories(documents + "bare");
  // Finding no File row counts as success: the call returns true, yet the Document row and the
  // folder are both still there.
  EXPECT_TRUE(proxy.DeleteDbAndFile(Doc("bare")));
  EXPECT_EQ(Cli("select count(*) from Document where guid = 'bare';"), "1\n");
  EXPECT_TRUE(fs::exists(documents + "bare"));

  // A stored path outside the document folders removes rows but no file there.
  const std::string outside = storage + "/elsewhere/x.pdf";
  // These files lie under storage but outside the documents folder, so a path taken straight from
  // the row would reach them.
  testsupport::WriteFile(storage + "/keep.txt", "k");
  fs::create_directories(storage + "/elsewhere");
  testsupport::WriteFile(outside, "x");
  Cli(DocumentRow("odd", "f-odd") + FileRow("f-odd", outside));
  EXPECT_TRUE(proxy.DeleteDbAndFile(Doc("odd")));
  // The odd path does not hold back the database part; both rows go although the file they named
  // is left alone.
  EXPECT_EQ(Count("odd"), "0/0\n");
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(DocSyncProxyTest, AFailedBatchKeepsRowsAndFile) {
  Stored("held");
  // The trigger aborts any delete on File, so the batch fails at that table. A count of "1/1"
  // afterwards shows the Document row was kept with it, and the file survives because the folder
  // is only touched once the batch has succeeded.
  Cli("create trigger refuse before delete on File begin select raise(abort, 'held'); end;");
  EXPECT_FALSE(SyncService::DocSyncProxy::instance().DeleteDbAndFile(Doc("held")));
  EXPECT_EQ(Count("held"), "1/1\n");
  EXPECT_EQ(testsupport::ReadFile(documents + "held/held.pdf"), "held");
}

TEST_F(DocSyncProxyTest, TheCachesHandOverOncePerGuid) {
  SyncService::Doc_Sync_Request empty;
  // With nothing queued the call returns false and leaves both lists as they were.
  EXPECT_FALSE(proxy().GetLocalSyncData(empty));
  EXPECT_TRUE(empty.cloudList.empty() && empty.localList.empty());

  Stored("aa");
  Stored("bb");
  // This document has a row, but its fileID matches no File row.
  Cli(DocumentRow("nofile", "none"));
  // Same guid in other case: one entry, the first.
  proxy().AddToUploadQueue({SyncService::UPLOAD_MODIFY, "AA"});
  // This spelling would match the stored row, but the entry for "AA" already holds the place, so
  // the list ends up with no upload for the document at all.
  proxy().AddToUploadQueue({SyncService::UPLOAD_MODIFY, "aa"});
  proxy().AddToUploadQueue({SyncService::UPLOAD_ADD, "nofile"});
  proxy().AddToUploadQueue({SyncService::LOCAL_FILE_CONTENT_MODIFY, "bb"});
  // Duplicates are judged within one cache only. "bb" sits in both and is handed over twice, as a
  // download with action 32 and as an upload with action 5.
  proxy().AddToDownloadQueue("bb");
  proxy().AddToDownloadQueue("sent");
  SyncService::Doc_Sync_Request request;
  auto sent = std::make_shared<SyncService::Document>();
  sent->guid = "sent";
  // The request already carries "sent" before the hand-over, so the queued copy is skipped and the
  // entry keeps its status of 0.
  request.cloudList.push_back(sent);
  ASSERT_TRUE(proxy().GetLocalSyncData(request));
  std::vector<std::string> got;
  for (const auto& d : request.cloudList) got.push_back("down " + d->guid + ":" + std::to_string(d->localDataStatus));
  for (const auto& d : request.localList) got.push_back("up " + d->guid + ":" + std::to_string(d->localDataStatus));
  // "AA" matches no stored row byte for byte; "nofile" has no File row: both dropped.
  EXPECT_EQ(got, (std::vector<std::string>{"down sent:0", "down bb:32", "up bb:5"}));
  EXPECT_TRUE(notetest::LogHas("guid sent is in list,continue"));
  // The first hand-over used up the dropped entries as well; they do not come back on the next
  // call.
  EXPECT_TRUE(HandOver().empty());

  // A message naming no upload action stops the hand-over and keeps the cache.
  proxy().AddToUploadQueue({SyncService::DOWNLOAD_MODIFY, "aa"});
  std::list<std::shared_ptr<SyncService::Document>> list;
  EXPECT_FALSE(proxy().GetUploadQueueData(list));
  EXPECT_TRUE(notetest::LogHas("Unknown msgType 32 "));
  // The same failure a second time proves the entry was not consumed. Only ClearQueue gets rid of
  // it, after which an empty cache counts as success.
  EXPECT_FALSE(proxy().GetUploadQueueData(list));
  proxy().ClearQueue();
  EXPECT_TRUE(proxy().GetUploadQueueData(list));
}

TEST_F(DocSyncProxyTest, ClearFinishDataRemovesOnlySyncedDocuments) {
  // In this table a row is removed when dirty is 0 and the status is 0 or 32. A dirty row stays
  // even at status 0, and so do the clean rows with 10, 21, 22, 23 or 36, which still hold
  // something not settled.
  struct Case {
    const char* guid;
    int status;
    int dirty;
    bool removed;
  } cases[] = {
      {"settled", 0, 0, true},
      {"faileddownload", 32, 0, true},
      {"dirty", 0, 1, false},
      {"failedadd", 21, 0, false},
      {"failedmodify", 22, 0, false},
      {"failedbin", 23, 0, false},
      {"failedfile", 36, 0, false},
      {"setaside", 10, 0, false},
  };
  // Every row gets the same sequence number, so only status and dirty can tell the cases apart.
  for (const Case& c : cases) Stored(c.guid, c.status, c.dirty, "7");
  EXPECT_TRUE(proxy().ClearFinishData());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guid);
    EXPECT_EQ(Count(c.guid), c.removed ? "0/0\n" : "1/1\n");
    EXPECT_EQ(fs::exists(documents + c.guid), !c.removed);
  }
  // The parent folder must outlive the removal of the folders in it.
  EXPECT_TRUE(fs::exists(documents));

  // The rows cannot go: the files they name stay.
  Stored("again", 0, 0, "7");
  Cli("create trigger refuse before delete on File begin select raise(abort, 'held'); end;");
  EXPECT_FALSE(proxy().ClearFinishData());
  EXPECT_EQ(Count("again"), "1/1\n");
  EXPECT_EQ(testsupport::ReadFile(documents + "again/again.pdf"), "again");
}

TEST_F(DocSyncProxyTest, ResetFailedDataQueuesTheActionTheRowHolds) {
  // Status and the presence of the file decide together: 22 with its file is queued (r2) but
  // without it is not (r3), while 0 without its file is downloaded again (r4) and with it is left
  // alone (r5).
  struct Case {
    const char* guid;
    int status;
    bool present;
  } cases[] = {
      {"r1", 31, true}, {"r2", 22, true}, {"r3", 22, false}, {"r4", 0, false}, {"r5", 0, true},
      {"r6", 21, true}, {"r7", 36, true}, {"r8", 23, true},
  };
  for (const Case& c : cases) Stored(c.guid, c.status, 0, "7", c.present);
  // A recycle-bin copy whose download failed comes again; a settled one without its file does not.
  Stored("binned", 31, 0, "7", true, 0);
  Stored("binsettled", 0, 0, "7", false, 0);
  // Seven is three downloads (binned, r1, r4) and four uploads (r2, r6, r7, r8); r3, r5 and
  // binsettled are not queued.
  EXPECT_EQ(proxy().ResetFailedData(), 7u);
  EXPECT_TRUE(notetest::LogHas("need sync data size(normal):9 -- 7 "));
  // A failed add and a changed file go up with their file; other failures as a modify.
  EXPECT_EQ(HandOver(), (std::vector<std::string>{"down binned:32", "down r1:32", "down r4:32", "up r6:1", "up r2:2",
                                                  "up r8:2", "up r7:5"}));
  // With every status at 0, a missing file is the only reason left to queue an ordinary document.
  // r3 and r4 have none, so they are deleted; binsettled may stay because a settled recycle-bin
  // row is not fetched.
  Cli("update Document set localDataStatus = 0;");
  Cli("delete from Document where guid in ('r3', 'r4');");
  EXPECT_EQ(proxy().ResetFailedData(), 0u);
}

TEST_F(DocSyncProxyTest, ProcessDirtyDataGivesLocalDocumentsNewGuids) {
  // Four starting points: dirty with no sequence number, dirty with -1, dirty with a real number
  // and a failed status, and clean. Only the second and third are given a new guid.
  Stored("nousn", 0, 1, "NULL");
  Stored("minus", 0, 1, "-1");
  Stored("numbered", 22, 1, "12");
  Stored("synced", 0, 0, "12");
  ASSERT_TRUE(proxy().CleanDirtyData());
  EXPECT_TRUE(notetest::LogHas("nousn is add ,no need to update guid"));
  EXPECT_EQ(Count("nousn"), "1/1\n");
  EXPECT_EQ(Count("synced"), "1/1\n");
  for (const std::string old : {"minus", "numbered"}) {
    SCOPED_TRACE(old);
    EXPECT_FALSE(fs::exists(documents + old));
    // The document can no longer be found by its old guid, so the query starts from the File row,
    // whose own guid does not change.
    const auto rows = Rows("select a.guid, a.dirty, a.updateSequenceNum, b.path from Document a join File b on "
                           "a.fileID = b.guid where b.guid = 'f-" + old + "';");
    ASSERT_EQ(rows.size(), 1u);
    const std::string& guid = rows[0][0];
    EXPECT_EQ(guid.size(), 32u);
    // The row stays dirty and its sequence number is -1 afterwards, also for "numbered", which
    // started at 12.
    EXPECT_EQ(rows[0][1] + "|" + rows[0][2], "1|-1");
    // The folder takes the new guid while the file keeps its old name, for example numbered.pdf
    // inside the new folder.
    EXPECT_EQ(rows[0][3], documents + guid + "/" + old + ".pdf");
    EXPECT_EQ(testsupport::ReadFile(rows[0][3]), old);
  }

  // The rows cannot change: the file goes back and nothing else moved.
  Stored("held", 0, 1, "5");
  Cli("create trigger refuse before update on File begin select raise(abort, 'held'); end;");
  // Guids and folder names are recorded just before the call, so a row changed or a new folder
  // left behind would show up as a difference.
  const auto before = Guids();
  std::vector<std::string> folders;
  for (const auto& e : fs::directory_iterator(documents)) folders.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so both listings are sorted before they are
  // compared.
  std::sort(folders.begin(), folders.end());
  // The call returns true even though the update was refused, so the outcome has to be read from
  // the rows and folders.
  EXPECT_TRUE(proxy().ProcessDirtyData({"held"}));
  EXPECT_EQ(Guids(), before);
  EXPECT_EQ(testsupport::ReadFile(documents + "held/held.pdf"), "held");
  std::vector<std::string> after;
  for (const auto& e : fs::directory_iterator(documents)) after.push_back(e.path().filename().string());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, folders);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
