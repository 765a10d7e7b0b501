// The executors' album lookups over a real store: the album of an item's folder, a display name
// by album id, and the versions of a finished cloud job.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"
#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"

namespace {
namespace OLMAR_UNITY_ID {

// Checks the lookups that the executors make in the album tables, against a real store and without
// a cloud or a controller. SetUp fills AlbumFolder and AlbumFront with rows picked for the edge
// cases, and the tests call SyncDown directly and read the tables back. PerfectFolderId both
// answers through its out arguments and may write the id to the item, so its test watches the two
// effects separately.
class SyncDownLookups : public albumtest::AlbumDb {
 protected:
  void SetUp() override {
    AlbumDb::SetUp();
    // A skip in the base SetUp does not stop this function, so it has to leave here before it
    // opens the store.
    if (IsSkipped()) return;
    store = Open();
    down.Initialize(nullptr, store.get());
    // Rows 2 and 3 share one clientPath on purpose, and the higher _id counts as the newer album.
    // The doubled quote is SQL's way to write the folder it's.
    Sql("insert into AlbumFolder(_id, folderId, clientPath, clientBucketDisplayName) values "
        "(1, 'f-root', '', 'Root'), (2, 'f-old', '/Pics/Camera', 'Old camera'), "
        "(3, 'f-new', '/Pics/Camera', 'Camera'), (4, 'f-quote', '/Pics/it''s', 'Quoted'), "
        "(5, '', '/Pics/Local', 'Local only');"
        "insert into AlbumFront(_id, metaId, folderId, version) values (9, 'm9', 'kept', 1), "
        "(10, 'm10', '', 1), (11, 'm11', '', 2);");
  }
  std::unique_ptr<AlbumSpace::SyncDb> store;
  // Declared after store, so it is destroyed first, while the store it was given is still alive.
  AlbumSpace::SyncDown down;
};

TEST_F(SyncDownLookups, ItemFolderFindsItsNewestAlbum) {
  struct Case {
    const char* name;
    std::string path;
    bool found;
    const char* folderId;     // out, "untouched" when not found
    const char* displayName;  // out
    const char* stored;       // the item's folderId afterwards
  };
  const Case cases[] = {
      {"two albums share the folder: the newer", "/Pics/Camera/IMG_1.jpg", true, "f-new", "Camera", "f-new\n"},
      {"a quote in the folder", "/Pics/it's/a.jpg", true, "f-quote", "Quoted", "f-quote\n"},
      {"backslashes read as slashes", "\\Pics\\Camera\\b.jpg", true, "f-new", "Camera", "f-new\n"},
      {"no slash: the album with an empty folder", "a.jpg", true, "f-root", "Root", "f-root\n"},
      {"an album not yet in the cloud: the id is not written", "/Pics/Local/c.jpg", true, "", "Local only",
       "kept\n"},
      {"no album", "/Elsewhere/d.jpg", false, "untouched", "untouched", "kept\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The known value is put back for each case, so that kept afterwards means the lookup did not
    // write to the item.
    Sql("update AlbumFront set folderId='kept' where _id=9;");
    std::string path = c.path;
    std::string folderId = "untouched";
    std::string displayName = "untouched";
    // The folder is the path up to its last slash: /Pics/Camera/IMG_1.jpg gives /Pics/Camera,
    // which matches rows 2 and 3, and f-new wins. When no album matches, both out arguments must
    // keep what the caller put in them.
    EXPECT_EQ(down.PerfectFolderId(path, 9, folderId, displayName), c.found);
    EXPECT_EQ(folderId, c.folderId);
    EXPECT_EQ(displayName, c.displayName);
    EXPECT_EQ(Sql("select folderId from AlbumFront where _id=9;"), c.stored);
  }
  EXPECT_TRUE(albumtest::AlbumLogHas("floder table no exist[/Elsewhere]"));
}

TEST_F(SyncDownLookups, DisplayNameByAlbumId) {
  std::string known = "f-old";
  // Read as part of a condition, this text would match many albums; the blank result shows that it
  // is compared as a plain value.
  std::string quoted = "x' or '1'='1";
  std::string empty;
  EXPECT_EQ(down.GetBucketDisplayName(known), "Old camera");
  EXPECT_EQ(down.GetBucketDisplayName(quoted), "");
  EXPECT_EQ(down.GetBucketDisplayName(empty), "Local only");
}

TEST_F(SyncDownLookups, JobVersionsReachTheirItemsOnly) {
  std::vector<AlbumSpace::stMetaDataItem> none;
  EXPECT_FALSE(down.UpdateFrontVersion(none));
  EXPECT_TRUE(albumtest::AlbumLogHas("empty"));
  std::vector<AlbumSpace::stMetaDataItem> items(3);
  items[0].metaId = "m10";
  items[0].version = 70;
  // Taken as SQL this would reach item m9, whose version must stay at 1. It matches no item as a
  // value, and the call still returns true and updates the entries before and after it.
  items[1].metaId = "gone' or metaId='m9";
  items[1].version = 80;
  items[2].metaId = "m11";
  items[2].version = 90;
  EXPECT_TRUE(down.UpdateFrontVersion(items));
  EXPECT_EQ(Sql("select _id, version from AlbumFront order by _id;"), "9|1\n10|70\n11|90\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
