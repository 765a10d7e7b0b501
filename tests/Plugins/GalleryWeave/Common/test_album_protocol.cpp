// The album's texts to the window: the envelope as a JSON reader outside the plug-in sees it,
// the grouped item notices by their rules, the album and progress notices and the usage events.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/SyncDb/AlbumRecords.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

using AlbumSpace::AlbumProtocol;
using AlbumSpace::stAlbumFrontData;
using AlbumSpace::Tool;

// The grouping rules compare these UTF-8 texts with clientPathAlias: the first means camera, the
// second video. A picture with either alias counts as a camera item.
const std::string kCameraAlias = "相机";
const std::string kVideoAlias = "视频";

// Gives a plain picture with no alias, folder or import source, so a test sets only what its rule
// depends on. A userStatus of -1 leaves the decision to status; the no-open notices let values
// such as 2, 3 or 4 override it.
stAlbumFrontData Record(long long id, int status, int userStatus = -1) {
  stAlbumFrontData r;
  r._id = id;
  r.status = status;
  r.user_status = userStatus;
  r.mediaType = 1;
  r.groupType = 1;
  return r;
}

// Keys of exdata mapped to the ids they hold; "thumbDone" as "true"/"false" under that key.
std::map<std::string, std::vector<long long>> Groups(const Json::Value& exdata) {
  // Turning the lists into a map makes the comparison independent of the order of keys, while the
  // ids in a group keep theirs. An empty array leaves no key behind.
  std::map<std::string, std::vector<long long>> out;
  for (const auto& key : exdata.getMemberNames()) {
    const Json::Value& v = exdata[key];
    if (v.isArray()) {
      for (const auto& id : v) out[key].push_back(id.asInt64());
    } else {
      // A value that is no array, here thumbDone, becomes a single 1 or 0, so one map type can
      // hold both kinds.
      out[key] = {v.asBool() ? 1 : 0};
    }
  }
  return out;
}

class AlbumProtocolTest : public ::testing::Test {
 protected:
  // A null controller sends nothing but still empties the list, which makes these calls a reset.
  // The no-open calls draw on the same lists of new and deleted items and need no reset of their
  // own.
  void SetUp() override {
    // The singleton outlives tests: start from empty lists.
    AlbumProtocol::getInstance().PackSendNewTask(nullptr, false);
    AlbumProtocol::getInstance().PackSendDeleteTask(nullptr);
    AlbumProtocol::getInstance().PackSendFolder(nullptr);
  }
  // The last message's "msg" object.
  Json::Value LastMsg() {
    auto messages = host.Messages();
    // Not fatal, because gtest's ASSERT macros can't be used in a function that returns a value.
    // The null value returned next keeps back() from being called on an empty list.
    EXPECT_FALSE(messages.empty());
    if (messages.empty()) return Json::Value();
    Json::Value root = Parse(messages.back().text);
    EXPECT_EQ(root["moduleId"].asInt(), 0);
    return root["msg"];
  }
  std::string LastExdata() { return LastMsg()["exdata"].asString(); }

  // Shared by all tests of the process, unlike host, which is new for each test. Messages
  // therefore start at zero by themselves, but the lists do not.
  AlbumProtocol& protocol = AlbumProtocol::getInstance();
  weavehost::RecordingController host;
};

TEST_F(AlbumProtocolTest, EnvelopeReadsBackInPythonWithEveryTypeAndUtf8Unchanged) {
  REQUIRE_PROGRAM("python3");
  // The numbers are chosen to break a narrow path: 9007199254740993 is 2^53 + 1, which a double
  // would round to ...992, and 4294967296 is 2^32, one more than 32 bits hold. The exdata is JSON
  // text carried as a string, so a reader has to parse it a second time.
  const std::string text =
      Tool::BuildMsg("ZOOM_PIC", 4, "recv ok", 0, 9007199254740993LL, {1, -2, 4294967296LL}, "{\"k\":\"相机\"}");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("相机"), std::string::npos) << "UTF-8 is copied, not escaped";
  const char* script =
      "import json,sys\n"
      "d=json.loads(sys.stdin.read())\n"
      "m=d['msg']\n"
      "assert sorted(d)==['moduleId','msg'] and d['moduleId']==4\n"
      "assert sorted(m)==['cmd','exdata','recordIdTable','resCode','resMsg','taskId']\n"
      "assert m['cmd']=='ZOOM_PIC' and m['taskId']==9007199254740993 and m['resCode']==0\n"
      "assert m['recordIdTable']==[1,-2,4294967296] and m['resMsg']=='recv ok'\n"
      "assert json.loads(m['exdata'])=={'k':'\\u76f8\\u673a'}\n"
      "b=json.loads(sys.argv[1])['msg']\n"
      "assert b=={'cmd':'TOKEN_EXPIRE','taskId':0,'recordIdTable':[],'exdata':'','resMsg':'Normal','resCode':0}, b\n"
      "print('ok')\n";
  std::string out;
  // Two messages are checked in one run: text arrives on standard input, and the one built from a
  // command alone arrives as sys.argv[1], which pins the default arguments of BuildMsg.
  EXPECT_EQ(testsupport::RunProgram({"python3", "-c", script, Tool::BuildMsg("TOKEN_EXPIRE")}, &out, text), 0) << out;
  EXPECT_EQ(out, "ok\n");
}

TEST_F(AlbumProtocolTest, NewItemsGroupByTheirView) {
  struct Case {
    const char* name;
    stAlbumFrontData record;
    std::map<std::string, std::vector<long long>> groups;  // without thumbDone
  };
  // mediaType 3 with groupType 0 makes this a video; with the camera alias it belongs to both the
  // video and the camera group.
  auto video = [] {
    auto r = Record(7, 2);
    r.mediaType = 3;
    r.groupType = 0;
    r.clientPathAlias = kCameraAlias;
    return r;
  }();
  // Mode 3 together with source 2 marks an import, and the folder id becomes a group key of its
  // own. The variants below copy this record and change one field each.
  auto imported = [] {
    auto r = Record(8, 2);
    r.clientPathMode = 3;
    r.clientSource = 2;
    r.folderId = "F-1";
    return r;
  }();
  auto importedNoAlbum = imported;
  importedNoAlbum.folderId.clear();
  auto ownAlbum = imported;  // source 4: the album, no "import"
  ownAlbum.clientSource = 4;
  auto aliasAsKey = imported;  // an album whose id is a fixed key replaces that group
  aliasAsKey.folderId = "all";
  auto cameraVideoAlias = Record(9, 2);
  cameraVideoAlias.clientPathAlias = kVideoAlias;
  auto cameraWrongMedia = cameraVideoAlias;
  cameraWrongMedia.mediaType = 2;
  // Status 3 or 4 puts an item into recentlyDeleted alone. The other records land in "all" and in
  // whatever further groups they match. With the folder id "all" the id 8 appears once in that
  // group, not twice.
  const Case cases[] = {
      {"trash", Record(1, 3), {{"recentlyDeleted", {1}}}},
      {"removed", Record(1, 4), {{"recentlyDeleted", {1}}}},
      {"other status", Record(5, 5), {{"all", {5}}}},
      {"plain", Record(6, 2), {{"all", {6}}}},
      {"camera video", video, {{"video", {7}}, {"camera", {7}}, {"all", {7}}}},
      {"imported", imported, {{"import", {8}}, {"F-1", {8}}, {"all", {8}}}},
      {"imported without album", importedNoAlbum, {{"import", {8}}, {"all", {8}}}},
      {"own album", ownAlbum, {{"F-1", {8}}, {"all", {8}}}},
      {"album named all", aliasAsKey, {{"import", {8}}, {"all", {8}}}},
      {"video alias", cameraVideoAlias, {{"camera", {9}}, {"all", {9}}}},
      {"camera name, not a picture", cameraWrongMedia, {{"all", {9}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.Clear();
    protocol.PushNewTask(c.record);
    // The flag follows the parity of the id, so the table covers both values: 6 and 8 send true,
    // 1, 5, 7 and 9 send false.
    ASSERT_TRUE(protocol.PackSendNewTask(&host, c.record._id % 2 == 0));
    const Json::Value msg = LastMsg();
    EXPECT_EQ(msg["cmd"].asString(), "HAS_NEW_DATA");
    EXPECT_EQ(msg["resMsg"].asString(), "ok");
    EXPECT_EQ(msg["taskId"].asInt64(), 0);
    EXPECT_TRUE(msg["recordIdTable"].isArray() && msg["recordIdTable"].empty());
    auto groups = Groups(Parse(msg["exdata"].asString()));
    ASSERT_EQ(groups.count("thumbDone"), 1u) << "every new-items notice says thumbDone";
    EXPECT_EQ(groups["thumbDone"], std::vector<long long>{c.record._id % 2 == 0 ? 1 : 0});
    // Taken out after its own check, so that the rest can be compared with the groups of the case.
    groups.erase("thumbDone");
    EXPECT_EQ(groups, c.groups);
    EXPECT_EQ(protocol.GetFrontNewList(), 0);
  }
}

TEST_F(AlbumProtocolTest, DeletedAndNoOpenNoticesFollowTheirOwnRules) {
  enum Kind { Delete, NewNoOpen, DeleteNoOpen };
  struct Case {
    const char* name;
    Kind kind;
    stAlbumFrontData record;
    std::string exdata;  // "" when no group formed
  };
  auto camera = Record(3, 2);
  camera.clientPathAlias = kCameraAlias;
  auto video = camera;
  video.mediaType = 3;
  video.groupType = 0;
  auto imported = Record(4, 2);
  imported.clientPathMode = 3;
  imported.clientSource = 1;
  imported.folderId = "F-2";
  // The user's status outranks the cloud's in the no-open notice: status 5 alone would not show
  // the item, but user_status 2 does, and it is grouped like any import.
  auto importedShownByUser = imported;
  importedShownByUser.status = 5;
  importedShownByUser.user_status = 2;
  // The opposite: status 2 would put the picture into the camera group, but user_status 1 keeps it
  // out.
  auto cameraEditedAway = camera;
  cameraEditedAway.user_status = 1;
  // Expected texts are exact, and JsonCpp writes members in sorted order, so "F-2" comes before
  // "import". None of these notices has "all" or thumbDone. The two no-open kinds read the user's
  // status differently: 3 puts an item into recentlyDeleted for new items, 4 does so for deleted
  // ones.
  const Case cases[] = {
      {"deleted: trash", Delete, Record(1, 3), R"({"recentlyDeleted":[1]})"},
      {"deleted: other status", Delete, Record(1, 5), ""},
      {"deleted: normal, no rule", Delete, Record(2, 2), ""},
      {"deleted: camera video", Delete, video, R"({"camera":[3],"video":[3]})"},
      {"deleted: imported", Delete, imported, R"({"F-2":[4],"import":[4]})"},
      {"new no-open: camera", NewNoOpen, camera, R"({"camera":[3]})"},
      {"new no-open: camera edited by the user", NewNoOpen, cameraEditedAway, ""},
      {"new no-open: user trash", NewNoOpen, Record(5, 2, 3), R"({"recentlyDeleted":[5]})"},
      {"new no-open: shown by the user", NewNoOpen, importedShownByUser, R"({"F-2":[4],"import":[4]})"},
      {"new no-open: video has no group", NewNoOpen, [&] { auto v = video; v.clientPathAlias.clear(); return v; }(), ""},
      {"deleted no-open: user trash", DeleteNoOpen, Record(5, 2, 3), ""},
      {"deleted no-open: user removal", DeleteNoOpen, Record(5, 2, 4), R"({"recentlyDeleted":[5]})"},
      {"deleted no-open: cloud trash", DeleteNoOpen, Record(6, 3, 0), R"({"recentlyDeleted":[6]})"},
      {"deleted no-open: imported", DeleteNoOpen, imported, R"({"F-2":[4],"import":[4]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.Clear();
    bool sent = false;
    if (c.kind == NewNoOpen) {
      protocol.PushNewTask(c.record);
      sent = protocol.PackSendNewTaskNoOpen(&host);
    } else {
      protocol.PushDeleteTask(c.record);
      sent = c.kind == Delete ? protocol.PackSendDeleteTask(&host) : protocol.PackSendDeleteTaskNoOpen(&host);
    }
    ASSERT_TRUE(sent);
    // An exdata of "" still comes with a message, so the window learns that something changed even
    // when no group can be named.
    ASSERT_EQ(host.MessageCount(), 1u) << "the notice goes out even without a group";
    const Json::Value msg = LastMsg();
    EXPECT_EQ(msg["cmd"].asString(), c.kind == NewNoOpen ? "HAS_NEW_DATA" : "HAS_DELETE_DATA");
    EXPECT_EQ(msg["exdata"].asString(), c.exdata);
  }
  // Emptied after sending.
  EXPECT_FALSE(protocol.PackSendDeleteTask(&host));
  EXPECT_FALSE(protocol.PackSendNewTaskNoOpen(&host));
}

TEST_F(AlbumProtocolTest, EmptyListsSendNothingAndNullControllerStillEmpties) {
  EXPECT_FALSE(protocol.PackSendNewTask(&host, true));
  EXPECT_FALSE(protocol.PackSendDeleteTask(&host));
  EXPECT_FALSE(protocol.PackSendNewTaskNoOpen(&host));
  EXPECT_FALSE(protocol.PackSendDeleteTaskNoOpen(&host));
  EXPECT_FALSE(protocol.PackSendFolder(&host));
  EXPECT_EQ(host.MessageCount(), 0u);

  // The first copy of an _id stays; records keep the order they came in.
  auto first = Record(1, 2);
  // Same _id with another status: had this copy replaced the first, id 1 would appear under
  // recentlyDeleted and not in "all".
  auto again = Record(1, 3);
  protocol.PushNewTask(first);
  protocol.PushNewTask(again);
  protocol.PushNewTask(Record(2, 2));
  EXPECT_EQ(protocol.GetFrontNewList(), 2);
  ASSERT_TRUE(protocol.PackSendNewTask(&host, false));
  EXPECT_EQ(LastExdata(), R"({"all":[1,2],"thumbDone":false})");

  protocol.PushDeleteTask(Record(1, 3));
  // True says that there was something to send, not that it was delivered. The record is gone
  // afterwards, so the next call with a real controller has nothing left, and the count stays at
  // the one message sent before.
  EXPECT_TRUE(protocol.PackSendDeleteTask(nullptr));
  EXPECT_FALSE(protocol.PackSendDeleteTask(&host));
  EXPECT_EQ(host.MessageCount(), 1u);
}

TEST_F(AlbumProtocolTest, AlbumNoticeListsEachKindInOrderWithRepeats) {
  // Folder ids are not merged as records are: the repeated 3 stays, and the ids keep the order of
  // the pushes. A kind without ids is left out of the notice, so "update" is missing from the
  // first one.
  protocol.PushNewFolder(3);
  protocol.PushNewFolder(3);
  protocol.PushDeleteFolder(9);
  protocol.PushNewFolder(1);
  ASSERT_TRUE(protocol.PackSendFolder(&host));
  Json::Value msg = LastMsg();
  EXPECT_EQ(msg["cmd"].asString(), "HAS_ALBUM_DATA");
  EXPECT_EQ(msg["exdata"].asString(), R"({"add":[3,3,1],"delete":[9]})");
  protocol.PushUpdateFolder(4);
  ASSERT_TRUE(protocol.PackSendFolder(&host));
  EXPECT_EQ(LastExdata(), R"({"update":[4]})");
  EXPECT_FALSE(protocol.PackSendFolder(&host));
}

TEST_F(AlbumProtocolTest, ProgressNoticeCountsOnlyItsDirection) {
  struct Case {
    int type;
    const char* exdata;
  };
  const Case cases[] = {
      {1, R"({"NeedNotify":true,"NotifyType":1,"downCurCount":3,"downTotalCount":10,"process":30,"upCurCount":0,"upTotalCount":0})"},
      {2, R"({"NeedNotify":true,"NotifyType":2,"downCurCount":0,"downTotalCount":0,"process":30,"upCurCount":5,"upTotalCount":6})"},
      {0, R"({"NeedNotify":true,"NotifyType":0,"downCurCount":0,"downTotalCount":0,"process":30,"upCurCount":0,"upTotalCount":0})"},
  };
  // Both directions are filled in each time, so a count of the wrong direction would show in the
  // text. The process of 30 is passed on as set and not worked out from the counts: 5 of 6 uploads
  // would give another number.
  for (const auto& c : cases) {
    AlbumSpace::stSyncProcessNotify n;
    n.NeedNotify = true;
    n.process = 30;
    n.NotifyType = c.type;
    n.downTotalCount = 10;
    n.downCurCount = 3;
    n.upTotalCount = 6;
    n.upCurCount = 5;
    ASSERT_TRUE(protocol.SyncProcessNotify(n, &host, false));
    EXPECT_EQ(LastMsg()["cmd"].asString(), "SYNC_PROCESS_NOTIFY");
    EXPECT_EQ(LastExdata(), c.exdata);
  }
  AlbumSpace::stSyncProcessNotify n;
  const std::size_t before = host.MessageCount();
  EXPECT_FALSE(protocol.SyncProcessNotify(n, &host, true));
  EXPECT_EQ(host.MessageCount(), before);
}

TEST_F(AlbumProtocolTest, UsageEventsCarryTypedMembers) {
  // Taken in milliseconds before the reports, which makes it a lower bound for createTime and also
  // fixes the unit: a time in seconds would be far below it.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  protocol.ReportAlbumSync(&host, 3);
  protocol.ReportAlbumNumber(&host, 0);
  // Without a controller nothing may be recorded, so the count below stays at two.
  protocol.ReportAlbumSync(nullptr, 1);
  auto reports = host.Reports();
  ASSERT_EQ(reports.size(), 2u);
  Json::Value sync = Parse(reports[0]);
  EXPECT_EQ(sync["eventID"].asString(), "W688|10083");
  EXPECT_TRUE(sync["value"].isObject());
  // Comparing with a Json::Value checks the type as well, so the text "3" would not pass for the
  // number.
  EXPECT_EQ(sync["value"]["status"], Json::Value(3));
  EXPECT_EQ(sync["pType"], Json::Value(0));
  EXPECT_EQ(sync["isDayReport"], Json::Value(0));
  EXPECT_TRUE(sync["createTime"].isInt64());
  EXPECT_GE(sync["createTime"].asInt64(), before);
  Json::Value number = Parse(reports[1]);
  EXPECT_EQ(number["eventID"].asString(), "W688|10073");
  EXPECT_EQ(number["isDayReport"], Json::Value(1));
  EXPECT_TRUE(number["value"]["pho_alb_num"].isInt());
}

TEST_F(AlbumProtocolTest, FourPushersAndAPackerSendEachRecordOnce) {
  constexpr int kPerThread = 2000;
  std::atomic<bool> done{false};
  std::vector<std::thread> pushers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. A
    // reference could give two threads the same range of ids.
    pushers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Each thread has its own range, 1 to 2000 for the first and 6001 to 8000 for the last, so
        // merging by _id can't drop a record. Status 5 leads to "all" and status 3 to
        // "recentlyDeleted", the two keys read back below.
        protocol.PushNewTask(Record(t * kPerThread + i + 1, 5));
        protocol.PushDeleteTask(Record(t * kPerThread + i + 1, 3));
      }
    });
  }
  std::thread packer([&] {
    while (!done.load()) {
      protocol.PackSendNewTask(&host, false);
      protocol.PackSendDeleteTask(&host);
    }
  });
  // The pushers are joined before done is set, so the packer keeps sending as long as records can
  // still arrive. Joining the packer next leaves host to this thread alone.
  for (auto& p : pushers) p.join();
  done = true;
  packer.join();
  // Picks up records pushed after the packer's last pass; without these two calls the totals could
  // fall short. Their results are ignored because the lists may already be empty.
  protocol.PackSendNewTask(&host, false);
  protocol.PackSendDeleteTask(&host);

  // A multiset keeps repeats, so a record sent in two messages is counted twice and not hidden.
  std::multiset<long long> added;
  std::multiset<long long> deleted;
  for (const auto& m : host.Messages()) {
    const Json::Value msg = Parse(m.text)["msg"];
    const Json::Value exdata = Parse(msg["exdata"].asString());
    const bool isNew = msg["cmd"].asString() == "HAS_NEW_DATA";
    for (const auto& id : exdata[isNew ? "all" : "recentlyDeleted"]) (isNew ? added : deleted).insert(id.asInt64());
  }
  // The totals of 8000 and the counts of one per id together rule out lost records, repeated ones
  // and ids that nobody pushed.
  ASSERT_EQ(added.size(), 4u * kPerThread);
  ASSERT_EQ(deleted.size(), 4u * kPerThread);
  for (long long id = 1; id <= 4 * kPerThread; ++id) {
    ASSERT_EQ(added.count(id), 1u) << id;
    ASSERT_EQ(deleted.count(id), 1u) << id;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
