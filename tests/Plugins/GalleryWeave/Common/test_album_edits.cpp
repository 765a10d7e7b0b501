// Edits of one cloud item against the stand-in album cloud: the bodies the two edits build from
// one record, the versions the replies give back, and the stand-in's item after each.
#include <gtest/gtest.h>

#include "tests/Plugins/GalleryWeave/support/AlbumClient.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace albumtest;
namespace paths = standin::cloud::albumpaths;
using AlbumSpace::stFileUpdateReq;
using standin::cloud::CloudFault;

class AlbumEdits : public AlbumClientTest {
 protected:
  std::int64_t VersionOf(const std::string& metaId) { return album.Item(kOpenId, metaId)["version"].asInt64(); }
  CloudFault Reply(const Json::Value& data) {
    CloudFault f;
    f.replaceEnvelope = true;
    f.envelopeData = data;
    return f;
  }
};

TEST_F(AlbumEdits, BodiesOfBothEditsFromOneRecord) {
  struct Case {
    const char* name;
    stFileUpdateReq record;
    const char* update;
    const char* trash;
  };
  // Everything else stays unset, which shows the two bodies' difference: the update still sends
  // the path mode, folder and group fields as -1 or empty text, while the trash body leaves them
  // out.
  stFileUpdateReq bare;
  bare.metaId = "m1";
  bare.version = 3;
  stFileUpdateReq zeros = bare;
  // Zero is a real value for these two and must be sent; only the unset state drops them from the
  // body.
  zeros.clientBucketId = 0;
  zeros.orientation = 0;
  zeros.removeStatus = 4;
  // Builds on the record above, so bucket 0, orientation 0 and removeStatus 4 carry over. With
  // every field set, both edits send the same body.
  stFileUpdateReq full = zeros;
  full.clientPath = "/p";
  full.clientPathAlias = "相册";
  full.classification = 2;
  full.clientBucketDisplayName = "b";
  full.newFileName = "n.jpg";
  full.thumbnail = "t";
  full.thumbnailMode = 1;
  full.folderId = "F";
  full.clientPathMode = 3;
  full.groupId = "g";
  full.groupType = 1;
  full.indexInGroup = 2;
  // Nothing is refused locally: an empty metaId and version -1 still go out in both requests.
  stFileUpdateReq empty;
  // Bodies are compared as exact text, so key order and spacing count as well as the values.
  const Case cases[] = {
      {"only metaId and version", bare,
       R"({"clientPathMode":-1,"folderId":"","groupId":"","groupType":-1,"indexInGroup":-1,"metaId":"m1","removeStatus":-1,"version":3})",
       R"({"metaId":"m1","removeStatus":-1,"version":3})"},
      {"zero bucket and orientation are sent", zeros,
       R"({"clientBucketId":0,"clientPathMode":-1,"folderId":"","groupId":"","groupType":-1,"indexInGroup":-1,"metaId":"m1","orientation":0,"removeStatus":4,"version":3})",
       R"({"clientBucketId":0,"metaId":"m1","orientation":0,"removeStatus":4,"version":3})"},
      {"every field", full,
       R"({"classification":2,"clientBucketDisplayName":"b","clientBucketId":0,"clientPath":"/p","clientPathAlias":"相册","clientPathMode":3,"folderId":"F","groupId":"g","groupType":1,"indexInGroup":2,"metaId":"m1","newFileName":"n.jpg","orientation":0,"removeStatus":4,"thumbnail":"t","thumbnailMode":1,"version":3})",
       R"({"classification":2,"clientBucketDisplayName":"b","clientBucketId":0,"clientPath":"/p","clientPathAlias":"相册","clientPathMode":3,"folderId":"F","groupId":"g","groupType":1,"indexInGroup":2,"metaId":"m1","newFileName":"n.jpg","orientation":0,"removeStatus":4,"thumbnail":"t","thumbnailMode":1,"version":3})"},
      {"empty metaId", empty,
       R"({"clientPathMode":-1,"folderId":"","groupId":"","groupType":-1,"indexInGroup":-1,"metaId":"","removeStatus":-1,"version":-1})",
       R"({"metaId":"","removeStatus":-1,"version":-1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    album.ClearRequests();
    stFileUpdateReq record = c.record;
    // A marker that shows whether a failed update touches the caller's version; it must still be
    // 77 afterwards.
    long long version = 77;
    client->FileUpdateReq(record, version);
    client->MoveToTrashReq(record);
    auto update = album.RequestsTo(paths::kUpdate);
    auto trash = album.RequestsTo(paths::kMoveToTrash);
    // Fatal, because the first element is read below.
    ASSERT_EQ(update.size(), 1u);
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(update[0].body, c.update);
    EXPECT_EQ(trash[0].body, c.trash);
    EXPECT_EQ(version, 77) << "the stand-in knows no such item";
  }
}

TEST_F(AlbumEdits, EachEditChangesTheStandInsItem) {
  const std::string metaId = SeedItem(100);
  stFileUpdateReq edit;
  edit.metaId = metaId;
  edit.version = VersionOf(metaId);
  edit.newFileName = "renamed.jpg";
  long long version = -1;
  ASSERT_TRUE(client->FileUpdateReq(edit, version));
  EXPECT_EQ(version, VersionOf(metaId));
  EXPECT_GT(version, edit.version);

  stFileUpdateReq trash;
  trash.metaId = metaId;
  // The version the rename returned, not the one it was sent with.
  trash.version = version;
  trash.removeStatus = 4;
  ASSERT_TRUE(client->MoveToTrashReq(trash));
  EXPECT_EQ(album.Item(kOpenId, metaId)["status"].asInt(), 4);

  long long restored = -1;
  ASSERT_TRUE(client->RestoreFromTrashReq(metaId, VersionOf(metaId), restored));
  EXPECT_EQ(restored, VersionOf(metaId));
  EXPECT_EQ(album.Item(kOpenId, metaId)["status"].asInt(), 2);

  // An edit naming an older version is refused and changes nothing.
  album.SetStaleCheck(true);
  // The whole item is kept, so the comparison after the refusal covers every member, not just
  // status and version.
  const Json::Value before = album.Item(kOpenId, metaId);
  // This version dates from the rename; the move to the trash and the restore came after it.
  EXPECT_FALSE(client->RemovePermanentReq(metaId, version));
  EXPECT_EQ(client->GetServerCode(), 10006);
  EXPECT_EQ(album.Item(kOpenId, metaId), before);
  ASSERT_TRUE(client->RemovePermanentReq(metaId, VersionOf(metaId)));
  EXPECT_EQ(album.Item(kOpenId, metaId)["status"].asInt(), 5);
  // Both sides are parsed, so member order doesn't matter here. The version sent is the one in the
  // snapshot, since the refused edit left it unchanged.
  EXPECT_EQ(Parse(album.RequestsTo(paths::kRemovePermanent).back().body),
            Parse(R"({"metaId":")" + metaId + R"(","version":)" + std::to_string(before["version"].asInt64()) + "}"));
}

TEST_F(AlbumEdits, RepliesWithoutTheCloudMetaOrItsVersion) {
  const std::string metaId = SeedItem(10);
  Json::Value noVersion(Json::objectValue);
  noVersion["currentCloudMeta"]["metaId"] = metaId;
  // Adds the version as a string to a copy. It is not converted: the result is 0, not 12.
  Json::Value textVersion = noVersion;
  textVersion["currentCloudMeta"]["version"] = "12";
  Json::Value noMeta(Json::objectValue);
  noMeta["other"] = 1;
  // Takes the data member out of the envelope altogether, unlike the reply whose data lacks only
  // currentCloudMeta.
  CloudFault noData = Reply(Json::Value());
  noData.removeMember = "data";
  struct Case {
    const char* name;
    CloudFault fault;
    bool ok;
    long long version;
  };
  // The two outcomes differ in what the caller keeps. Without currentCloudMeta the edit fails and
  // the version stays 55; with it, but without a numeric version, the edit succeeds and the
  // version becomes 0.
  const Case cases[] = {
      {"no currentCloudMeta", Reply(noMeta), false, 55},
      {"no data", noData, false, 55},
      {"no version", Reply(noVersion), true, 0},
      {"version as text", Reply(textVersion), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Update and restore must treat these replies alike, so each case runs through both, with the
    // fault armed again for each request.
    for (bool restore : {false, true}) {
      album.SetFault(restore ? paths::kRestoreFromTrash : paths::kUpdate, c.fault, 1);
      long long version = 55;
      stFileUpdateReq edit;
      edit.metaId = metaId;
      edit.version = 1;
      EXPECT_EQ(restore ? client->RestoreFromTrashReq(metaId, 1, version) : client->FileUpdateReq(edit, version),
                c.ok);
      EXPECT_EQ(version, c.version);
    }
  }
  EXPECT_TRUE(AlbumLogHas(" data is empty "));

  // A refused login: false, 401 kept, one notice per reply.
  album.SetLoginRefusalCode(401);
  client->UpdateUserInfo("album-login-SECRET-stale", kOpenId);
  EXPECT_FALSE(client->RemovePermanentReq(metaId, 1));
  EXPECT_EQ(client->GetServerCode(), 401);
  EXPECT_EQ(TokenExpires(), 1);
}

TEST_F(AlbumEdits, StorageUsageComesBackWhole) {
  album.SetQuota(kOpenId, 123456789);
  std::string reply;
  ASSERT_TRUE(client->StorageDetailNewReq(true, 0, reply));
  // The body carries only the flag; the second argument does not appear in it.
  EXPECT_EQ(album.RequestsTo(paths::kStorageDetail).back().body, R"({"showPkg":true})");
  // The caller gets the full envelope as text, code and data together, and has to parse it itself.
  const Json::Value root = Parse(reply);
  EXPECT_EQ(root["code"].asInt(), 0);
  EXPECT_EQ(root["data"]["totalSize"].asInt64(), 123456789);
  EXPECT_TRUE(root["data"]["showPkg"].asBool());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
