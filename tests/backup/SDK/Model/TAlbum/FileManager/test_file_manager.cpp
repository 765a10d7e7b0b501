// The phone link against the stand-in phone over loopback, with the real transfer module and
// the test settings file beside the binary (time-out 2 s, progress sample on).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <json/json.h>

#include "backup/SDK/Model/TAlbum/FileManager/FileManager.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackInfoData.h"
#include "backup/SDK/Model/TAlbum/TPhoto/ThumbInfo.h"
#include "tests/backup/SDK/PhoneSupport.h"
#include "tests/backup/SDK/VaultTestSupport.h"

namespace {
namespace OLMAR_UNITY_ID {

using phonestandin::AnswerFault;
using phonestandin::StandinPhone;
using TBackup::FileManager;
using vaulttest::Has;

// The value of libcurl's CURLE_ABORTED_BY_CALLBACK, which a transfer returns when one of its
// callbacks asks it to stop; the cancel test expects it as the error of a cut download.
constexpr int kCurlAbortedByCallback = 42;

struct LinkedPhone : ::testing::Test {
  void SetUp() override {
    vaulttest::LogPath();
    phone = vaulttest::StartPhone();
    vaulttest::PointAt(info, *phone);
    // Checked ahead of everything else so that an absent transfer module shows up here and not as
    // an odd download error in each test.
    ASSERT_TRUE(link.HasTransferModule());
    ASSERT_TRUE(link.Config(&info));
  }
  std::string Local(const std::string& name) { return dir + "/" + name; }

  std::unique_ptr<StandinPhone> phone;
  DeviceInfo info;
  FileManager link;
  std::string dir = testsupport::MakeTempDir("fm");
};

// No phone is started here: the test looks only at the texts Config builds, and at a null device
// leaving the earlier ones in place.
TEST(PhoneLinkConfig, UrlsComeFromAddressAndPortAndNullKeepsThem) {
  vaulttest::LogPath();
  FileManager link;
  DeviceInfo info;
  info.SetPhoneIp("192.168.1.5");
  info.SetPhonePort(8080);
  ASSERT_TRUE(link.Config(&info));
  EXPECT_EQ(link.BaseInfoUrl(), "http://192.168.1.5:8080/base-info");
  EXPECT_EQ(link.ThumbInfoUrl(), "http://192.168.1.5:8080/pc_back/thumb_info");
  EXPECT_EQ(link.AlbumInfoUrl(), "http://192.168.1.5:8080/pc_back/album_info");
  EXPECT_EQ(link.DownloadInfoUrl(), "http://192.168.1.5:8080/pc_file_manager/download_info");
  EXPECT_EQ(link.DownloadUrl(), "http://192.168.1.5:8080/pc_file_manager/download");

  // The mark is taken right before the call, so the search sees only what this call logs and not a
  // line left by an earlier test.
  const auto mark = vaulttest::LogMark();
  EXPECT_FALSE(link.Config(nullptr));
  EXPECT_TRUE(Has(vaulttest::LogSince(mark), "Device info is empty"));
  EXPECT_EQ(link.AlbumInfoUrl(), "http://192.168.1.5:8080/pc_back/album_info");
}

// One download makes two requests, a preparation to download_info and then the GET for the file.
// The API headers belong to the preparation and to base-info, not to the GET.
TEST_F(LinkedPhone, ApiCallsCarryHeadersAndTheFixedBaseInfoBodyTheFileGetDoesNot) {
  phone->SetHasAlbumBackupInfo(true);
  // Starts as false so that the true checked below can only have come from the phone's answer.
  bool has = false;
  ASSERT_TRUE(link.GetBaseInfo(has));
  EXPECT_TRUE(has);
  int error = 0;
  ASSERT_TRUE(link.Download(TBackup::Path(Local("a.jpg")), 1001, "/sdcard/DCIM/Camera/IMG_1.jpg", error));
  // The phone's file contents follow from the item's id and size, here 1 and 1001, so the expected
  // bytes can be worked out without a stored sample.
  EXPECT_EQ(testsupport::ReadFile(Local("a.jpg")), phonestandin::PatternBytes(1, 1001));

  const auto base = phone->Server().RequestsTo("/base-info");
  ASSERT_EQ(base.size(), 1u);
  EXPECT_EQ(base[0].method, "POST");
  // The body is not JSON: names are bare and values follow an equals sign. Only the 64 hex digits
  // of pcDeviceId are left open; everything else, down to the double space before pcLoginAccount,
  // has to match, since regex_match covers the whole text.
  const std::regex body(
      "\\{ pcHostname='null', pcDeviceId='[0-9a-f]{64}',  pcLoginAccount='', mobileDeviceId='null', "
      "mobileDeviceName='null', olmarAccount='null', totalStorage='null', availableStorage='null', "
      "isLogin=false, autoConnect=false, widthPixels=0, heightPixels=0, naviState=false, p2pFrequency='-1', "
      "wlanFrequency='-1' \\}");
  EXPECT_TRUE(std::regex_match(base[0].body, body)) << base[0].body;
  EXPECT_EQ(FileManager::BaseInfoBody(), base[0].body);  // the same text every time

  for (const char* path : {"/base-info", "/pc_file_manager/download_info"}) {
    // at(0) throws if the path was never requested, which googletest reports as a failure, where
    // an index would read outside the vector.
    const auto r = phone->Server().RequestsTo(path).at(0);
    EXPECT_EQ(r.Header("Content-Type"), "application/json;charset=UTF-8") << path;
    EXPECT_EQ(r.Header("clientVersion"), "4.0.0") << path;
  }
  const auto get = phone->Server().RequestsTo("/pc_file_manager/download").at(0);
  EXPECT_FALSE(get.HasHeader("clientVersion"));
  EXPECT_FALSE(get.HasHeader("Content-Type"));
}

// Each row sets up one kind of failure and counts the requests that reach the phone. A time-out is
// tried three times in all, so that row alone takes about 3 x 2 s; an HTTP error or an unreadable
// answer is final at the first try.
TEST_F(LinkedPhone, FailuresGiveTheirCodesAndOnlyTimeOutsAreTriedAgain) {
  struct Case {
    const char* name;
    standin::Faults faults;
    AnswerFault answer;
    bool result;
    int code;
    std::size_t attempts;
  };
  standin::Faults slow;
  slow.delayMs = 2600;  // beyond the 2 s of the test settings
  standin::Faults broken;
  broken.status = 500;
  const Case cases[] = {
      {"time-out", slow, AnswerFault::None, false, TBackup::kCurlTimeoutCode, 3},
      {"HTTP 500", broken, AnswerFault::None, false, 500, 1},
      {"not JSON", {}, AnswerFault::NotJson, false, TBackup::kCodeNotJson, 1},
  };
  const std::string url = link.ThumbInfoUrl();
  for (const Case& c : cases) {
    // Emptied for each row, otherwise the attempts of the rows before would be counted again.
    phone->Server().ClearRequests();
    phone->Server().SetFaults("/pc_back/thumb_info", c.faults);
    // Set in every row, also to None, so the answer fault of one row cannot reach the next.
    phone->SetAnswerFault("/pc_back/thumb_info", c.answer);
    int code = 0;
    std::string error;
    // A marker value: a failed request must leave the caller's data as it was, and an untouched
    // default could not be told from one written as null.
    Json::Value data("kept");
    EXPECT_EQ(link.Request(TBackup::GET, url, "", code, error, &data, true), c.result) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(phone->Server().RequestsTo("/pc_back/thumb_info").size(), c.attempts) << c.name;
    EXPECT_EQ(data, Json::Value("kept")) << c.name;
    phone->Server().ClearFaults("/pc_back/thumb_info");
  }
}

// A missing or null data member is no failure. The code starts at -1 so that the 0 shows it was
// written, while the marker in data shows that nothing was stored there.
TEST_F(LinkedPhone, AnswersWithoutDataSucceedLeaveTheValueAndLogNotData) {
  for (AnswerFault fault : {AnswerFault::EmptyObject, AnswerFault::NullData}) {
    phone->SetAnswerFault("/pc_back/thumb_info", fault);
    const auto mark = vaulttest::LogMark();
    int code = -1;
    std::string error;
    Json::Value data("kept");
    EXPECT_TRUE(link.Request(TBackup::GET, link.ThumbInfoUrl(), "", code, error, &data, true));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(data, Json::Value("kept"));
    EXPECT_TRUE(Has(vaulttest::LogSince(mark), "not data. ")) << vaulttest::LogSince(mark);
  }
}

TEST_F(LinkedPhone, ThumbnailsAndAlbumPagesAreRead) {
  TBackup::ThumbInfo thumbs;
  ASSERT_TRUE(link.GetThumbInfo(&thumbs));
  EXPECT_EQ(thumbs.ids, (std::vector<long long>{1, 2, 3, 4, 5}));

  // Pages of two items: Camera goes on in the second page, the third page ends the list.
  TBackup::BackInfoItemPool pool(16);
  // The page borrows its records from the pool, so the pool is declared first and outlives it, and
  // Init has to hand the pool over before the first read.
  TBackup::BackInfoData page;
  page.Init(&pool);
  int index = 0;
  // The same page is passed each time and gathers the albums and items of all reads. Five items at
  // two a page take reads 0, 1 and 2, which leaves index at 3; the limit of 10 stops the loop
  // should isEnd never come.
  for (; !page.isEnd && index < 10; ++index) ASSERT_TRUE(link.GetAlbumInfo(2, index, &page));
  EXPECT_EQ(index, 3);
  ASSERT_EQ(page.dirList.size(), 2u);
  // Camera's files arrive in two pages but end up in one album entry, not two.
  EXPECT_EQ(page.dirList[0]->phone_file_list.size(), 3u);
  EXPECT_EQ(page.itemList.size(), 5u);
  EXPECT_EQ(page.totalCount, 5);
  const auto requests = phone->Server().RequestsTo("/pc_back/album_info");
  ASSERT_EQ(requests.size(), 3u);
  // Pages are numbered from 0, so the second request asks for index 1.
  EXPECT_EQ(requests[1].query, "size=2&pageIndex=1");

  // A page without a bool "isEnd" fails and ends the paging; so does a failed request.
  for (AnswerFault fault : {AnswerFault::IsEndAbsent, AnswerFault::IsEndString}) {
    phone->SetAnswerFault("/pc_back/album_info", fault);
    // Drops the records of the round before, so each failing read starts with an empty page.
    page.Init(&pool);
    int first = 0;
    EXPECT_FALSE(link.GetAlbumInfo(50, first, &page));
    // A failed read must also set isEnd, or a loop like the one above, run without the assertion,
    // would keep asking.
    EXPECT_TRUE(page.isEnd);
  }
  // Lifted first so that the next failure comes from the 404 status alone.
  phone->SetAnswerFault("/pc_back/album_info", AnswerFault::None);
  standin::Faults gone;
  gone.status = 404;
  phone->Server().SetFaults("/pc_back/album_info", gone);
  page.Init(&pool);
  int first = 0;
  EXPECT_FALSE(link.GetAlbumInfo(50, first, &page));
  EXPECT_TRUE(page.isEnd);
}

TEST_F(LinkedPhone, EachDownloadHasAFreshIdInUrlBodyAndQueryAndPathsStayValidJson) {
  // Quotes and backslashes are the characters that would break the JSON body if the path were put
  // in unescaped.
  const std::string odd = "/sdcard/DCIM/say \"cheese\"\\and\\more.jpg";
  phone->Edit([&](phonestandin::PhoneAlbum& album) { album.AddItem("100", vaulttest::PhoneFile(9, odd, 77)); });
  int error = 0;
  ASSERT_TRUE(link.Download(TBackup::Path(Local("one")), 77, odd, error));
  // Read before the second download, which replaces the current id.
  const std::string first = link.CurrentDownloadId();
  ASSERT_TRUE(link.Download(TBackup::Path(Local("two")), 1002, "/sdcard/DCIM/Camera/IMG_2.jpg", error));
  const std::string second = link.CurrentDownloadId();
  EXPECT_NE(first, second);
  EXPECT_EQ(testsupport::ReadFile(Local("one")), phonestandin::PatternBytes(9, 77));

  const auto preps = phone->Server().RequestsTo("/pc_file_manager/download_info");
  const auto gets = phone->Server().RequestsTo("/pc_file_manager/download");
  ASSERT_EQ(preps.size(), 2u);
  ASSERT_EQ(gets.size(), 2u);
  const std::string ids[] = {first, second};
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(std::regex_match(ids[i], std::regex("[0-9a-f]{32}"))) << ids[i];
    EXPECT_EQ(preps[i].query, "id=" + ids[i]);
    EXPECT_EQ(gets[i].query, "id=" + ids[i] + "&pos=0");
  }
  // Under the C++ escaping, the body carries each quote of the path as backslash and quote, and
  // each backslash as two.
  EXPECT_EQ(preps[0].body, "{ \"id\":\"" + first +
                               "\", \"iTotalSize\":77, \"downloadList\":[\"/sdcard/DCIM/say \\\"cheese\\\"\\\\and\\\\more.jpg\"], "
                               "\"type\":\"FROM_PC_OPEN_FILE\" }");
  // Python's parser serves as an independent reader: the path must come back exactly as it was
  // before escaping, and the size as the number 77.
  const std::string parsed = vaulttest::Python(
      "import json,sys\nv=json.load(sys.stdin)\nsys.stdout.write(v['downloadList'][0]+'|'+v['id']+'|'+str(v['iTotalSize']))",
      preps[0].body);
  EXPECT_EQ(parsed, odd + "|" + first + "|77");
}

TEST_F(LinkedPhone, DownloadFailuresGiveTheStatusOrTheModuleCode) {
  int error = 0;
  // With item 2 deleted the preparation still goes through and the GET for the file is what fails,
  // so the error is the HTTP status.
  phone->Edit([](phonestandin::PhoneAlbum& album) { album.DeleteItem(2); });
  EXPECT_FALSE(link.Download(TBackup::Path(Local("gone")), 1002, "/sdcard/DCIM/Camera/IMG_2.jpg", error));
  EXPECT_EQ(error, 404);

  phone->SetAnswerFault("/pc_file_manager/download_info", AnswerFault::NotJson);
  EXPECT_FALSE(link.Download(TBackup::Path(Local("prep")), 1001, "/sdcard/DCIM/Camera/IMG_1.jpg", error));
  EXPECT_EQ(error, TBackup::kCodeNotJson);
  // Two downloads but one GET: the second stopped at its unreadable preparation answer and never
  // asked for the file.
  EXPECT_TRUE(phone->Server().RequestsTo("/pc_file_manager/download").size() == 1u);  // only the 404 one
}

// The limit is exclusive: a file of exactly the threshold takes no sample, one byte more does. The
// smaller file goes first, on a fresh link, so its zeros cannot be confused with values left by a
// sampled download.
TEST_F(LinkedPhone, OnlyDownloadsAbove20MiBTakeAProgressSample) {
  const struct {
    long long size;
    bool sampled;
  } cases[] = {{TBackup::kProgressSampleThreshold, false}, {TBackup::kProgressSampleThreshold + 1, true}};
  for (const auto& c : cases) {
    phone->Edit([&](phonestandin::PhoneAlbum& album) {
      // The size doubles as item id and as part of the path, which keeps the two files apart on
      // the phone.
      album.AddItem("200", vaulttest::PhoneFile(c.size, "/big/" + std::to_string(c.size), c.size));
    });
    int error = 0;
    ASSERT_TRUE(link.Download(TBackup::Path(Local("big")), c.size, "/big/" + std::to_string(c.size), error));
    EXPECT_EQ(link.Sample().lastTime.load() > 0, c.sampled) << c.size;
    EXPECT_EQ(link.Sample().lastBytes.load() > 0, c.sampled) << c.size;
    EXPECT_EQ(link.Sample().total.load(), 0) << c.size;  // disarmed after the download
  }
}

TEST_F(LinkedPhone, CancelCutsATrickledDownloadAndHoldsUntilCleared) {
  phone->Edit([](phonestandin::PhoneAlbum& album) { album.AddItem("200", vaulttest::PhoneFile(50, "/slow", 64 * 1024)); });
  standin::Faults trickle;
  trickle.trickleBytes = 1024;
  trickle.trickleIntervalMs = 100;  // about seven seconds for the whole file
  phone->Server().SetFaults("/pc_file_manager/download", trickle, 1);

  // Atomic because the job thread writes it, and true at first so that the false below has to come
  // from the download. The plain int error is read only after the join.
  std::atomic<bool> result{true};
  int error = 0;
  const auto start = std::chrono::steady_clock::now();
  std::thread job([&] { result = link.Download(TBackup::Path(Local("slow")), 64 * 1024, "/slow", error); });
  // Waiting for both requests makes the cancel hit a transfer that is under way, not one still
  // being prepared.
  EXPECT_TRUE(phone->Server().WaitForRequests(2, 5000));  // preparation and GET
  // At 1024 bytes every 100 ms this lets about 3 of the 64 pieces through.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Has to come before the join, which would otherwise sit through the whole slow transfer.
  link.CancelDownload(true);
  job.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(error, kCurlAbortedByCallback);
  // The untouched transfer needs at least 64 x 100 ms = 6.4 s, so ending within 5 s shows that it
  // was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(link.GetCancelDownload());

  // Still set: the next download fails the same way, until it is cleared.
  EXPECT_FALSE(link.Download(TBackup::Path(Local("again")), 1001, "/sdcard/DCIM/Camera/IMG_1.jpg", error));
  // The flag has to be cleared by the caller; starting a new download does not do it.
  link.CancelDownload(false);
  EXPECT_FALSE(link.GetCancelDownload());
  EXPECT_TRUE(link.Download(TBackup::Path(Local("again")), 1001, "/sdcard/DCIM/Camera/IMG_1.jpg", error));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
