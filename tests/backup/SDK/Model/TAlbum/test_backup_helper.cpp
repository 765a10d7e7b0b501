// The backup run as far as it reads the phone's album list, against the stand-in phone (page size
// 50 from the test settings file).
#include <gtest/gtest.h>

#include "backup/SDK/Common/TAlbumReport.h"
#include "backup/SDK/Model/TAlbum/BackupHelper.h"
#include "backup/SDK/Model/TAlbum/FileManager/FileManager.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackupInfo.h"
#include "backup/SDK/Model/TAlbum/TDatabase/TAlbumDB.h"
#include "tests/backup/SDK/PhoneSupport.h"
#include "tests/backup/SDK/VaultTestSupport.h"

namespace {
namespace OLMAR_UNITY_ID {

using TBackup::BackupErrorCode;
using TBackup::BackupHelper;

// A started phone, a link pointing at it and an initialised helper. The helper is not given its
// parts here, so a test can also run it without them. It is declared last and so destroyed first,
// before the parts whose addresses Config receives.
struct RunParts {
  RunParts() {
    vaulttest::LogPath();
    phone = vaulttest::StartPhone();
    vaulttest::PointAt(info, *phone);
    link.Config(&info);
    helper.Init();
  }
  std::unique_ptr<phonestandin::StandinPhone> phone;
  DeviceInfo info;
  TBackup::FileManager link;
  TBackup::BackupInfo progress;
  TBackup::TAlbumDB db;
  TBackup::TAlbumReport report;
  BackupHelper helper;
};

// The 5 items from StartPhone and the 60 added here make 65. With 50 to a page, the first page
// holds 50 and the second 15.
TEST(BackupRun, ReadsTheWholeAlbumListPageByPage) {
  RunParts p;
  EXPECT_EQ(p.helper.PageSize(), 50);
  EXPECT_EQ(p.helper.DirConfig().photoName, "Photo");
  EXPECT_EQ(p.helper.DirConfig().virtualVideo, "(virtualVideo)");
  p.phone->Edit([](phonestandin::PhoneAlbum& album) {
    for (long long id = 100; id < 160; ++id)  // 65 items: two pages
      album.AddItem("200", vaulttest::PhoneFile(id, "/x/" + std::to_string(id), 10));
  });
  ASSERT_TRUE(p.helper.Config(&p.link, &p.info, &p.progress, &p.db, &p.report));
  // Set to a value the run should not end with, so the check below shows that Run wrote it.
  BackupErrorCode code = TBackup::AlbumInfoFailed;
  std::string message = " ";
  EXPECT_TRUE(p.helper.Run(code, message));
  // Run returns true here as well, so a caller has to read the code to learn that no backup was
  // made.
  EXPECT_EQ(code, TBackup::BackupSwitchOff);  // the switch is off by default: nothing is fetched
  EXPECT_EQ(p.helper.PageRecord()->itemList.size(), 65u);
  EXPECT_EQ(p.helper.AlbumCount(), 2);
  EXPECT_EQ(p.helper.PageRecord()->dirList.size(), 2u);
  const auto pages = p.phone->Server().RequestsTo("/pc_back/album_info");
  ASSERT_EQ(pages.size(), 2u);
  // Pages count from 0, so the second request asks for index 1.
  EXPECT_EQ(pages[1].query, "size=50&pageIndex=1");

  // A second run starts the list afresh.
  EXPECT_TRUE(p.helper.Run(code, message));
  // Without a fresh start the list would hold 130 items.
  EXPECT_EQ(p.helper.PageRecord()->itemList.size(), 65u);
}

// Three runs on one helper: before Config, after a refused Config, and with the phone giving a
// faulty answer.
TEST(BackupRun, MissingPartsAndAFailedAlbumListEndTheRun) {
  RunParts p;
  BackupErrorCode code = TBackup::AlbumInfoFailed;
  std::string message;
  EXPECT_FALSE(p.helper.Run(code, message));
  // The code is reset even though the run fails, so here only the message gives the reason.
  EXPECT_EQ(code, TBackup::NoError);
  EXPECT_EQ(message, "fileManager is null");
  // One null part refuses the whole call. The link passed along with it is not kept, which is why
  // the next run still misses the file manager.
  EXPECT_FALSE(p.helper.Config(&p.link, nullptr, &p.progress, &p.db, &p.report));  // stores nothing
  EXPECT_FALSE(p.helper.Run(code, message));
  EXPECT_EQ(message, "fileManager is null");

  ASSERT_TRUE(p.helper.Config(&p.link, &p.info, &p.progress, &p.db, &p.report));
  p.phone->SetAnswerFault("/pc_back/album_info", phonestandin::AnswerFault::IsEndString);
  EXPECT_FALSE(p.helper.Run(code, message));
  EXPECT_EQ(code, TBackup::AlbumInfoFailed);
  EXPECT_EQ(message, "failed to obtain album information of the phone");
  // The faulty page is neither asked for again nor followed by the next one.
  EXPECT_EQ(p.phone->Server().RequestsTo("/pc_back/album_info").size(), 1u);  // paging stopped
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
