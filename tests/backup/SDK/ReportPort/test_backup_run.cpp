// The whole backup run (album list to the last file) against the stand-in phone, checked on disk
// and in the index through the sqlite3 program. Every run sends the phone-totals usage event, so
// this binary holds the report port's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>


#include "backup/SDK/Common/TAlbumReport.h"
#include "backup/SDK/Model/TAlbum/BackupHelper.h"
#include "backup/SDK/Model/TAlbum/FileManager/FileManager.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackupInfo.h"
#include "backup/SDK/Model/TAlbum/TDatabase/TAlbumDB.h"
#include "tests/backup/SDK/PhoneGet.h"
#include "tests/backup/SDK/PhoneSupport.h"
#include "tests/backup/SDK/VaultDbSupport.h"
#include "tests/backup/SDK/VaultTestSupport.h"
#include "tests/support/FileTree.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
using phonestandin::PhoneAlbum;
using phonestandin::PhoneItem;
using phonestandin::PatternBytes;
using TBackup::BackupErrorCode;
using vaulttest::Has;

// The requests for file contents and for file details, counted apart: a run with nothing to do
// must make neither, and a run that ends early must not get as far as the second.
constexpr const char* kDownload = "/pc_file_manager/download";
constexpr const char* kDownloadInfo = "/pc_file_manager/download_info";

PhoneItem Item(long long id, const std::string& name, long long size = 3000) {
  return vaulttest::PhoneFile(id, "/sdcard/DCIM/" + name, size);
}

PhoneItem VideoItem(long long id, const std::string& name, long long size = 5000) {
  PhoneItem item = Item(id, name, size);
  // 3 marks a video in the phone's list, and such items land under Video, unless they belong to a
  // live photo. Item leaves the type of an image.
  item.mediaType = 3;
  item.mimeType = "video/mp4";
  return item;
}

// The item under another name on the phone than its path gives.
PhoneItem Named(PhoneItem item, const std::string& displayName) {
  item.displayName = displayName;
  return item;
}

// Adds to album one copy of file per display name, with ids counted on from id.
void AddNamed(PhoneAlbum& a, const std::string& album, long long& id, const std::string& file,
              std::initializer_list<const char*> displayNames) {
  // The id is taken by reference and counted on, so the caller goes on with the next free one.
  // Five names starting at id 1 leave it at 6.
  for (const char* name : displayNames) a.AddItem(album, Named(Item(id++, file), name));
}

using testsupport::Tree;

// A phone whose album is empty (the test fills it), a save folder and the run's parts.
struct RunRig {
  // The order matters: the phone must listen before info can point at it, and the link, index and
  // progress must be set up before the helper is given them. The return type is void because the
  // ASSERT macros return without a value.
  void Start() {
    REQUIRE_PROGRAM("sqlite3");
    vaulttest::LogPath();
    phone = std::make_unique<phonestandin::StandinPhone>();
    ASSERT_TRUE(phone->Start());
    root = testsupport::MakeTempDir("run");
    save = root + "/save";
    device = save + "/Dev";
    info.SetDeviceName("Dev");
    info.SetSavePath(TBackup::Path(save));
    info.SetAutoBackup(true);
    vaulttest::PointAt(info, *phone);
    ASSERT_TRUE(link.Config(&info));
    ASSERT_TRUE(db.Init());
    ASSERT_TRUE(db.Config(TBackup::Path(device), err)) << err;
    progress.Init("Dev", &db, nullptr);
    progress.CheckFirstTimeBackup(err);
    helper.Init();
    // Run takes none of these again, so the helper works on the rig's own objects. A later change
    // to info, such as switching the backup off, is seen by the next run without a new Config.
    ASSERT_TRUE(helper.Config(&link, &info, &progress, &db, &report));
    helper.SetSavePath(TBackup::Path(device));
  }

  // Album 100 "Camera" with IMG_1.jpg up to IMG_<count>.jpg, of size bytes each.
  void FillCamera(long long count, long long size = 3000) {
    // Items are added in id order, so the run reaches IMG_1 first. Tests that slow down the third
    // file rely on the first two being finished by then.
    phone->Edit([count, size](PhoneAlbum& a) {
      a.AddAlbum("100", "Camera");
      for (long long id = 1; id <= count; ++id) a.AddItem("100", Item(id, "IMG_" + std::to_string(id) + ".jpg", size));
    });
  }

  // The request list, code and message are cleared first, so what a test reads afterwards belongs
  // to this run alone. The return value and the code are separate results: a switched-off backup
  // returns true with BackupSwitchOff.
  bool RunOnce() {
    phone->Server().ClearRequests();
    code = TBackup::NoError;
    message.clear();
    return helper.Run(code, message);
  }
  std::size_t Downloads() { return phone->Server().RequestsTo(kDownload).size(); }
  // Reads the index through a separate program and connection, so it sees what is committed and
  // not what the library holds in memory. Columns are split by "|" and each row ends in a newline,
  // hence the "\n" in the expected texts.
  std::string Sql(const std::string& sql) { return vaulttest::Cli(device + "/.database/.albumBackup", sql); }
  std::string Read(const std::string& rel) { return testsupport::ReadFile(device + "/" + rel); }
  // Only the index file itself is taken out. Anything else a run leaves in the device folder shows
  // up and breaks the comparison.
  std::set<std::string> Files() {
    auto files = Tree(device);
    files.erase(".database/.albumBackup");
    return files;
  }
  // Searches from root and not from the device folder, so a partial file left beside the save
  // folder is found too.
  bool NoPartials() {
    for (const auto& f : Tree(root))
      if (Has(f, ".vkpart")) return false;
    return true;
  }

  std::unique_ptr<phonestandin::StandinPhone> phone;
  // The folders nest: root holds save, and save holds Dev, the device folder. Tests compare root
  // as a whole to see whether anything was written outside Dev.
  std::string root, save, device, err, message;
  DeviceInfo info;
  TBackup::FileManager link;
  TBackup::TAlbumDB db;
  TBackup::BackupInfo progress;
  TBackup::TAlbumReport report;
  // Declared after the objects it was configured with, so it is destroyed before them.
  TBackup::BackupHelper helper;
  BackupErrorCode code = TBackup::NoError;
};

// The rig is kept apart from the fixture so that table tests can build a new one for each case,
// with its own phone, folder and index.
class BackupRunFixture : public ::testing::Test, public RunRig {
 protected:
  void SetUp() override { Start(); }
};

TEST_F(BackupRunFixture, FirstRunSavesEveryMediaKindAndTheNextFetchesNothing) {
  phone->Edit([](PhoneAlbum& a) {
    a.AddAlbum("100", "Camera");
    a.AddAlbum("200", "Movies");
    // The third argument puts the album among the others: its photos are saved under
    // Photo/OtherAlbum/Trips and not under Photo/Trips.
    a.AddAlbum("300", "Trips", true);
    a.AddItem("100", Item(1, "IMG_1.jpg"));
    PhoneItem pano = Item(2, "PANO.jpg");
    pano.fullview = 1;
    a.AddItem("100", pano);
    for (long long id : {3, 4}) {
      PhoneItem shot = Item(id, "B" + std::to_string(id) + ".jpg", 2048);
      // Both shots carry the same group, so they share one folder named after the first of them:
      // B3(burst) holds B3.jpg and B4.jpg.
      shot.groupId = 9;
      a.AddItem("100", shot);
    }
    PhoneItem still = Item(5, "LIVE.jpg");
    still.livePhoto = "55";
    PhoneItem clip = VideoItem(6, "LIVE.mp4");
    clip.livePhoto = "55";
    a.AddItem("100", clip);  // the video first: the folder still takes the photo's name
    a.AddItem("100", still);
    a.AddItem("100", VideoItem(7, "VID.mp4"));
    a.AddItem("200", VideoItem(7, "VID.mp4"));  // one video in two albums
    PhoneItem vv = VideoItem(8, "VV.mp4", 4096);
    // The id links the item to a second file on the phone. Both are saved in one folder, the
    // second under the fixed name movie_basic.mp4.
    vv.virtualVideoId = "clip7";
    a.AddItem("200", vv);
    a.AddVirtualVideoFile("clip7", "second file");
    PhoneItem other = Item(9, "doc.pdf");
    other.mediaType = 2;  // neither image nor video: not backed up
    a.AddItem("200", other);
    a.AddItem("300", Item(10, "T.jpg"));
  });
  ASSERT_TRUE(RunOnce()) << message;
  EXPECT_EQ(code, TBackup::NoError);
  const std::set<std::string> expected = {
      "Photo/Camera/IMG_1.jpg",
      "Photo/Camera/PANO.jpg",
      "Photo/Camera/B3(burst)/B3.jpg",
      "Photo/Camera/B3(burst)/B4.jpg",
      "Photo/Camera/LIVE(livePhoto)/LIVE.jpg",
      "Photo/Camera/LIVE(livePhoto)/LIVE.mp4",
      "Video/VID.mp4",
      "Video/VID(1).mp4",  // the second album's copy of the same video
      "Video/VV(virtualVideo)/VV.mp4",
      "Video/VV(virtualVideo)/movie_basic.mp4",
      "Photo/OtherAlbum/Trips/T.jpg",
  };
  EXPECT_EQ(Files(), expected);
  EXPECT_EQ(Read("Photo/Camera/B3(burst)/B4.jpg"), PatternBytes(4, 2048));
  EXPECT_EQ(Read("Video/VV(virtualVideo)/movie_basic.mp4"), "second file");
  EXPECT_TRUE(NoPartials());
  // One row per item and album; the second file of a virtual video has none of its own.
  EXPECT_EQ(Sql("select count(*) from BackInfoItemData;"), "10\n");
  // Seven items of Camera, two of Movies and one of Trips. Video 7 counts in both its albums and
  // document 9 in none.
  EXPECT_EQ(Sql("select count(*) from LocalFileInfo;"), "10\n");
  EXPECT_EQ(Sql("select group_id from BackInfoDirData order by group_id;"), "100\n200\n300\n");
  EXPECT_EQ(Sql("select LocalFilePath, FileSize, groupID from LocalFileInfo where PhoneFileID = 4;"),
            device + "/Photo/Camera/B3(burst)/B4.jpg|2048|100\n");
  // KiB: 4096 bytes of a virtual video count twice as downloaded.
  EXPECT_EQ(report.video_num.load(), 3);
  EXPECT_EQ(report.pic_num.load(), 5);

  ASSERT_TRUE(RunOnce()) << message;
  EXPECT_EQ(code, TBackup::NoError);
  // An unchanged phone and an intact folder cost only the album list: the index and the files on
  // disk are enough to decide that nothing is due.
  EXPECT_EQ(Downloads(), 0u);
  EXPECT_EQ(phone->Server().RequestsTo(kDownloadInfo).size(), 0u);
  EXPECT_FALSE(progress.IsNeedBackup());
  EXPECT_EQ(Files(), expected);
}

// What changed on the phone or on disk between two runs, and what the second run leaves.
TEST_F(BackupRunFixture, LaterRunsFollowChangesOnThePhoneAndOnDisk) {
  struct Case {
    const char* name;
    std::function<void(RunRig&)> change;
    std::size_t downloads;
    std::set<std::string> files;
  };
  const std::string img = "Photo/Camera/IMG_1.jpg";
  const Case cases[] = {
      {"size changed", [](RunRig& f) { f.phone->Edit([](PhoneAlbum& a) { a.ResizeItem(1, 3100); }); }, 1,
       {img, "Photo/Camera/IMG_1(1).jpg"}},
      {"date changed", [](RunRig& f) { f.phone->Edit([](PhoneAlbum& a) { a.RedateItem(1, 5); }); }, 1,
       {img, "Photo/Camera/IMG_1(1).jpg"}},
      {"renamed on the phone",
       [](RunRig& f) { f.phone->Edit([](PhoneAlbum& a) { a.RenameItem(1, "Trip.jpg"); }); }, 0,
       {img, "Photo/Camera/Trip.jpg"}},
      {"album renamed",
       [](RunRig& f) { f.phone->Edit([](PhoneAlbum& a) { a.RenameAlbum("100", "Holiday"); }); }, 0,
       {img, "Photo/Holiday/IMG_1.jpg"}},
      {"local copy deleted", [&](RunRig& f) { fs::remove(f.device + "/" + img); }, 1, {img}},
      {"local copy truncated", [&](RunRig& f) { fs::resize_file(f.device + "/" + img, 10); }, 1,
       {img, "Photo/Camera/IMG_1(1).jpg"}},
      {"renamed with the local copy gone",
       [&](RunRig& f) {
         // With the local copy gone there is nothing to copy from, so the rename costs one
         // download, and only the new name exists afterwards.
         fs::remove(f.device + "/" + img);
         f.phone->Edit([](PhoneAlbum& a) { a.RenameItem(1, "Trip.jpg"); });
       },
       1, {"Photo/Camera/Trip.jpg"}},
      {"album renamed with the local copy truncated",
       [&](RunRig& f) {
         // A copy cut to 10 bytes no longer matches its stored size and cannot serve as the
         // source. The photo is fetched into the new album's folder and the short file stays where
         // it was.
         fs::resize_file(f.device + "/" + img, 10);
         f.phone->Edit([](PhoneAlbum& a) { a.RenameAlbum("100", "Holiday"); });
       },
       1, {img, "Photo/Holiday/IMG_1.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, since files and rows left by one case would change the next one's
    // numbering and downloads.
    RunRig f;
    f.Start();
    f.FillCamera(1);
    ASSERT_TRUE(f.RunOnce()) << f.message;
    c.change(f);
    ASSERT_TRUE(f.RunOnce()) << f.message;
    EXPECT_EQ(f.code, TBackup::NoError);
    EXPECT_EQ(f.Downloads(), c.downloads);
    EXPECT_EQ(f.Files(), c.files);
    // The stored row names a complete copy, and the next run has nothing to do.
    const std::string row = f.Sql("select LocalFilePath || '|' || FileSize from LocalFileInfo;");
    const std::string path = row.substr(0, row.find('|'));
    // The row reads like "<path>|3100\n". The part after the bar still has its newline, so one is
    // added to the size on disk before comparing.
    EXPECT_EQ(std::to_string(fs::file_size(path)) + "\n", row.substr(row.find('|') + 1)) << row;
    // One row after two runs: the second run replaced the item's row instead of adding another for
    // the new copy.
    EXPECT_EQ(f.Sql("select count(*) from LocalFileInfo;"), "1\n");
    ASSERT_TRUE(f.RunOnce());
    EXPECT_EQ(f.Downloads(), 0u);
    EXPECT_FALSE(f.progress.IsNeedBackup());
  }
}

// A fault on one file of an album: the others are saved, the faulty one leaves nothing, and once
// the fault is cleared the next run completes the album.
TEST_F(BackupRunFixture, FailedFilesLeaveNothingAndTheNextRunCompletesTheAlbum) {
  struct Case {
    const char* name;
    std::function<void(RunRig&)> fault;
    std::function<void(RunRig&)> clear;
    BackupErrorCode code;
    std::set<std::string> files;
  };
  const std::string bad = "/sdcard/DCIM/IMG_2.jpg";
  // Builds a fault setter for one HTTP status. The inner lambda holds its own copies of the path
  // and the value, so it stays valid after this call returns.
  auto status = [bad](int value) {
    return [bad, value](RunRig& f) {
      standin::Faults faults;
      faults.status = value;
      f.phone->SetFileFault(bad, faults);
    };
  };
  auto clearFault = [bad](RunRig& f) { f.phone->SetFileFault(bad, standin::Faults()); };
  const std::set<std::string> others = {"Photo/Camera/IMG_1.jpg", "Photo/Camera/IMG_3.jpg"};
  // A 404 means the phone no longer has the file, so the run still counts as complete. A 500, a
  // cut body and a body shorter than listed all fail the run, but only after the other files are
  // saved.
  const Case cases[] = {
      {"404 mid-album", status(404), clearFault, TBackup::NoError, others},
      {"500", status(500), clearFault, TBackup::AlbumDownloadFailed, others},
      {"cut body",
       [bad](RunRig& f) {
         standin::Faults faults;
         // The connection closes after 100 of the 3000 bytes, so the transfer itself breaks off.
         faults.closeAfterBytes = 100;
         f.phone->SetFileFault(bad, faults);
       },
       clearFault, TBackup::AlbumDownloadFailed, others},
      {"short body",
       [](RunRig& f) {
         // This fault belongs to the item and not to the server, so the item is replaced: it is
         // listed with 3000 bytes but serves 100. The clearing step must replace it again, because
         // resetting the server's faults would not change it.
         f.phone->Edit([](PhoneAlbum& a) {
           a.DeleteItem(2);
           PhoneItem item = Item(2, "IMG_2.jpg");
           item.bytesKind = phonestandin::BytesKind::Short;
           item.servedBytes = 100;
           a.AddItem("100", item);
         });
       },
       [](RunRig& f) {
         f.phone->Edit([](PhoneAlbum& a) {
           a.DeleteItem(2);
           a.AddItem("100", Item(2, "IMG_2.jpg"));
         });
       },
       TBackup::AlbumDownloadFailed, others},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig f;
    f.Start();
    f.FillCamera(3);
    c.fault(f);
    EXPECT_EQ(f.RunOnce(), c.code == TBackup::NoError) << f.message;
    EXPECT_EQ(f.code, c.code);
    if (c.code != TBackup::NoError) {
      EXPECT_EQ(f.message, "phone album download failed");
    }
    EXPECT_EQ(f.Files(), c.files);
    EXPECT_TRUE(f.NoPartials());
    // The failed file has neither a local row nor an item row; the next check compares both
    // tables. A row without a file would make the next run take it for saved.
    EXPECT_EQ(f.Sql("select PhoneFileID from LocalFileInfo order by PhoneFileID;"), "1\n3\n");
    EXPECT_EQ(f.Sql("select PhoneFileID from LocalFileInfo order by PhoneFileID;"),
              f.Sql("select phone_id from BackInfoItemData order by phone_id;"));
    // The good download after the failed one moved from pending to saved.
    EXPECT_EQ(f.progress.Snapshot().HasBackupCnt, 2);
    EXPECT_EQ(f.Sql("select count(*) from BackInfoDirData;"), "1\n");

    c.clear(f);
    ASSERT_TRUE(f.RunOnce()) << f.message;
    // One request: the two files saved in the failed run are recognised and only IMG_2 is fetched.
    EXPECT_EQ(f.Downloads(), 1u);
    EXPECT_EQ(f.Read("Photo/Camera/IMG_2.jpg"), PatternBytes(2, 3000));
    EXPECT_EQ(f.Sql("select count(*) from LocalFileInfo;"), "3\n");
  }
}

TEST_F(BackupRunFixture, CompositeFailuresKeepWhatWasSavedAndStayPending) {
  phone->Edit([](PhoneAlbum& a) {
    a.AddAlbum("100", "Camera");
    for (long long id : {1, 2}) {
      PhoneItem shot = Item(id, "B" + std::to_string(id) + ".jpg");
      shot.groupId = 9;
      a.AddItem("100", shot);
    }
    PhoneItem vv = VideoItem(3, "VV.mp4");
    vv.virtualVideoId = "clip7";  // no second file on the phone: 404
    a.AddItem("100", vv);
  });
  standin::Faults faults;
  faults.status = 500;
  phone->SetFileFault("/sdcard/DCIM/B2.jpg", faults);
  EXPECT_FALSE(RunOnce());
  EXPECT_EQ(code, TBackup::AlbumDownloadFailed);
  // The saved shot keeps its file and rows; the clip fetched now goes with its failed pair.
  EXPECT_EQ(Files(), std::set<std::string>{"Photo/Camera/B1(burst)/B1.jpg"});
  EXPECT_EQ(Sql("select PhoneFileID from LocalFileInfo;"), "1\n");
  // The run must still report work to do, or the missing shot and the video pair would not be
  // tried again.
  EXPECT_TRUE(progress.IsNeedBackup());
  EXPECT_TRUE(NoPartials());

  phone->SetFileFault("/sdcard/DCIM/B2.jpg", standin::Faults());
  phone->Edit([](PhoneAlbum& a) { a.AddVirtualVideoFile("clip7", "pair"); });
  ASSERT_TRUE(RunOnce()) << message;
  EXPECT_EQ(Downloads(), 3u);  // the missing shot, the clip and its second file
  // The late shot joins the folder B1(burst) made in the first run instead of opening a second one
  // named after itself.
  EXPECT_EQ(Files(), (std::set<std::string>{"Photo/Camera/B1(burst)/B1.jpg", "Photo/Camera/B1(burst)/B2.jpg",
                                            "Video/VV(virtualVideo)/VV.mp4",
                                            "Video/VV(virtualVideo)/movie_basic.mp4"}));
}

TEST_F(BackupRunFixture, RunEndsEarlyForAFailedListTheSwitchAndTheDiskSpace) {
  FillCamera(1);
  phone->SetAnswerFault("/pc_back/album_info", phonestandin::AnswerFault::NotJson);
  EXPECT_FALSE(RunOnce());
  EXPECT_EQ(code, TBackup::AlbumInfoFailed);
  EXPECT_EQ(message, "failed to obtain album information of the phone");
  phone->SetAnswerFault("/pc_back/album_info", phonestandin::AnswerFault::None);

  info.SetAutoBackup(false);
  // A closed switch is not an error: the run returns true and only the code and message tell that
  // nothing was done. It ends before any file details are asked for.
  EXPECT_TRUE(RunOnce());
  EXPECT_EQ(code, TBackup::BackupSwitchOff);
  EXPECT_EQ(message, "backup button is closed");
  EXPECT_EQ(phone->Server().RequestsTo(kDownloadInfo).size(), 0u);
  EXPECT_TRUE(Files().empty());

  info.SetAutoBackup(true);
  phone->Edit([](PhoneAlbum& a) {
    // 2^60 bytes are more than a test machine has free. The item serves no bytes, since the run
    // has to stop before it asks for them.
    PhoneItem huge = Item(2, "HUGE.jpg", 1LL << 60);
    huge.bytesKind = phonestandin::BytesKind::None;
    a.AddItem("100", huge);
  });
  EXPECT_FALSE(RunOnce());
  EXPECT_EQ(code, TBackup::DiskSpaceNotEnough);
  const auto slash = message.find('/');
  ASSERT_NE(slash, std::string::npos) << message;
  // The text before the slash is the space needed. It includes the 3000 bytes of IMG_1, which
  // neither of the two earlier runs saved. The number after the slash depends on the machine, so
  // it only has to be above zero.
  EXPECT_EQ(message.substr(0, slash), std::to_string((1LL << 60) + 3000));
  EXPECT_GT(std::stoull(message.substr(slash + 1)), 0u);
  EXPECT_EQ(phone->Server().RequestsTo(kDownloadInfo).size(), 0u);
}

TEST_F(BackupRunFixture, HostileNamesAreRefusedAndNothingLandsOutsideTheSaveFolder) {
  // Taken after the rig is built, so the comparison below concerns only what the run itself added.
  const auto before = Tree(root);
  phone->Edit([](PhoneAlbum& a) {
    a.AddAlbum("100", "Camera");
    a.AddAlbum("200", "../up");
    long long id = 1;
    // These take ids 1 to 5, the burst shot is 6, good.jpg is 7 and up.jpg is 8. The last has a
    // plain name and is refused for its album's name alone, which is why the log is searched for
    // 8.
    AddNamed(a, "100", id, "ok.jpg", {"../x.jpg", "/abs.jpg", "a/b.jpg", "..", "a\\b.jpg"});
    PhoneItem burst = Named(Item(id++, "../B.jpg"), "../B.jpg");
    burst.groupId = 4;
    a.AddItem("100", burst);
    a.AddItem("100", Item(id++, "good.jpg"));
    a.AddItem("200", Item(id++, "up.jpg"));
  });
  const auto mark = vaulttest::LogMark();
  // Refused names do not fail the run: it returns true, and the one acceptable photo is saved as
  // usual.
  ASSERT_TRUE(RunOnce()) << message;
  EXPECT_EQ(Files(), std::set<std::string>{"Photo/Camera/good.jpg"});
  EXPECT_EQ(Sql("select count(*) from LocalFileInfo;"), "1\n");
  EXPECT_EQ(Downloads(), 1u);
  EXPECT_TRUE(Has(vaulttest::LogSince(mark), "prebackup failure. 8"));
  for (const auto& f : Tree(root))
    if (!before.count(f)) {
      // rfind with position 0 matches only at the start, so this asks whether the new path begins
      // with the device folder.
      EXPECT_EQ(f.rfind("save/Dev/", 0), 0u) << f;
    }
}

// While a run streams its third file, the index is in write-ahead mode, synced once a second
// rather than at every commit, on the library's own connection, and another reader sees the
// first two files' rows.
TEST_F(BackupRunFixture, DuringARunEveryFileIsCommittedAtOnce) {
  FillCamera(3, 64 * 1024);
  standin::Faults slow;
  // 64 KiB in pieces of 4 KiB every 50 ms take about 0.8 s. All checks made during the run must
  // fit into that time.
  slow.trickleBytes = 4096;
  slow.trickleIntervalMs = 50;
  phone->SetFileFault("/sdcard/DCIM/IMG_3.jpg", slow);
  // The synchronous setting belongs to a connection and is not stored in the file, so it has to be
  // read through the library's own connection. The sqlite3 program would report its own value.
  const auto pragma = [&](const std::string& sql) {
    TBackup::DBRows rows;
    std::string error;
    EXPECT_TRUE(db.Select(sql, rows, error)) << error;
    return rows.empty() || rows.front().empty() ? std::string() : rows.front().front();
  };
  const std::string before = pragma("PRAGMA synchronous;");
  // RunOnce does not switch the index over by itself. The test brackets the run with
  // BeginRunWrites and EndRunWrites, and the second comes after the join so that the mode does not
  // change under a running job.
  ASSERT_TRUE(db.BeginRunWrites());
  bool result = false;
  std::thread job([&] { result = RunOnce(); });
  // A file is written under a hidden name next to its final place. Since files are fetched in
  // order, the third one's partial file shows that the first two are finished.
  const std::string partial = device + "/Photo/Camera/.IMG_3.jpg.vkpart";
  for (int waited = 0; waited < 10000 && !fs::exists(partial); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_EQ(pragma("PRAGMA synchronous;"), "1");  // NORMAL
  // The journal mode is kept in the database file, so another program sees it. Two rows during the
  // run prove that each file's row is committed when the file is done and not at the end.
  EXPECT_EQ(Sql("PRAGMA journal_mode; select PhoneFileID, FileSize from LocalFileInfo order by PhoneFileID;"),
            "wal\n1|65536\n2|65536\n");
  job.join();
  EXPECT_TRUE(result) << message;
  db.EndRunWrites();
  EXPECT_EQ(pragma("PRAGMA synchronous;"), before);
  // Back in delete mode with all three rows, so the index is again a single file with no
  // write-ahead log beside it.
  EXPECT_EQ(Sql("PRAGMA journal_mode; select count(*) from LocalFileInfo;"), "delete\n3\n");
  EXPECT_EQ(Files(), (std::set<std::string>{"Photo/Camera/IMG_1.jpg", "Photo/Camera/IMG_2.jpg",
                                            "Photo/Camera/IMG_3.jpg"}));
}

// Files below root that lie outside the device folder, with their bytes.
std::map<std::string, std::string> Outside(const std::string& root) {
  std::map<std::string, std::string> files;
  // The bytes are kept with the names, so a file overwritten outside the device folder is noticed
  // as well as a new or missing one.
  for (const auto& f : Tree(root))
    if (f.rfind("save/Dev/", 0) != 0) files[f] = testsupport::ReadFile(root + "/" + f);
  return files;
}

// Names are judged after the library drops their invalid UTF-8: an album named ".\xFF." would
// otherwise become "..", put its photos into the device folder, and the next configuration's
// clean-up would take the photo named "database" there for an old index.
TEST_F(BackupRunFixture, NamesThatCollapseOnceConvertedAreRefused) {
  // Two files that must survive: one in a neighbour of the device folder and one above the save
  // folder, named as the clean-up would look for it.
  testsupport::WriteFile(save + "/Other/keep.jpg", "keep");
  testsupport::WriteFile(root + "/database", "beside the save folder");
  phone->Edit([](PhoneAlbum& a) {
    a.AddAlbum("100", "Camera");
    // Once invalid bytes are dropped, this name becomes "..", album 300's becomes empty and album
    // 400's becomes ".." as well, because \xC3 starts a sequence that never ends.
    a.AddAlbum("200", ".\xFF.");
    a.AddAlbum("300", "\xFF");
    a.AddAlbum("400", "..\xC3", true);
    a.AddItem("100", Item(1, "good.jpg"));
    a.AddItem("200", Item(2, "database"));
    a.AddItem("200", Item(3, "IMG_3.jpg"));
    a.AddItem("300", Item(4, "x.jpg"));
    a.AddItem("400", Item(5, "y.jpg"));
    long long id = 6;
    // Ids 6 to 10. After conversion they read "..", "..", empty, "/.." and ".": \xE2\x80 is a
    // three-byte sequence cut short. The paths on the phone stay ordinary, so the display name
    // alone causes the refusal.
    AddNamed(a, "100", id, "named.jpg", {".\xFF.", "..\xE2", "\xFF", "\xC3/..", "\xE2\x80."});
    a.AddItem("100", Named(VideoItem(id++, "clip.mp4"), ".\xFF."));
  });
  // The album page as the phone sends it, byte for byte.
  const std::string page = vaulttest::PhoneGet(*phone, "/pc_back/album_info?size=50&pageIndex=0");
  for (const char* bytes : {"\".\xFF.\"", "\"\xFF\"", "\"..\xC3\"", "\"\xC3/..\""})
    EXPECT_TRUE(Has(page, bytes)) << bytes;  // the phone sends the bytes unchanged
  const auto before = Outside(root);
  const auto mark = vaulttest::LogMark();
  ASSERT_TRUE(RunOnce()) << message;
  EXPECT_EQ(Files(), std::set<std::string>{"Photo/Camera/good.jpg"});
  EXPECT_EQ(Sql("select PhoneFileID from LocalFileInfo;"), "1\n");
  EXPECT_EQ(Downloads(), 1u);
  const std::string log = vaulttest::LogSince(mark);
  // Ids 2 and 3 are in album 200, 4 in 300, 5 in 400, 6 to 10 are the named photos and 11 is the
  // clip. Each must be refused on its own, and the run goes on after it.
  for (long long id = 2; id <= 11; ++id) EXPECT_TRUE(Has(log, "prebackup failure. " + std::to_string(id))) << id;
  EXPECT_EQ(Outside(root), before);

  // The next configuration of the device folder leaves everything in place.
  db.Close();
  ASSERT_TRUE(db.Config(TBackup::Path(device), err)) << err;
  EXPECT_EQ(Files(), std::set<std::string>{"Photo/Camera/good.jpg"});
  EXPECT_EQ(Outside(root), before);
}

// Pages that list an id twice, repeat themselves or never end: every listed id is saved once,
// and the list ends after the pages its total needs and one more, or at a page with no new id.
TEST_F(BackupRunFixture, RepeatingAndEndlessPagesEndTheListAndSaveEachIdOnce) {
  using phonestandin::PagingFault;
  constexpr long long kItems = 60;  // two pages of 50
  // The page counts in the table hold only for this page size: 60 items make one full page and one
  // of 10.
  ASSERT_EQ(helper.PageSize(), 50);
  // With 60 items two pages are due and one more is allowed. A repeated first page brings no new
  // id, so the list ends after 2 requests with 50 saved. Fresh ids without end are stopped by the
  // limit after 3 requests.
  const struct {
    const char* name;
    PagingFault fault;
    long long saved;
    std::size_t pages;
    bool warns;
  } cases[] = {
      {"album shifted by one", PagingFault::Overlapping, kItems, 2, false},
      {"never ends", PagingFault::NeverEnds, kItems, 3, true},  // the third page is empty
      {"first page again", PagingFault::Repeating, 50, 2, true},
      {"fresh ids for ever", PagingFault::Endless, kItems, 3, true},  // the total's two pages and one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig f;
    f.Start();
    f.FillCamera(kItems, 100);
    f.phone->SetPagingFault(c.fault);
    const auto mark = vaulttest::LogMark();
    ASSERT_TRUE(f.RunOnce()) << f.message;
    EXPECT_EQ(f.code, TBackup::NoError);
    EXPECT_EQ(f.phone->Server().RequestsTo("/pc_back/album_info").size(), c.pages);
    std::set<std::string> expected;
    for (long long id = 1; id <= c.saved; ++id) expected.insert("Photo/Camera/IMG_" + std::to_string(id) + ".jpg");
    EXPECT_EQ(f.Files(), expected);
    // Equal totals and distinct totals show that an id listed on two pages got one row.
    EXPECT_EQ(f.Sql("select count(*), count(distinct PhoneFileID) from LocalFileInfo;"),
              std::to_string(c.saved) + "|" + std::to_string(c.saved) + "\n");
    EXPECT_EQ(Has(vaulttest::LogSince(mark), "the album list ends there"), c.warns);
    // Counts the ids in the stored list as commas plus one: "[1,2,3]" has 7 characters, 5 without
    // commas, so 7 - 5 + 1 = 3. In the endless case the list also holds the 50 ids of the extra
    // page, 110 in all, though only 60 files were saved.
    EXPECT_EQ(f.Sql("select length(phone_file_list) - length(replace(phone_file_list, ',', '')) + 1 "
                    "from BackInfoDirData;"),
              std::to_string(c.fault == PagingFault::Endless ? kItems + 50 : c.saved) + "\n");
  }
}

TEST_F(BackupRunFixture, CancelInsideATrickledFileLeavesNoTraceOfIt) {
  phone->Edit([](PhoneAlbum& a) {
    a.AddAlbum("100", "Camera");
    a.AddItem("100", Item(1, "BIG.mp4", 64LL << 20));
    a.AddItem("100", Item(2, "after.jpg"));
  });
  standin::Faults slow;
  // 64 MiB in pieces of 64 KiB every 50 ms would take about 51 s, so the run can end within the 2
  // s allowed below only by being cut off.
  slow.trickleBytes = 64 * 1024;
  slow.trickleIntervalMs = 50;
  phone->SetFileFault("/sdcard/DCIM/BIG.mp4", slow);
  std::atomic<bool> done{false};
  // Starts as true so that the later check for false can pass only if the run really returned
  // false.
  bool result = true;
  std::thread job([&] {
    result = RunOnce();
    done = true;
  });
  // Waits up to 4 s for the download request, then a little longer so that the cancel falls inside
  // the body and not before the first byte.
  for (int i = 0; i < 200 && Downloads() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  // The flag is set before the transfer is cut, so it already stands when the broken download
  // returns to the run and after.jpg is not started.
  helper.m_cancel = true;
  link.CancelDownload(true);
  job.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(result);
  // A cancelled run reports the same code as a failed download, so the code alone does not tell
  // the two apart.
  EXPECT_EQ(code, TBackup::AlbumDownloadFailed);
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(NoPartials());
  EXPECT_EQ(Sql("select count(*) from LocalFileInfo;"), "0\n");
  link.CancelDownload(false);
}

// The whole index and every file after a first run over every media kind and a second run after
// changes on the phone and on disk, against what the library wrote before its statements were
// bound (paths under the device folder as "<device>", times and the run's uuid left out).
std::string FileDigest(const std::string& bytes) {
  // The arithmetic is meant to wrap at 64 bits, and the bytes are read as unsigned so that values
  // above 127 do not spread into the high bits. Changing either constant invalidates every digest
  // in the expected dump.
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Turns the index and the files into one text that is the same on every run: rows are ordered by
// Id, the file names come sorted from a set, and the Backup table is read by named columns so that
// its varying ones stay out.
std::string IndexAndFiles(RunRig& f) {
  std::string dump;
  for (const char* query :
       {"select * from BackInfoItemData order by Id;", "select * from LocalFileInfo order by Id;",
        "select * from BackInfoDirData order by Id;",
        "select Id, DeviceName, OpenID, IsFinish, IndexBackup, UnBackupCnt, HasBackupCnt, TotalFileCnt, Status, "
        "ErrCode, ErrMsg from Backup order by Id;"}) {
    dump += std::string("== ") + query + "\n" + f.Sql(query);
  }
  dump += "== files\n";
  for (const auto& file : f.Files()) {
    const std::string bytes = f.Read(file);
    dump += file + " " + std::to_string(bytes.size()) + " " + FileDigest(bytes) + "\n";
  }
  // The temporary folder differs from run to run. The search may resume at the same position,
  // because the replacement text does not contain the path.
  for (std::size_t at = dump.find(f.device); at != std::string::npos; at = dump.find(f.device, at))
    dump.replace(at, f.device.size(), "<device>");
  return dump;
}

TEST_F(BackupRunFixture, IndexRowsAndFilesAreWhatTheLibraryAlwaysWrote) {
  phone->Edit([](PhoneAlbum& a) {
    a.AddAlbum("100", "Camera");
    a.AddAlbum("200", "Movies");
    a.AddAlbum("300", "Trips", true);
    a.AddItem("100", Item(1, "IMG_1.jpg"));
    PhoneItem pano = Item(2, "PANO.jpg");
    pano.fullview = 1;
    a.AddItem("100", pano);
    for (long long id : {3, 4}) {
      PhoneItem shot = Item(id, "B" + std::to_string(id) + ".jpg", 2048);
      shot.groupId = 9;
      a.AddItem("100", shot);
    }
    PhoneItem still = Item(5, "LIVE.jpg");
    still.livePhoto = "55";
    PhoneItem clip = VideoItem(6, "LIVE.mp4");
    clip.livePhoto = "55";
    // The clip is added before the still, so the stored list of album 100 reads 6,5, although the
    // rows themselves have 5 before 6.
    a.AddItem("100", clip);
    a.AddItem("100", still);
    a.AddItem("100", VideoItem(7, "VID.mp4"));
    a.AddItem("200", VideoItem(7, "VID.mp4"));
    PhoneItem vv = VideoItem(8, "VV.mp4", 4096);
    vv.virtualVideoId = "clip7";
    a.AddItem("200", vv);
    a.AddVirtualVideoFile("clip7", "second file");
    a.AddItem("300", Item(10, "T.jpg"));
    a.AddItem("300", Item(11, "U.jpg"));
    a.AddItem("300", Item(12, "W.jpg"));
  });
  ASSERT_TRUE(RunOnce()) << message;
  phone->Edit([](PhoneAlbum& a) {
    // Three changes on the phone and two on disk cover the ways a second run replaces a row: new
    // contents, a new file name, a new album name, and a rename whose local copy is short or
    // missing.
    a.ResizeItem(1, 3100);
    a.RenameItem(2, "P2.jpg");
    a.RenameAlbum("300", "Voyage");
  });
  fs::resize_file(device + "/Photo/OtherAlbum/Trips/U.jpg", 10);
  fs::remove(device + "/Photo/OtherAlbum/Trips/W.jpg");
  ASSERT_TRUE(RunOnce()) << message;
  EXPECT_EQ(code, TBackup::NoError);
  // Changed items keep their row Ids. Item 1 now points at IMG_1(1).jpg, while the old file stays
  // without a row. P2.jpg has the digest of PANO.jpg, being a copy of it, and its phone path still
  // says PANO.jpg. U.jpg is 10 bytes under Trips but complete under Voyage, and W.jpg exists only
  // under Voyage. A deliberate change of format has to be entered here by hand.
  EXPECT_EQ(IndexAndFiles(*this), R"(== select * from BackInfoItemData order by Id;
1|1|0|image/jpeg|0|4000x3000||1700000001|IMG_1.jpg|0|/sdcard/DCIM/IMG_1.jpg|3100||0|0|0|0|0||external_primary||0|1||1|100|Camera|0
2|2|0|image/jpeg|0|4000x3000||1700000002|P2.jpg|0|/sdcard/DCIM/PANO.jpg|3000||0|0|0|0|1||external_primary||0|1||1|100|Camera|0
3|3|0|image/jpeg|0|4000x3000||1700000003|B3.jpg|0|/sdcard/DCIM/B3.jpg|2048||9|0|0|0|0||external_primary||0|1||1|100|Camera|0
4|4|0|image/jpeg|0|4000x3000||1700000004|B4.jpg|0|/sdcard/DCIM/B4.jpg|2048||9|0|0|0|0||external_primary||0|1||1|100|Camera|0
5|5|0|image/jpeg|0|4000x3000||1700000005|LIVE.jpg|0|/sdcard/DCIM/LIVE.jpg|3000||0|0|0|55|0||external_primary||0|1||1|100|Camera|0
6|6|0|video/mp4|0|4000x3000||1700000006|LIVE.mp4|0|/sdcard/DCIM/LIVE.mp4|5000||0|0|0|55|0||external_primary||0|3||1|100|Camera|0
7|7|0|video/mp4|0|4000x3000||1700000007|VID.mp4|0|/sdcard/DCIM/VID.mp4|5000||0|0|0|0|0||external_primary||0|3||1|100|Camera|0
8|7|0|video/mp4|0|4000x3000||1700000007|VID.mp4|0|/sdcard/DCIM/VID.mp4|5000||0|0|0|0|0||external_primary||0|3||1|200|Movies|0
9|8|0|video/mp4|0|4000x3000||1700000008|VV.mp4|0|/sdcard/DCIM/VV.mp4|4096||0|0|0|0|0||external_primary||clip7|3||1|200|Movies|0
10|10|0|image/jpeg|0|4000x3000||1700000010|T.jpg|0|/sdcard/DCIM/T.jpg|3000||0|0|0|0|0||external_primary||0|1||1|300|Voyage|0
11|11|0|image/jpeg|0|4000x3000||1700000011|U.jpg|0|/sdcard/DCIM/U.jpg|3000||0|0|0|0|0||external_primary||0|1||1|300|Voyage|0
12|12|0|image/jpeg|0|4000x3000||1700000012|W.jpg|0|/sdcard/DCIM/W.jpg|3000||0|0|0|0|0||external_primary||0|1||1|300|Voyage|0
== select * from LocalFileInfo order by Id;
1|1|<device>/Photo/Camera/IMG_1(1).jpg||IMG_1.jpg|<device>/Photo/Camera|3100|100
2|2|<device>/Photo/Camera/P2.jpg||P2.jpg|<device>/Photo/Camera|3000|100
3|3|<device>/Photo/Camera/B3(burst)/B3.jpg||B3.jpg|<device>/Photo/Camera|2048|100
4|4|<device>/Photo/Camera/B3(burst)/B4.jpg||B4.jpg|<device>/Photo/Camera|2048|100
5|5|<device>/Photo/Camera/LIVE(livePhoto)/LIVE.jpg||LIVE.jpg|<device>/Photo/Camera|3000|100
6|6|<device>/Photo/Camera/LIVE(livePhoto)/LIVE.mp4||LIVE.mp4|<device>/Photo/Camera|5000|100
7|7|<device>/Video/VID.mp4||VID.mp4|<device>/Video|5000|100
8|7|<device>/Video/VID(1).mp4||VID.mp4|<device>/Video|5000|200
9|8|<device>/Video/VV(virtualVideo)/VV.mp4||VV.mp4|<device>/Video|4096|200
10|10|<device>/Photo/OtherAlbum/Voyage/T.jpg||T.jpg|<device>/Photo/OtherAlbum/Voyage|3000|300
11|11|<device>/Photo/OtherAlbum/Voyage/U.jpg||U.jpg|<device>/Photo/OtherAlbum/Voyage|3000|300
12|12|<device>/Photo/OtherAlbum/Voyage/W.jpg||W.jpg|<device>/Photo/OtherAlbum/Voyage|3000|300
== select * from BackInfoDirData order by Id;
1|100|Camera|0|1|[1,2,3,4,6,5,7]
2|200|Movies|0|1|[7,8]
3|300|Voyage|1|1|[10,11,12]
== select Id, DeviceName, OpenID, IsFinish, IndexBackup, UnBackupCnt, HasBackupCnt, TotalFileCnt, Status, ErrCode, ErrMsg from Backup order by Id;
1|Dev| |0|0|0|0|0|0|0| 
== files
Photo/Camera/B3(burst)/B3.jpg 2048 0e7a9f09ac148783
Photo/Camera/B3(burst)/B4.jpg 2048 284cd9a61309b85b
Photo/Camera/IMG_1(1).jpg 3100 26fe6c7d4765648f
Photo/Camera/IMG_1.jpg 3000 4282f20ca919db32
Photo/Camera/LIVE(livePhoto)/LIVE.jpg 3000 30463de38ed91fda
Photo/Camera/LIVE(livePhoto)/LIVE.mp4 5000 accb8ccb7491a6fb
Photo/Camera/P2.jpg 3000 03c16c3c219a8a63
Photo/Camera/PANO.jpg 3000 03c16c3c219a8a63
Photo/OtherAlbum/Trips/T.jpg 3000 a2bb7da9d8cccaf3
Photo/OtherAlbum/Trips/U.jpg 10 cc5c8519109ffbb4
Photo/OtherAlbum/Voyage/T.jpg 3000 a2bb7da9d8cccaf3
Photo/OtherAlbum/Voyage/U.jpg 3000 769163985bad4af6
Photo/OtherAlbum/Voyage/W.jpg 3000 f27a5f06d8af90d3
Video/VID(1).mp4 5000 d89af69b16f660be
Video/VID.mp4 5000 d89af69b16f660be
Video/VV(virtualVideo)/VV.mp4 4096 7ef3f0300257fc73
Video/VV(virtualVideo)/movie_basic.mp4 11 115168c3542e8bb7
)");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
