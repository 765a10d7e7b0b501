// Clearing the synced notes: which rows of a real NoteSync.db go and stay, which files and folders
// of a real resource folder are removed, and that nothing outside that folder is touched; and the
// worker's clearing slots waiting for a running pass.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteSyncWorker.h"
#include "base/SqlText.h"
#include "tests/Plugins/MemoWeave/support/ExpectWaitsForClaim.h"
#include "tests/Plugins/MemoWeave/support/NotePassCloud.h"
#include "tests/Plugins/MemoWeave/support/NoteTablesDb.h"
#include "tests/Plugins/MemoWeave/support/NoteProbes.h"
#include "tests/Plugins/MemoWeave/support/ManagerFixture.h"
#include "tests/Plugins/MemoWeave/support/NoteStoreDb.h"
#include "tests/support/TestEnv.h"

using namespace notetest;

using namespace SyncService;
namespace fs = std::filesystem;

namespace {
namespace OLMAR_UNITY_ID {

// Looks at the entry itself without following a link, so a link counts as present even when its
// target is gone, and the checks on "r-link" say nothing about the folder behind it. With the
// error code passed in, a path that cannot be read gives false instead of an exception.
bool OnDisk(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Parent folders are created on the way, so the tests can name nested paths directly. The row that
// refers to a file is written separately, which lets a test seed a row without its file.
void MakeFile(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  testsupport::WriteFile(path, "bytes of " + path);
}

// The fixture shares the NoteControlInfo instance with everything else in the process. The storage
// path set on it has to come before the resource folder is read, and has to be emptied again at
// the end.
class NoteClear : public notetest::NoteTablesDb {
 protected:
  void SetUp() override {
    // A failed ASSERT in the base SetUp only returns from that function; this wrapper stops here
    // too, before the database is used.
    ASSERT_NO_FATAL_FAILURE(NoteTablesDb::SetUp());
    control = NoteControlInfo::GetInstance();
    storage = testsupport::MakeTempDir("storage");
    control->SetStoragePath(storage);
    // Kept as a string of its own, so a test can still name files in the folder after it has
    // emptied the storage path.
    res = control->GetResourceAssets();
    ASSERT_FALSE(res.empty());
    outside = testsupport::MakeTempDir("outside");
    helper = std::make_unique<NoteSyncHelper>(nullptr);
    helper->Init(nullptr);
  }
  void TearDown() override {
    // The helper goes first, while the storage path and the base fixture are still in place.
    helper.reset();
    // The instance outlives the test, so a path left here would carry over into the next one.
    control->SetStoragePath("");
    NoteTablesDb::TearDown();
  }

  // Writes only the File row; nothing is created on disk. A failing ASSERT leaves this function
  // but not the calling test, so the guid in the message is what points to the row.
  void PutFile(const std::string& guid, const std::string& path, const std::string& thumbPath = "") {
    auto file = std::make_shared<File>();
    file->guid = guid;
    file->path = path;
    file->thumbPath = thumbPath;
    ASSERT_TRUE(FileDBModule().WriteCloudElementLocally(file)) << guid;
  }
  // A resource whose stored folder path is folder (its file row "file-<guid>" has no paths).
  void PutFolderResource(const std::string& guid, const std::string& note, const std::string& folder) {
    PutResource(guid, note);
    // The resource row must exist before its ex1 column can be set. The path goes in as a quoted
    // literal, since it becomes part of a SQL statement.
    Mark("Resource", guid, "ex1 = " + SystemTool::SqlText::Literal(folder));
    // With both paths empty, anything removed on disk can only come from the folder in ex1.
    PutFile("file-" + guid, "", "");
  }
  // A resource without a folder path; its file row names the file and its thumbnail.
  void PutFileResource(const std::string& guid, const std::string& note, const std::string& path,
                       const std::string& thumb = "") {
    PutResource(guid, note);
    PutFile("file-" + guid, path, thumb);
  }
  // A count yields one row even for an empty table, so the first cell can be read without a check
  // for an empty result. It arrives as text, hence the comparison with "0".
  bool HasRow(const std::string& table, const std::string& guid) {
    return Rows("select count(*) from " + table + " where guid = " + SystemTool::SqlText::Literal(guid) + ";").at(0).at(0) != "0";
  }

  NoteControlInfo* control = nullptr;
  std::string storage;
  std::string res;  // the note resource folder, ending in "/"
  std::string outside;
  std::unique_ptr<NoteSyncHelper> helper;
};

struct RowCase {
  const char* table;
  const char* guid;
  bool kept;
};

// The path is a string here because the temporary folders are known only at run time; the label
// tells apart cases whose long paths look alike.
struct DiskCase {
  std::string what;
  std::string path;
  bool kept;
};

TEST_F(NoteClear, SyncedRowsGoWithTheirFilesInsideTheResourceFolderOnly) {
  // Notebooks: synced and locally changed.
  PutNotebook("nb-synced");
  PutNotebook("nb-local");
  // The dirty mark is what makes this notebook a local one; nb-synced, put without it, is expected
  // to go.
  Mark("NoteBook", "nb-local", "dirty = 1");

  // A synced note in a locally changed notebook; one of its tags was changed locally.
  PutNote("n-synced", 1, 1, [](Note4& n) { n.noteBookGuid = "nb-local"; });
  PutTag("t-synced", "n-synced");
  PutTag("t-synced-edited", "n-synced");
  // The tag's own change does not save it: it is expected to go along with its synced note.
  Mark("Tag", "t-synced-edited", "dirty = 1, localDataStatus = 2");
  // No row names the two files below; they go because the whole folder is removed.
  PutFolderResource("r-pack", "n-synced", res + "r-pack");
  MakeFile(res + "r-pack/key/a.hdw");
  MakeFile(res + "r-pack/key_unzip/info.json");
  PutFileResource("r-pic", "n-synced", res + "r-pic/key/pic.png", res + "r-pic/key/thumb_pic.png");
  MakeFile(res + "r-pic/key/pic.png");
  MakeFile(res + "r-pic/key/thumb_pic.png");
  // The ".." stays within the resource folder: r-dots/sub/../dots.png comes to r-dots/dots.png. As
  // "sub" is never created, the file is reached only when the path is resolved as text first.
  PutFileResource("r-dots", "n-synced", res + "r-dots/sub/../dots.png");
  MakeFile(res + "r-dots/dots.png");
  // A table has no file: its file row and whatever lies in its folder stay.
  PutResource("r-grid", "n-synced", 1, 1, [](Resource4& r) { r.mime = "table"; });
  // The resource row itself still goes with its note; only the file row and the file are spared.
  PutFile("file-r-grid", res + "r-grid/grid.png");
  MakeFile(res + "r-grid/grid.png");

  // A synced note whose files are gone already.
  PutNote("n-gone");
  // These paths name nothing on disk. Clearing must still succeed and drop the rows.
  PutFolderResource("r-gone-pack", "n-gone", res + "r-gone-pack");
  PutFileResource("r-gone-pic", "n-gone", res + "r-gone-pic/k/g.png", res + "r-gone-pic/k/thumb_g.png");

  // A synced note whose stored paths lead out of the resource folder.
  PutNote("n-astray");
  PutFolderResource("r-out-folder", "n-astray", outside + "/pack");
  MakeFile(outside + "/pack/kept.png");
  PutFileResource("r-out-file", "n-astray", outside + "/o.png", outside + "/thumb_o.png");
  MakeFile(outside + "/o.png");
  MakeFile(outside + "/thumb_o.png");
  PutFolderResource("r-link", "n-astray", res + "r-link");
  MakeFile(outside + "/linked/kept.png");
  // By its text the stored path lies inside the resource folder, and only following the link shows
  // that it leads out. Both the link and the folder behind it must stay.
  fs::create_directory_symlink(outside + "/linked", res + "r-link");
  PutFileResource("r-file-link", "n-astray", res + "r-file-link/a.png");
  MakeFile(outside + "/target.png");
  // Here the folder is real and the file is the link. The folder must exist first, as creating a
  // link does not create its parents.
  fs::create_directories(res + "r-file-link");
  fs::create_symlink(outside + "/target.png", res + "r-file-link/a.png");
  // The first ".." leads back to the resource folder and the second to storage/Note, so the path
  // ends at storage/Note/escaped. Its text still begins with the resource folder, so comparing
  // beginnings would not be enough.
  PutFolderResource("r-escape", "n-astray", res + "r-escape/../../escaped");
  MakeFile(storage + "/Note/escaped/kept.png");
  // Cutting the final "/" and adding "2" gives a folder whose name begins with the resource
  // folder's name. It would pass for an inner path if the comparison left out the slash.
  const std::string sibling = res.substr(0, res.size() - 1) + "2";  // ".../Resource2"
  PutFolderResource("r-sibling", "n-astray", sibling);
  MakeFile(sibling + "/kept.png");
  // Removing the resource folder itself would also take the files of the local note below.
  PutFolderResource("r-root", "n-astray", res);
  PutFolderResource("r-relative", "n-astray", "relative/folder");

  // A local note in a synced notebook keeps everything.
  PutNote("n-local", 1, 1, [](Note4& n) { n.noteBookGuid = "nb-synced"; });
  // The note stays on its own dirty mark, although its notebook nb-synced is expected to go.
  Mark("Note", "n-local", "dirty = 1, localDataStatus = 2");
  PutTag("t-local", "n-local");
  PutFolderResource("r-local-pack", "n-local", res + "r-local-pack");
  MakeFile(res + "r-local-pack/key/b.hdw");
  PutFileResource("r-local-pic", "n-local", res + "r-local-pic/k/p.png", res + "r-local-pic/k/thumb_p.png");
  MakeFile(res + "r-local-pic/k/p.png");
  MakeFile(res + "r-local-pic/k/thumb_p.png");

  // Paths left on disk do not count as a failure: the call returns true even with the stray ones
  // above.
  EXPECT_TRUE(helper->ClearFullSync());

  const std::vector<RowCase> rows = {
      {"NoteBook", "nb-synced", false},
      // The notebook of a synced note stays when it was changed locally.
      {"NoteBook", "nb-local", true},
      {"Note", "n-synced", false},
      {"Note", "n-gone", false},
      {"Note", "n-astray", false},
      {"Note", "n-local", true},
      {"Tag", "t-synced", false},
      {"Tag", "t-synced-edited", false},
      {"Tag", "t-local", true},
      {"Resource", "r-pack", false},
      {"Resource", "r-grid", false},
      {"Resource", "r-gone-pic", false},
      {"Resource", "r-out-folder", false},
      {"Resource", "r-local-pack", true},
      {"Resource", "r-local-pic", true},
      {"File", "file-r-pack", false},
      {"File", "file-r-pic", false},
      {"File", "file-r-dots", false},
      {"File", "file-r-gone-pic", false},
      // Rows of paths left on disk still go.
      {"File", "file-r-out-file", false},
      {"File", "file-r-link", false},
      {"File", "file-r-grid", true},
      {"File", "file-r-local-pack", true},
      {"File", "file-r-local-pic", true},
  };
  for (const auto& c : rows) EXPECT_EQ(HasRow(c.table, c.guid), c.kept) << c.table << " " << c.guid;

  const std::vector<DiskCase> disk = {
      {"package folder", res + "r-pack", false},
      {"picture", res + "r-pic/key/pic.png", false},
      {"thumbnail", res + "r-pic/key/thumb_pic.png", false},
      {"a file's own folder is no collected folder", res + "r-pic/key", true},
      {"file named with ..", res + "r-dots/dots.png", false},
      {"table file", res + "r-grid/grid.png", true},
      {"folder outside", outside + "/pack/kept.png", true},
      {"file outside", outside + "/o.png", true},
      {"thumbnail outside", outside + "/thumb_o.png", true},
      {"link to a folder outside", res + "r-link", true},
      {"folder behind the link", outside + "/linked/kept.png", true},
      {"link to a file outside", res + "r-file-link/a.png", true},
      {"file behind the link", outside + "/target.png", true},
      {"folder reached by ..", storage + "/Note/escaped/kept.png", true},
      {"sibling with a longer name", sibling + "/kept.png", true},
      {"the resource folder itself", res, true},
      {"local package", res + "r-local-pack/key/b.hdw", true},
      {"local picture", res + "r-local-pic/k/p.png", true},
      {"local thumbnail", res + "r-local-pic/k/thumb_p.png", true},
  };
  for (const auto& c : disk) EXPECT_EQ(OnDisk(c.path), c.kept) << c.what << ": " << c.path;

  EXPECT_TRUE(notetest::LogHas("note(table) clearing completed"));
  // The log carries each path as it was stored, with its ".." or closing slash, so the expected
  // texts are built from the seeded values.
  for (const std::string& left : {outside + "/pack", outside + "/o.png", res + "r-link", res + "r-file-link/a.png",
                                  res + "r-escape/../../escaped", sibling, res, std::string("relative/folder")})
    EXPECT_TRUE(notetest::LogHas("not inside the note resource folder, left:" + left)) << left;
}

TEST_F(NoteClear, NothingSyncedNothingGoes) {
  struct Case {
    const char* name;
    std::function<void()> seed;
  };
  // The cases share one database with no reset between them, so the empty one has to come first.
  const std::vector<Case> cases = {
      {"empty tables", [] {}},
      {"every row changed locally",
       [this] {
         PutNotebook("nb");
         Mark("NoteBook", "nb", "dirty = 1");
         for (const std::string note : {"n-created", "n-edited"}) {
           PutNote(note);
           Mark("Note", note, "dirty = 1");
           PutTag("t-" + note, note);
           PutFolderResource("r-" + note, note, res + "r-" + note);
           MakeFile(res + "r-" + note + "/k/x.png");
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.seed();
    // Counted after seeding and before clearing, so each case is compared with its own rows.
    const int notebooks = CountRows("NoteBook"), notes = CountRows("Note"), tags = CountRows("Tag"),
              resources = CountRows("Resource"), files = CountRows("File");
    EXPECT_TRUE(helper->ClearFullSync());
    EXPECT_EQ(CountRows("NoteBook"), notebooks);
    EXPECT_EQ(CountRows("Note"), notes);
    EXPECT_EQ(CountRows("Tag"), tags);
    EXPECT_EQ(CountRows("Resource"), resources);
    EXPECT_EQ(CountRows("File"), files);
  }
  EXPECT_TRUE(OnDisk(res + "r-n-created/k/x.png"));
  EXPECT_TRUE(OnDisk(res + "r-n-edited/k/x.png"));
}

// Without a storage folder (a tourist) there is no resource folder: the rows go, the disk stays.
TEST_F(NoteClear, WithoutAResourceFolderNothingIsRemovedOnDisk) {
  PutNote("n");
  PutFolderResource("r-pack", "n", res + "r-pack");
  MakeFile(res + "r-pack/k/a.png");
  PutFileResource("r-pic", "n", res + "r-pic.png");
  MakeFile(res + "r-pic.png");
  // Emptied only after seeding, so the rows hold full paths to files that exist and could have
  // been removed.
  control->SetStoragePath("");
  EXPECT_TRUE(helper->ClearFullSync());
  EXPECT_FALSE(HasRow("Note", "n"));
  EXPECT_FALSE(HasRow("Resource", "r-pack"));
  EXPECT_TRUE(OnDisk(res + "r-pack/k/a.png"));
  EXPECT_TRUE(OnDisk(res + "r-pic.png"));
  EXPECT_TRUE(notetest::LogHas("no note resource folder, nothing removed"));
}

// ------------------------------------------------------------------------------------------
// The worker's slots against a running pass

class NoteClearWorker : public ManagerFixture {};

TEST_F(NoteClearWorker, ClearingWaitsForARunningPassAndReleasesTheClaim) {
  ASSERT_TRUE(MakeManager());
  // A reference to the worker's own flag, so the manager has to be made first.
  std::atomic<bool>& busy = NoteSyncWorkerProbe::Busy(*NoteWorker());
  struct Slot {
    const char* name;
    std::function<bool()> call;
    bool clears;  // the synced note goes; otherwise it is re-keyed
  };
  const std::vector<Slot> slots = {
      {"CleansLocalDirtyData", [this] { return NoteWorker()->CleansLocalDirtyData(); }, false},
      {"ClearFullSync", [this] { return NoteWorker()->ClearFullSync(); }, true},
  };
  for (const auto& slot : slots) {
    SCOPED_TRACE(slot.name);
    NoteDBModule store;
    // The first slot leaves its re-keyed note behind; without emptying the table the second would
    // not start from "n-synced" alone.
    std::string clear = "delete from Note;";
    ASSERT_TRUE(store.Update(clear));
    auto note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
    note->guid = "n-synced";
    note->noteBookGuid = "nb";
    note->updateSequenceNum = 3;
    ASSERT_TRUE(store.WriteCloudElementLocally(note));
    // Reads the table afresh on each call, so it serves both during the wait and afterwards. It
    // uses EXPECT because ASSERT cannot be used in a function that returns a value.
    auto guids = [&store] {
      std::list<std::shared_ptr<Note>> notes;
      EXPECT_TRUE(store.GetAllNote(notes));
      std::vector<std::string> out;
      for (const auto& n : notes) out.push_back(n->guid);
      return out;
    };

    notetest::ExpectWaitsForClaim(
        busy, [&] { EXPECT_TRUE(slot.call()); },
        // The pass's rows are untouched while it runs.
        [&] { EXPECT_EQ(guids(), std::vector<std::string>{"n-synced"}); });
    const auto after = guids();
    if (slot.clears) {
      EXPECT_TRUE(after.empty());
    } else {
      // Must stop the test on a wrong size, since the next line reads the first element.
      ASSERT_EQ(after.size(), 1u);
      EXPECT_NE(after[0], "n-synced");  // re-keyed
    }
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
