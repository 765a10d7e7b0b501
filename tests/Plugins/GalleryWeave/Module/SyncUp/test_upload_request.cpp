// The preUpload request built from a cloud record, the album id written into a prepared body,
// and the reply written back into both rows.
#include <gtest/gtest.h>

#include <json/json.h>

#include "base/Clock/DateTime.h"
#include "tests/Plugins/GalleryWeave/support/UploadFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using AlbumSpace::stPreUploadReq;
using AlbumSpace::stPreUploadResp;
using albumtest::Quote;

// Checks the data handling around a preUpload by calling the methods directly with hand-written
// input. One test turns a cloud record into a request, one has the album id looked up and written
// into a body, and one writes a reply into the AlbumFront and AlbumLocal rows. The database tests
// seed rows with Sql and read them back as text, columns parted by a bar and the row ended by a
// newline. The clock helper gives UTC milliseconds and is read before and after a call, so a time
// stamped inside can be bounded.
std::int64_t NowMs() {
  return SystemTool::Clock::DateTime::Now(true, SystemTool::Clock::DateRegion::Utc).ToMsTime_t();
}

class UploadRequest : public albumtest::UploadTest {};

TEST_F(UploadRequest, RequestFromCloudRecord) {
  struct Case {
    const char* name;
    const char* record;
    int mediaType;
    const char* dimension;
    const char* livePhotoHash;
    long long bucketId;
  };
  // The first two records hold the same dimension and livePhotoHash; media type 3 takes them over
  // and type 1 drops them. The times 5 and 6 in the first record are bait, as they must not reach
  // the request. 1099511627776 is 2 to the power 40 and would be lost in a 32-bit step, while -3
  // shows that the sign survives.
  const Case cases[] = {
      {"live photo carries its two texts",
       R"({"mediaType":3,"dimension":"4032x3024","livePhotoHash":"lp1","clientBucketId":7,)"
       R"("clientModifiedTime":5,"createTime":6})",
       3, "4032x3024", "lp1", 7},
      {"picture leaves them empty",
       R"({"mediaType":1,"dimension":"4032x3024","livePhotoHash":"lp1","clientBucketId":-3})", 1, "", "", -3},
      {"bucket id beyond 32 bits", R"({"mediaType":1,"clientBucketId":1099511627776})", 1, "", "", 1099511627776LL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stPreUploadReq req;
    const std::int64_t before = NowMs();
    EXPECT_EQ(up.GetPreUploadJsonData(req, c.record), 0);
    const std::int64_t after = NowMs();
    EXPECT_EQ(req.mediaType, c.mediaType);
    EXPECT_EQ(req.dimension, c.dimension);
    EXPECT_EQ(req.livePhotoHash, c.livePhotoHash);
    EXPECT_EQ(req.clientBucketId, c.bucketId);
    // The clocks are the moment of the call, whatever the record says.
    EXPECT_GE(req.createTime, before);
    EXPECT_LE(req.createTime, after);
    // This member counts seconds, while createTime counts milliseconds. Dividing both bounds
    // rounds them down alike: a call from 1700000000999 to 1700000001002 allows 1700000000 and
    // 1700000001.
    EXPECT_GE(req.clientModifiedTime, before / 1000);
    EXPECT_LE(req.clientModifiedTime, after / 1000);
    EXPECT_FALSE(req.damagedProgress);
  }

  // Every member at its place, nested objects included.
  stPreUploadReq req;
  up.GetPreUploadJsonData(
      req, R"({"cameraRefocus":1,"classification":2,"clientBucketDisplayName":"Cam","clientCreateTime":1700000000123,)"
           R"("clientPath":"/Camera","clientPathAlias":"Camera","clientPathMode":1,"deviceModel":"PC","duration":9,)"
           R"("facing":1,"fileName":"a.jpg","fullView":1,"groupId":"g","groupType":2,"width":640,"height":480,)"
           R"("indexInGroup":3,"isLivePhoto":1,"latitude":1.5,"longitude":-2.5,"mediaFormat":"jpg",)"
           R"("orientation":90,"requestSource":"pc","folderId":"F1","clientSource":"src",)"
           R"("storage":{"singleFilePartCheckSum":"abc","checkSumVersion":"2","totalSize":5368709120},)"
           R"("extAttrMap":{"clientDateAddTime":"11","clientModifiedTime":"12"}})");
  // The request is flat, so the nested storage object ends up in checkSum, checkSumVersion and
  // fileSize. 5368709120 bytes is 5 GiB, beyond 32 bits.
  EXPECT_EQ(req.checkSum, "abc");
  EXPECT_EQ(req.checkSumVersion, "2");
  EXPECT_EQ(req.fileSize, 5368709120LL);
  EXPECT_EQ(req.extAttrMapClientDateAddTime, "11");
  // The text from extAttrMap has a member of its own, apart from the clientModifiedTime that is
  // stamped with the clock.
  EXPECT_EQ(req.extAttrMapClientModifiedTime, "12");
  EXPECT_EQ(req.clientCreateTime, 1700000000123LL);
  EXPECT_EQ(req.folderId, "F1");
  EXPECT_EQ(req.fileName, "a.jpg");
  EXPECT_EQ(req.orientation, 90);
  EXPECT_DOUBLE_EQ(req.longitude, -2.5);

  // A text that is no JSON leaves the request as it was.
  stPreUploadReq kept;
  kept.fileName = "kept.jpg";
  // 42 must survive too, so the parse has to fail before the clocks are stamped, not after.
  kept.createTime = 42;
  up.GetPreUploadJsonData(kept, "{not json");
  EXPECT_EQ(kept.fileName, "kept.jpg");
  EXPECT_EQ(kept.createTime, 42);
}

TEST_F(UploadRequest, PerfectFolderIdFindsWritesOrKeeps) {
  // Albums 1 and 2 share a folder, and the higher _id counts as the newer. The doubled quote is
  // SQL escaping, so the stored path is /Bob's. Row 5 is the one that receives the album id in
  // each case.
  Sql("insert into AlbumFolder(_id, folderId, clientPath) values (1, 'OLD', '/Camera'), (2, 'NEW', '/Camera'), "
      "(3, 'QUOTED', '/Bob''s');"
      "insert into AlbumFront(_id, metaId, original_data, folderId) values (5, 'x5', '/Camera/a.jpg', '');");
  struct Case {
    const char* name;
    const char* originalData;
    const char* body;
    const char* albumId;
    bool result;
    const char* bodyFolderId;  // "" when the body must stay as it was
    const char* albumIdAfter;
    const char* rowFolderId;
  };
  // The lookup key is the path without its file name: /Camera/a.jpg gives /Camera, which finds NEW
  // and writes it to the body, the caller's id and the row. An id already held goes into the body
  // alone, so the row stays empty there. Both failing cases leave the body and the id as they
  // came, KEEP and ID included.
  const Case cases[] = {
      {"two albums share the folder: the newer wins", "/Camera/a.jpg", R"({"fileName":"a.jpg"})", "", true, "NEW",
       "NEW", "NEW"},
      {"an album id already held: no lookup, replaced", "/Camera/a.jpg", R"({"folderId":"STALE"})", "MINE", true,
       "MINE", "MINE", ""},
      {"a folder with a quote", "/Bob's/a.jpg", "{}", "", true, "QUOTED", "QUOTED", "QUOTED"},
      {"no album for the folder", "/Elsewhere/a.jpg", R"({"folderId":"KEEP"})", "", false, "", "", ""},
      {"a body that is no JSON", "/Camera/a.jpg", "{broken", "ID", false, "", "ID", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share row 5. Without this reset, the NEW written by the first case would still
    // stand in the second, which expects an empty column.
    Sql("update AlbumFront set folderId='' where _id=5;");
    std::string body = c.body;
    std::string albumId = c.albumId;
    EXPECT_EQ(up.PerfectFolderId(body, c.originalData, 5, albumId), c.result);
    EXPECT_EQ(albumId, c.albumIdAfter);
    // An empty expectation means the body is compared character by character, which also works for
    // the text that cannot be parsed.
    if (*c.bodyFolderId) {
      EXPECT_EQ(Parse(body)["folderId"].asString(), c.bodyFolderId);
    } else {
      EXPECT_EQ(body, c.body);
    }
    EXPECT_EQ(Front(5, "folderId"), std::string(c.rowFolderId) + "\n");
  }
}

TEST_F(UploadRequest, ReplyWrittenIntoBothRows) {
  // Row 7 has no AlbumLocal row and row 8 has one with old values, so the same call is checked
  // once as an insert and once as an update.
  Sql("insert into AlbumFront(_id, metaId, version, user_action) values (7, '/Camera/a.jpg', 3, 1), "
      "(8, '/Camera/b.jpg', 3, 1);"
      "insert into AlbumLocal(front_id, schedule_task, md5, data_url, pre_download_result, date_used) "
      "values (8, 1, 'oldmd5', 'http://old', 'REC', 0);");
  stPreUploadResp resp;
  resp.dataMetaId = "META7";
  resp.version = 99;
  resp.clientDateAddTime = "111";
  resp.clientModifiedTime = "222";
  resp.singleFilePartCheckSum = "d41d8cd98f00b204e9800998ecf8427e";
  resp.checkSumVersion = "1";
  resp.uploadUrl = "http://127.0.0.1:1/astore";
  resp.needAsPart = true;
  resp.partSize = 4194304;
  resp.clientCreateTime = 1700000000000LL;
  resp.clientBucketId = 1099511627776LL;
  resp.cameraRefocus = 1;
  resp.livePhotoHash = "lp";
  resp.isLivePhoto = 1;
  // Each of the three secrets has its own text, so a single one left unmasked can be found below.
  const std::string data =
      R"({"metaId":"META7","mediaMeta":{"directCfg":{"stsTokenInfo":{"stsToken":"STS-SECRET-1","akid":"AKID-2",)"
      R"("aksec":"AKSEC-3","dueToMills":5}},"metaId":"META7"}})";

  // Flag 0: metaId and extAttrMap, not the version; flag 1 also the version.
  EXPECT_TRUE(up.UpdateFrontData(7, resp, 0));
  // The version is still the seeded 3 although the reply says 99, which is the effect of flag 0.
  EXPECT_EQ(Front(7, "metaId, version, extAttrMap"),
            "META7|3|{\"clientDateAddTime\":\"111\",\"clientModifiedTime\":\"222\"}\n");
  resp.dataMetaId = "META8";
  EXPECT_TRUE(up.UpdateFrontData(8, resp, 1));
  EXPECT_EQ(Front(8, "metaId, version"), "META8|99\n");

  // No row: one is inserted; an existing row changes only in the listed columns and date_used.
  EXPECT_TRUE(up.UpdateLocalData(7, data, resp, false));
  EXPECT_TRUE(up.UpdateLocalData(8, std::string(), resp, true));
  const std::string columns =
      "md5, md5_version, data_url, need_as_part, part_size, clientCreateTime, bucket_id, camera_refocus, live_photo, "
      "is_live_photo";
  // One expectation serves both rows: insert and update have to fill the same columns with the
  // same values. The flag needAsPart is stored as 1.
  const std::string expected =
      "d41d8cd98f00b204e9800998ecf8427e|1|http://127.0.0.1:1/astore|1|4194304|1700000000000|1099511627776|1|lp|1\n";
  EXPECT_EQ(Local(7, columns), expected);
  EXPECT_EQ(Local(8, columns), expected);
  // Row 8 was given an empty data text, so pre_upload_result is empty. The upload mark and REC are
  // still the seeded values, and date_used has moved on from 0.
  EXPECT_EQ(Local(8, "schedule_task, pre_upload_result, pre_download_result, date_used > 0"), "1||REC|1\n");
  EXPECT_EQ(Local(7, "date_uploaded > 0"), "1\n");

  // The data text is kept, its STS secrets masked.
  const std::string stored = Local(7, "pre_upload_result");
  // The masked text must still parse, with the harmless dueToMills intact. The secrets are
  // searched in the raw text, so a copy under another key would be caught as well.
  const Json::Value kept = Parse(stored);
  EXPECT_EQ(kept["metaId"].asString(), "META7");
  const Json::Value& sts = kept["mediaMeta"]["directCfg"]["stsTokenInfo"];
  EXPECT_EQ(sts["dueToMills"].asInt(), 5);
  for (const char* secret : {"STS-SECRET-1", "AKID-2", "AKSEC-3"}) EXPECT_EQ(stored.find(secret), std::string::npos);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
