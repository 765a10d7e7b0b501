// The local file record against real files: the integrity check, the size refresh, the free-name
// rename of file and folder records, and its row statements.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup/SDK/Model/TAlbum/TDatabase/TLocalFileInfo.h"
#include "tests/backup/SDK/VaultTestSupport.h"

namespace {
namespace OLMAR_UNITY_ID {

using TBackup::Path;
using TBackup::TLocalFileInfo;
using vaulttest::Has;

// Each test works in a temp folder of its own, kept in dir. Record only fills in a record and
// creates no file, so a test writes whatever should be on disk itself.
class LocalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    vaulttest::LogPath();
    dir = testsupport::MakeTempDir("local");
  }
  // The phone file id is fixed at 42, which the log texts and the where clause below look for. The
  // size is the one the phone claims and may differ from the file on disk. The folder passed on is
  // dir itself, even when path lies deeper.
  TLocalFileInfo Record(const std::string& path, long long size, bool folderItem = false,
                        const std::string& name = "a.jpg") {
    TLocalFileInfo r;
    r.Init(42, Path(path), "a", name, Path(dir), size, folderItem);
    return r;
  }
  std::string dir;
};

TEST_F(LocalFile, IntegrityCheckAndSizeRefresh) {
  testsupport::WriteFile(dir + "/empty.jpg", "");
  testsupport::WriteFile(dir + "/big.jpg", std::string(2048, 'x'));
  // size is what the record claims, intact the verdict of the check, refreshed the return value of
  // the refresh and sizeAfter the record's size after it. An empty log text means that log is not
  // looked at, not that it must be silent. A zero-byte file never refreshes the record: a claimed
  // 5 stays 5 and the call returns false.
  struct Case {
    const char* name;
    long long size;
    bool intact, refreshed;
    long long sizeAfter;
    const char* checkLog;
    const char* refreshLog;
  } cases[] = {
      {"missing.jpg", 10, false, false, 10, "the local file does not exist. 42", ""},
      {"empty.jpg", 0, true, false, 0, "", ""},
      {"empty.jpg", 5, false, false, 5, "the local file size has changed. phone:5 current:0", ""},
      {"big.jpg", 1000, false, true, 2048, "the local file size has changed. phone:1000 current:2048",
       "1000(phone) != 2048(local)"},
      {"big.jpg", 2048, true, true, 2048, "", ""},
  };
  for (const auto& c : cases) {
    TLocalFileInfo r = Record(dir + "/" + c.name, c.size);
    auto mark = vaulttest::LogMark();
    // The check has to come before the refresh, which overwrites FileSize: after big.jpg goes from
    // 1000 to 2048, the check would find equal sizes and pass.
    EXPECT_EQ(r.FileIntegrityCheck(true), c.intact) << c.name << c.size;
    const std::string checkLog = vaulttest::LogSince(mark);
    if (*c.checkLog) {
      EXPECT_TRUE(Has(checkLog, c.checkLog)) << checkLog;
    }
    mark = vaulttest::LogMark();
    // The flag decides only about logging, so the verdict must be the same as above.
    EXPECT_EQ(r.FileIntegrityCheck(false), c.intact);
    EXPECT_EQ(vaulttest::LogSince(mark), "");  // silent without log
    mark = vaulttest::LogMark();
    EXPECT_EQ(r.RefreshFileSize(), c.refreshed) << c.name << c.size;
    EXPECT_EQ(r.FileSize, c.sizeAfter) << c.name << c.size;
    if (*c.refreshLog) {
      EXPECT_TRUE(Has(vaulttest::LogSince(mark), c.refreshLog));
    }
  }
  // a folder has no size
  TLocalFileInfo folder = Record(dir, 3);
  EXPECT_FALSE(folder.RefreshFileSize());
}

// Renaming changes the path in the record and leaves the old file where it is: the second record
// still finds old.jpg on disk after the first was renamed.
TEST_F(LocalFile, RenameFindsAFreeNameForFileAndFolderRecords) {
  std::filesystem::create_directories(dir + "/album");
  testsupport::WriteFile(dir + "/album/old.jpg", "x");
  // file record: the new name inside the same folder, made free
  TLocalFileInfo free = Record(dir + "/album/old.jpg", 1, false, "new.jpg");
  EXPECT_TRUE(free.LocalFileRename());
  EXPECT_EQ(free.LocalFilePath.ToString(), dir + "/album/new.jpg");
  // Now new.jpg is taken, so the next rename has to count on to new(1).jpg.
  testsupport::WriteFile(dir + "/album/new.jpg", "y");
  TLocalFileInfo taken = Record(dir + "/album/old.jpg", 1, false, "new.jpg");
  EXPECT_TRUE(taken.LocalFileRename());
  EXPECT_EQ(taken.LocalFilePath.ToString(), dir + "/album/new(1).jpg");
  // nothing on disk: nothing changes
  TLocalFileInfo gone = Record(dir + "/album/none.jpg", 1, false, "new.jpg");
  // True does not mean that the path changed; a record without a file also succeeds.
  EXPECT_TRUE(gone.LocalFileRename());
  EXPECT_EQ(gone.LocalFilePath.ToString(), dir + "/album/none.jpg");
  TLocalFileInfo empty;
  EXPECT_TRUE(empty.LocalFileRename());
  EXPECT_TRUE(empty.LocalFilePath.Empty());

  // folder record: the folder that holds the file is made free, the name goes inside it
  std::filesystem::create_directories(dir + "/album/burst");
  // b1.jpg is never written. The existing folder burst alone is enough to move the record on to
  // burst(1).
  TLocalFileInfo burst = Record(dir + "/album/burst/b1.jpg", 1, true, "b2.jpg");
  EXPECT_TRUE(burst.LocalFileRename());
  EXPECT_EQ(burst.LocalFilePath.ToString(), dir + "/album/burst(1)/b2.jpg");
  // Without the folder live on disk the whole path stays, so q.jpg is not applied either.
  TLocalFileInfo noFolder = Record(dir + "/album/live/p.jpg", 1, true, "q.jpg");
  EXPECT_TRUE(noFolder.LocalFileRename());
  EXPECT_EQ(noFolder.LocalFilePath.ToString(), dir + "/album/live/p.jpg");

  // a phone name that is no single path element never leaves the folder
  for (const char* bad : {"../escape.jpg", "..", "", "a/b.jpg"}) {
    // old.jpg exists here, so the false comes from the name; a missing file would have given true.
    TLocalFileInfo r = Record(dir + "/album/old.jpg", 1, false, bad);
    EXPECT_FALSE(r.LocalFileRename()) << bad;
    EXPECT_EQ(r.LocalFilePath.ToString(), dir + "/album/old.jpg") << bad;
  }
}

TEST_F(LocalFile, CopyKeepsTheAlbumAndStatementsQuote) {
  TLocalFileInfo stored;
  stored.groupID = 7;
  TLocalFileInfo fresh = Record(dir + "/it's/a.jpg", 9, true, "Bob's.jpg");
  fresh.Id = 3;
  // Differs from the 7 in stored, so the test can tell whether Copy carried the group over.
  fresh.groupID = 8;
  stored.Copy(&fresh);
  EXPECT_EQ(stored.groupID, 7);
  EXPECT_EQ(stored.Id, 3);
  EXPECT_TRUE(stored.IsFolderItem());
  EXPECT_EQ(stored.LocalFileName, "Bob's.jpg");
  stored.Init();
  EXPECT_EQ(stored.groupID, 0);
  EXPECT_FALSE(stored.IsFolderItem());

  const std::string update = fresh.GetUpdateSQL();
  // A single quote inside a value is doubled, in the path as well as in the name, or it would end
  // the SQL string early.
  EXPECT_TRUE(Has(update, "LocalFilePath = '" + dir + "/it''s/a.jpg'")) << update;
  EXPECT_TRUE(Has(update, "LocalFileName = 'Bob''s.jpg'")) << update;
  EXPECT_TRUE(Has(update, "where PhoneFileID = 42 and groupID = 8;")) << update;
  EXPECT_TRUE(Has(fresh.GetInsertSQL(), "'Bob''s.jpg', '" + dir + "', 9, 8);"));

  // Six columns are one too few, and the row is refused.
  std::vector<std::string> shortRow{"1", "2", "p", "t", "n", "d"};
  EXPECT_FALSE(fresh.FormattingTLocalFileInfo(shortRow));
  // The seventh column is the size. Text that is no number does not refuse the row but sets the
  // size to 0, replacing the 9 from before.
  std::vector<std::string> row{"5", "77", "/x/y.jpg", "t", "y.jpg", "/x", "abc"};
  EXPECT_TRUE(fresh.FormattingTLocalFileInfo(row));
  EXPECT_EQ(fresh.Id, 5);
  EXPECT_EQ(fresh.PhoneFileID, 77);
  EXPECT_EQ(fresh.LocalFilePath.ToString(), "/x/y.jpg");
  EXPECT_EQ(fresh.FileSize, 0);
  EXPECT_EQ(fresh.groupID, 8);  // left as asked for
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
