// Sorting an album's items into media objects and where each kind places its files, without a
// phone: the index is a fresh SQLite file, so every file needs a backup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/SDK/Common/TAlbumReport.h"
#include "backup/SDK/Model/TAlbum/FileManager/FileManager.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackInfoData.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackupInfo.h"
#include "backup/SDK/Model/TAlbum/TDatabase/TAlbumDB.h"
#include "backup/SDK/Model/TAlbum/TItemObject/DirObject.h"
#include "backup/SDK/Model/TAlbum/TPhoto/TBurst.h"
#include "backup/SDK/Model/TAlbum/TPhoto/TLivePhoto.h"
#include "backup/SDK/Model/TAlbum/TPhoto/TVirtualVideo.h"
#include "backup/SDK/Model/TAlbum/TPhoto/ThumbInfo.h"
#include "tests/backup/SDK/VaultTestSupport.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace TBackup;

// The parts a DirObject works with, plus one album to sort. Add the items first, then call Sort.
// The object gets the addresses of these members, so the Album has to outlive it.
struct Album {
  Album() {
    vaulttest::LogPath();
    device = testsupport::MakeTempDir("kinds") + "/Dev";
    db.Init();
    db.Config(Path(device), err);
    dir.group_id = "100";
    dir.group_name = "Camera";
  }
  // Adds a plain item of 4 KiB and enters it in both the item list and the album's id list, which
  // keeps the two in step. Tests turn it into another kind through the returned pointer, before
  // Sort.
  BackInfoItemData* Item(long long id, const std::string& name, int mediaType = 1) {
    BackInfoItemData* item = pool.acquire();
    item->Init();
    item->phone_id = id;
    item->display_name = name;
    item->media_type = mediaType;
    item->size = 4096;
    item->live_photo = "0";  // as a phone page gives an item without the key
    item->virtual_video_id = "0";
    items.push_back(item);
    dir.phone_file_list.push_back(id);
    return item;
  }
  // A failed Init is recorded as a test failure, but the object is still returned.
  std::unique_ptr<DirObject> Sort() {
    auto object = std::make_unique<DirObject>(&pool, &files, &thumbs, &progress);
    EXPECT_TRUE(object->Init(&db, &link, &dir, items));
    return object;
  }
  // Runs before the members are destroyed, so the pool is still there to take the items back.
  ~Album() {
    for (auto* item : items) pool.release(item);
  }

  std::string device, err;
  BackInfoItemPool pool;
  LocalFilePool files;
  ThumbInfo thumbs;
  BackupInfo progress;
  FileManager link;
  TAlbumDB db;
  BackInfoDirData dir;
  BackInfoItemList items;
  DirConfigInfo names;
};

std::vector<int> Kinds(const DirObject& object) {
  std::vector<int> kinds;
  for (const auto& photo : object.Photos()) kinds.push_back(photo->Type());
  return kinds;
}

// Eleven items become seven objects. A composite stands where its first item stood: the burst of
// 2, 4 and 5 comes second, before the video 3, and the live photo of 6 and 7 comes fourth. Media
// type 3 gives a video, and type 2 is dropped.
TEST(MediaKinds, ItemsAreSortedByTypeAndKeysCompositesAtTheirFirstItem) {
  Album a;
  a.Item(1, "P.jpg");
  a.Item(2, "B1.jpg")->group_id = 9;
  a.Item(3, "V.mp4", 3);
  a.Item(4, "B2.jpg")->group_id = 9;
  auto* both = a.Item(5, "X.jpg");
  both->group_id = 9;  // a burst member first, whatever its live key
  both->live_photo = "55";
  a.Item(6, "L.jpg")->live_photo = "55";
  a.Item(7, "L.mp4", 3)->live_photo = "55";
  a.Item(8, "L2.jpg")->live_photo = "55";  // the photo place is taken: a live photo of its own
  a.Item(9, "PANO.jpg")->fullview = 1;
  a.Item(10, "VV.mp4", 3)->virtual_video_id = "clip7";
  a.Item(11, "doc.pdf", 2);  // no media object
  auto object = a.Sort();
  EXPECT_EQ(Kinds(*object), (std::vector<int>{Photo, Burst, Video, LivePhoto, LivePhoto, Panorama, VirtualVideo}));
  auto* burst = dynamic_cast<TBurst*>(object->Photos()[1].get());
  ASSERT_NE(burst, nullptr);
  EXPECT_EQ(burst->Members().size(), 3u);
  // Item 5 is listed here and not in the live photo below, so the burst key wins over the live
  // key.
  EXPECT_EQ(burst->ToString(), "burst photo 2: 2 4 5");
  EXPECT_EQ(object->Photos()[3]->ToString(), "live photo 6: (photo)6 (video)7");
  EXPECT_EQ(object->Photos()[4]->ToString(), "live photo 8: (photo)8");
}

// Sorting gives four objects in this order: the burst of 1 and 2, the live photo 3, the virtual
// video 4 and the photo 5. The indexes below rely on it.
TEST(MediaKinds, PlacesFilesCountsKiBAndRefusesALivePhotoWithoutPhoto) {
  Album a;
  a.Item(1, "A.jpg")->group_id = 9;
  a.Item(2, "B.jpg")->group_id = 9;
  a.Item(3, "clip.mp4", 3)->live_photo = "77";  // video only
  auto* vv = a.Item(4, "my.clip.mp4", 3);
  vv->virtual_video_id = "clip7";
  a.Item(5, "small", 1)->size = 1023;
  a.thumbs.ids = {};
  auto object = a.Sort();
  TAlbumReport totals;
  std::string message;
  const auto mark = vaulttest::LogMark();
  // The live photo without a photo is only logged and left out; the call still succeeds for the
  // rest of the album.
  ASSERT_TRUE(object->HandlePhoneData(Path(a.device), a.names, totals, message));
  EXPECT_TRUE(vaulttest::Has(vaulttest::LogSince(mark), "photo not exists. 3"));

  auto* burst = dynamic_cast<TBurst*>(object->Photos()[0].get());
  ASSERT_NE(burst, nullptr);
  // The burst folder is named after the first member without its extension, A(burst), and the
  // other members go into it under their own names. Only the first member's record is a folder
  // item.
  EXPECT_EQ(burst->Members()[1]->newLocalFile->LocalFilePath.ToString(), a.device + "/Photo/Camera/A(burst)/B.jpg");
  EXPECT_TRUE(burst->Members()[0]->newLocalFile->IsFolderItem());
  EXPECT_FALSE(burst->Members()[1]->newLocalFile->IsFolderItem());
  // Two files of 4096 bytes make 8 KiB.
  EXPECT_EQ(burst->picSizeToBackup, 8);

  auto* video = dynamic_cast<TVirtualVideo*>(object->Photos()[2].get());
  ASSERT_NE(video, nullptr);
  // Only the last extension is cut for the folder name, so my.clip.mp4 gives my.clip. The album
  // name Camera is not part of this path.
  EXPECT_EQ(video->File()->newLocalFile->LocalFilePath.ToString(),
            a.device + "/Video/my.clip(virtualVideo)/my.clip.mp4");
  EXPECT_EQ(video->videoSizeToBackup, 4);
  EXPECT_EQ(object->Photos()[3]->picSizeToBackup, 0);  // 1023 bytes: 0 KiB
  // Pending bytes of the burst, the virtual video and the small photo; the refused live photo adds none.
  EXPECT_EQ(object->GetSizeBackup(), 4096 * 3 + 1023);
  // Not a count of files: the burst's two pictures and the small photo are three files, yet the
  // total is 2.
  EXPECT_EQ(totals.pic_num.load(), 2);
  EXPECT_EQ(totals.video_num.load(), 1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
