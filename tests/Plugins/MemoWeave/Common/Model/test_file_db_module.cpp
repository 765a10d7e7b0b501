/*
 * Writes File records through their module into a SQLite table and compares what comes back,
 * column by column. The module picks insert or update itself, so writing a record twice is how the
 * tests reach the update path. Narrower calls change only a few columns, and their tests also
 * check that the neighbouring ones stay. The fixture creates the table before each test, so no
 * test has to do it.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "tests/Plugins/MemoWeave/support/NotesDb.h"

using namespace notetest;

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// The module lives inside the base fixture's span, created after its SetUp and released before its
// TearDown. A failed InitDB is fatal in SetUp, so the test body is then skipped.
class FileTable : public NotesDb {
 protected:
  void SetUp() override {
    NotesDb::SetUp();
    files = std::make_unique<FileDBModule>();
    ASSERT_TRUE(files->InitDB());
  }
  void TearDown() override {
    files.reset();
    NotesDb::TearDown();
  }
  // Every text column holds a quote, UTF-8 or nothing.
  static std::shared_ptr<File> Awkward(const std::string& guid) {
    // Folder path and thumbCheckSumVersion are not set here, so tests can tell what the write
    // itself supplies.
    auto f = std::make_shared<File>();
    f->guid = guid;
    f->status = 1;
    f->path = "/store/\xE4\xB8\xAD/it's.png";
    f->fileSize = 5368709120LL;  // 5 GiB
    f->checkSum = "";
    f->checkSumVersion = "2'";
    f->fileCreateTime = 1700000000123;
    f->mimeType = "png";
    f->metaType = 1;
    f->hasThumb = 1;
    f->width = 1080;
    f->height = 1920;
    f->duration = 3;
    f->rotate = 90;
    f->source = "O'Src";
    f->category = "";
    f->relateFlag = 1;
    f->requestFrom = "\xE6\x96\x87'";
    f->metaId = "m'";
    f->uploadUrl = "https://h/x?a='1'";
    f->thumbPath = "";
    f->thumbCheckSum = "'";
    f->thumbStyle = "w270h480";
    return f;
  }
  std::unique_ptr<FileDBModule> files;
};

TEST_F(FileTable, WriteAndReadBackEveryColumn) {
  auto f = Awkward("g'1");
  ASSERT_TRUE(files->WriteCloudElementLocally(f));
  EXPECT_EQ(f->path, "/store/\xE4\xB8\xAD/it's.png");  // the record keeps its text
  auto back = std::make_shared<File>();
  ASSERT_TRUE(files->GetFileByFileGUID("g'1", back));
  EXPECT_EQ(back->guid, "g'1");
  EXPECT_EQ(back->status, 1);
  EXPECT_EQ(back->path, f->path);
  // The name has no column; it is worked out from the path on reading.
  EXPECT_EQ(back->name, "it's.png");
  EXPECT_EQ(back->fileSize, 5368709120LL);
  EXPECT_EQ(back->checkSum, "");
  EXPECT_EQ(back->checkSumVersion, "2'");
  EXPECT_EQ(back->fileCreateTime, 1700000000123);
  EXPECT_EQ(back->metaType, 1);
  EXPECT_EQ(back->hasThumb, 1);
  EXPECT_EQ(back->mimeType, "png");
  EXPECT_EQ(back->width, 1080);
  EXPECT_EQ(back->height, 1920);
  EXPECT_EQ(back->duration, 3);
  EXPECT_EQ(back->rotate, 90);
  EXPECT_EQ(back->source, "O'Src");
  EXPECT_EQ(back->category, "");
  EXPECT_EQ(back->requestFrom, "\xE6\x96\x87'");
  EXPECT_EQ(back->metaId, "m'");
  EXPECT_EQ(back->uploadUrl, "https://h/x?a='1'");
  EXPECT_EQ(back->thumbPath, "");
  EXPECT_EQ(back->thumbCheckSum, "'");
  // The record never set this; the statement always writes '2'.
  EXPECT_EQ(back->thumbCheckSumVersion, "2");
  EXPECT_EQ(back->thumbStyle, "w270h480");
  EXPECT_EQ(back->thumbWidth, 270);
  EXPECT_EQ(back->thumbHeight, 480);
  // A plain write leaves the three extra columns null. One of them, ex1, takes the folder path
  // once SetFolderPath is called.
  EXPECT_EQ(Rows("select ex1 is null, ex2 is null, ex3 is null from File;")[0],
            (std::vector<std::string>{"1", "1", "1"}));
}

TEST_F(FileTable, EveryTextColumnRoundTripsQuotesUtf8AndEmpty) {
  const std::string values[] = {"it's ''q'", "\xE4\xB8\xAD\xE6\x96\x87 \xC3\xBC", ""};
  for (const auto& v : values) {
    auto f = std::make_shared<File>();
    f->guid = "g" + v;
    f->path = f->checkSum = f->checkSumVersion = f->mimeType = f->source = f->category = f->requestFrom = v;
    f->metaId = f->uploadUrl = f->thumbPath = f->thumbCheckSum = f->thumbStyle = v;
    ASSERT_TRUE(files->WriteCloudElementLocally(f)) << v;
    ASSERT_TRUE(files->WriteCloudElementLocally(f)) << v;  // update path too
    // The folder path needs its own call, since the record's statements do not carry it.
    ASSERT_TRUE(files->SetFolderPath(f->guid, v));
    auto back = std::make_shared<File>();
    ASSERT_TRUE(files->GetFileByFileGUID("g" + v, back)) << v;
    const std::string got[] = {back->path,        back->checkSum, back->checkSumVersion, back->mimeType,
                               back->source,      back->category, back->requestFrom,     back->metaId,
                               back->uploadUrl,   back->thumbPath, back->thumbCheckSum,  back->thumbStyle,
                               back->folderPath};
    for (const auto& g : got) EXPECT_EQ(g, v);
    EXPECT_EQ(back->guid, "g" + v);
  }
  // Six writes leave three rows, so the second write of each guid was an update.
  EXPECT_EQ(Rows("select count(*) from File;")[0][0], "3");
}

// A second write of the same record stores one quote, not two, and backslashes become "/".
TEST_F(FileTable, RewriteKeepsTextsAndUpdatesAllColumns) {
  auto f = Awkward("g");
  f->path = "C:\\f\\it's.png";
  ASSERT_TRUE(files->WriteCloudElementLocally(f));
  EXPECT_EQ(f->path, "C:\\f\\it's.png");
  // Set between the two writes, so that the check on ex1 below shows the update leaves the folder
  // path alone.
  ASSERT_TRUE(files->SetFolderPath("g", "/fold'er/"));
  f->status = 3;
  f->fileSize = 7;
  f->source = "S2";
  f->metaId = "m2'";
  ASSERT_TRUE(files->WriteCloudElementLocally(f));
  EXPECT_EQ(f->path, "C:\\f\\it's.png");
  EXPECT_EQ(Rows("select count(*) from File;")[0][0], "1");
  const auto row = Rows("select path, status, fileSize, source, metaId, ex1, guid from File;")[0];
  EXPECT_EQ(row, (std::vector<std::string>{"C:/f/it's.png", "3", "7", "S2", "m2'", "/fold'er/", "g"}));
  auto back = std::make_shared<File>();
  ASSERT_TRUE(files->GetFileByFileGUID("g", back));
  EXPECT_EQ(back->folderPath, "/fold'er/");
}

TEST_F(FileTable, StatusCloudInformationAndDelete) {
  auto f = Awkward("g");
  ASSERT_TRUE(files->WriteCloudElementLocally(f));
  ASSERT_TRUE(files->FileSetStatus("g", 2));
  EXPECT_EQ(Rows("select status from File where guid = 'g';")[0][0], "2");
  // Path differs from the stored row on purpose: the refresh may write status, metaId and
  // uploadUrl, and the old path has to survive it. The emptied uploadUrl is stored as empty, not
  // passed over.
  auto changed = Awkward("g");
  changed->status = 3;
  changed->metaId = "new'id";
  changed->uploadUrl = "";
  changed->path = "/elsewhere";
  ASSERT_TRUE(files->RefreshStatusandCloudDiskInformation(changed));
  EXPECT_EQ(Rows("select status, metaId, uploadUrl, path, source from File;")[0],
            (std::vector<std::string>{"3", "new'id", "", "/store/\xE4\xB8\xAD/it's.png", "O'Src"}));
  EXPECT_TRUE(files->FileSetStatus("nobody", 2));  // no row: nothing changes, still success
  ASSERT_TRUE(files->DeleteFileRecord("g"));
  EXPECT_EQ(Rows("select count(*) from File;")[0][0], "0");
  auto untouched = std::make_shared<File>();
  untouched->guid = "keep";
  // When no row is found the record passed in is not touched, so callers must look at the result
  // before using it.
  EXPECT_FALSE(files->GetFileByFileGUID("g", untouched));
  EXPECT_EQ(untouched->guid, "keep");
}

TEST_F(FileTable, DefaultPicturesAndDefaultStyle) {
  // The list is emptied even though the call finds nothing and gives false.
  std::list<std::shared_ptr<File>> list = {std::make_shared<File>()};
  EXPECT_FALSE(files->GetFileDefaultResource(list));
  EXPECT_TRUE(list.empty());
  // Stored in the order 3, 0, so the checks on front and back show that the result follows the
  // rows and not the digest table.
  for (int i : {3, 0}) {
    auto f = Awkward("def" + std::to_string(i));
    f->checkSum = FileDBModule::kDefaultPictureDigests[i][0];
    f->thumbCheckSum = FileDBModule::kDefaultPictureDigests[i][1];
    ASSERT_TRUE(files->WriteCloudElementLocally(f));
  }
  // Both digests are known, but from different pairs. Picture and thumbnail have to match the same
  // entry, so this row stays out and the list has two.
  auto mixed = Awkward("mixed");  // picture digest of one pair, thumbnail of another
  mixed->checkSum = FileDBModule::kDefaultPictureDigests[1][0];
  mixed->thumbCheckSum = FileDBModule::kDefaultPictureDigests[2][1];
  ASSERT_TRUE(files->WriteCloudElementLocally(mixed));
  ASSERT_TRUE(files->GetFileDefaultResource(list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.front()->guid, "def3");
  EXPECT_EQ(list.back()->guid, "def0");

  // This insert bypasses the record and leaves most columns unset. The missing texts read back as
  // a single space, and a style of " " gives a thumbnail of 0 x 0.
  ASSERT_TRUE(helper->Update(
      "insert into File (guid, path, fileSize, checkSum, fileCreateTime, metaType, mimeType) values ('raw', 'p', 1, "
      "'c', 0, 99, '');"));
  auto raw = std::make_shared<File>();
  ASSERT_TRUE(files->GetFileByFileGUID("raw", raw));
  EXPECT_EQ(raw->thumbStyle, " ");
  EXPECT_EQ(raw->thumbWidth, 0);
  EXPECT_EQ(raw->thumbHeight, 0);
  EXPECT_EQ(raw->metaId, " ");
}

// SetUp has already run InitDB, so this is the second run on the same table and must succeed as
// well.
TEST_F(FileTable, InitTwiceAndUnservedOperator) {
  EXPECT_TRUE(files->InitDB());
  auto f = Awkward("g");
  // The operator yields an empty statement, which the helper reports as a failure, and no row is
  // added.
  EXPECT_FALSE(helper->Update(f->GetReplaceSQL(SQLOperatorType::MarkDirtyIfNewer)));
  EXPECT_EQ(Rows("select count(*) from File;")[0][0], "0");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
