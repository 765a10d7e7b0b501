// The pre-upload: the body as a JSON reader outside the plug-in sees it, and the reply read into
// the record in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "base/IO/JsonWrite.h"
#include "tests/Plugins/GalleryWeave/support/AlbumClient.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace albumtest;
namespace paths = standin::cloud::albumpaths;
using AlbumSpace::stPreUploadReq;
using AlbumSpace::stPreUploadResp;
using standin::cloud::CloudFault;

// Every field of the reply record by its reply member, as text.
std::map<std::string, std::string> Fields(const stPreUploadResp& r) {
  // Doubles go through a stream because its default format keeps up to six significant digits and
  // drops trailing zeros: 9.25 reads "9.25", where std::to_string would give "9.250000".
  // RepliesFillTheRecordInPlace builds its expected text with the same kind of stream, so the two
  // formats have to change together.
  std::ostringstream d1, d2;
  d1 << r.longitude;
  d2 << r.latitude;
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  auto n = [](long long v) { return std::to_string(v); };
  // Keys are the member names of the reply, which lets the full-reply test look each one up by
  // name. metaId and delete occur in two objects of the reply, so one metaId and both deletes
  // carry a prefix. A map drops a repeated key without a word; the count of 71 in the test would
  // show it.
  return {{"needUpload", b(r.needUpload)}, {"needCreateThumb", b(r.needCreateThumb)}, {"id", n(r.id)},
          {"createTime", n(r.createTime)}, {"modifiedTime", n(r.modifiedTime)}, {"creator", r.creator},
          {"modifier", r.modifier}, {"userId", r.userId}, {"clientPath", r.clientPath}, {"fileName", r.fileName},
          {"clientPathAlias", r.clientPathAlias}, {"clientPathMode", n(r.clientPathMode)},
          {"mediaFormat", r.mediaFormat}, {"mediaType", n(r.mediaType)}, {"deviceModel", r.deviceModel},
          {"duration", n(r.duration)}, {"width", n(r.width)}, {"height", n(r.height)},
          {"clientCreateTime", n(r.clientCreateTime)}, {"status", n(r.status)}, {"metaId", r.metaId},
          {"version", n(r.version)}, {"groupId", r.groupId}, {"indexInGroup", n(r.indexInGroup)},
          {"groupType", n(r.groupType)}, {"orientation", n(r.orientation)}, {"fullView", n(r.fullView)},
          {"isLivePhoto", n(r.isLivePhoto)}, {"facing", n(r.facing)}, {"classification", n(r.classification)},
          {"clientBucketId", n(r.clientBucketId)}, {"clientBucketDisplayName", r.clientBucketDisplayName},
          {"longitude", d1.str()}, {"latitude", d2.str()}, {"cameraRefocus", n(r.cameraRefocus)},
          {"storeUnitId", r.storeUnitId}, {"totalSize", n(r.totalSize)}, {"partsCount", n(r.partsCount)},
          {"nStoragePartSize", n(r.nStoragePartSize)}, {"singleFilePartCheckSum", r.singleFilePartCheckSum},
          {"checkSumVersion", r.checkSumVersion}, {"storeType", n(r.storeType)},
          {"storage.delete", b(r.storageDelete)}, {"clientDateAddTime", r.clientDateAddTime},
          {"clientModifiedTime", r.clientModifiedTime}, {"hidden", b(r.hidden)}, {"mediaMeta.delete", b(r.metaDelete)},
          {"data.metaId", r.dataMetaId}, {"needAsPart", b(r.needAsPart)}, {"partSize", n(r.partSize)},
          {"uploadUrl", r.uploadUrl}, {"spaceNotEnough", b(r.spaceNotEnough)}, {"operator", n(r.directOperator)},
          {"stsToken", r.stsToken}, {"akid", r.akid}, {"aksec", r.aksec}, {"dueToMills", n(r.dueToMills)},
          {"cache", b(r.cache)}, {"endpoint", r.endpoint}, {"bucket", r.bucket}, {"encryptMode", n(r.encryptMode)},
          {"encryptWord", r.encryptWord}, {"encryptCbcVector", r.encryptCbcVector},
          {"thumbRootPath", r.thumbRootPath}, {"fileRootPath", r.fileRootPath}, {"callbackUrl", r.callbackUrl},
          {"e", r.e}, {"k", r.k}, {"m", r.m}, {"uploaded", b(r.uploaded)}, {"livePhotoHash", r.livePhotoHash}};
}

// A full reply's data: each member a value of its own.
Json::Value FullData() {
  Json::Value meta(Json::objectValue);
  // One counter runs through both number loops, so no two of these members share a value and a
  // field read from the wrong member shows. The first loop gives 100 for clientPathMode up to 112
  // for cameraRefocus.
  int i = 100;
  for (const char* k : {"clientPathMode", "mediaType", "width", "height", "status", "indexInGroup", "groupType",
                        "orientation", "fullView", "isLivePhoto", "facing", "classification", "cameraRefocus"})
    meta[k] = i++;
  // The counter goes on from 113, so id is 5000000113 and clientBucketId 5000000119. All seven lie
  // above 4294967295, so a field or a read of only 32 bits would lose part of the value.
  for (const char* k : {"id", "createTime", "modifiedTime", "duration", "clientCreateTime", "version", "clientBucketId"})
    meta[k] = static_cast<Json::Int64>(5000000000LL + i++);
  // Each text names its own member, for example "t-creator", so two swapped fields can't pass as
  // equal.
  for (const char* k : {"creator", "modifier", "userId", "clientPath", "fileName", "clientPathAlias", "mediaFormat",
                        "deviceModel", "metaId", "groupId", "clientBucketDisplayName", "livePhotoHash"})
    meta[k] = std::string("t-") + k;
  meta["longitude"] = 9.25;
  meta["latitude"] = -48.5;
  meta["hidden"] = true;
  meta["delete"] = true;
  // Indexing a missing member creates it as null, and the first assignment through the reference
  // turns it into an object. The reference points into meta, so the writes below need no copy
  // back.
  Json::Value& storage = meta["storage"];
  storage["storeUnitId"] = "unit";
  // The storage numbers fit together: 6000000000 bytes in parts of 33554432 make 178 whole parts
  // and a rest, hence a partsCount of 179 below.
  storage["totalSize"] = static_cast<Json::Int64>(6000000000LL);
  storage["partsCount"] = 179;
  storage["nStoragePartSize"] = static_cast<Json::Int64>(33554432);
  storage["singleFilePartCheckSum"] = "abc";
  storage["checkSumVersion"] = "1";
  storage["storeType"] = 3;
  storage["delete"] = true;
  meta["extAttrMap"]["clientDateAddTime"] = "add";
  meta["extAttrMap"]["clientModifiedTime"] = "mod";
  Json::Value& direct = meta["directCfg"];
  direct["operator"] = 7;
  // This text and the aksec below are distinctive on purpose: the test searches the log for
  // exactly these two strings, so a change here has to be made there too.
  direct["stsTokenInfo"]["stsToken"] = "sts-SECRET-pre";
  direct["stsTokenInfo"]["akid"] = "akid-1";
  direct["stsTokenInfo"]["aksec"] = "AKSEC-SECRET-pre";
  direct["stsTokenInfo"]["dueToMills"] = static_cast<Json::Int64>(1767225600000LL);
  direct["stsTokenInfo"]["cache"] = true;
  for (const char* k : {"endpoint", "bucket", "encryptWord", "encryptCbcVector", "thumbRootPath", "fileRootPath",
                        "callbackUrl"})
    direct[k] = std::string("d-") + k;
  direct["encryptMode"] = 2;
  direct["extendMap"]["e"] = "E";
  direct["extendMap"]["k"] = "K";
  direct["extendMap"]["m"] = "M";
  Json::Value data(Json::objectValue);
  data["needUpload"] = true;
  data["needCreateThumb"] = true;
  // Differs from the "t-metaId" inside mediaMeta, so a record that takes one metaId for the other
  // fails.
  data["metaId"] = "data-meta";
  data["needAsPart"] = true;
  data["partSize"] = static_cast<Json::Int64>(33554432);
  data["uploadUrl"] = "http://127.0.0.1:1/astore";
  data["spaceNotEnough"] = true;
  data["uploaded"] = true;
  // The assignment copies meta, so it has to come after everything that fills meta, storage and
  // directCfg; a later write to them would not reach the reply.
  data["mediaMeta"] = meta;
  return data;
}

class AlbumPreUpload : public AlbumClientTest {
 protected:
  // Builds the fault that swaps the whole reply envelope for one with this code and data. The
  // caller can still alter it before handing it to SetFault, as the case without data does.
  CloudFault Envelope(int code, const Json::Value& data) {
    CloudFault f;
    f.replaceEnvelope = true;
    f.envelopeCode = code;
    f.envelopeData = data;
    return f;
  }
};

TEST_F(AlbumPreUpload, BodyHoldsTheThirtySevenMembersWithTheirJsonTypes) {
  REQUIRE_PROGRAM("python3");
  const std::string sparse = files + "/five.bin";
  // resize_file needs an existing file, so the lambda writes an empty one first and then returns
  // its path. The size becomes 5 * 2^30 = 5368709120 bytes, too large for 32 bits, without the
  // test writing that much data.
  std::filesystem::resize_file([&] { testsupport::WriteFile(sparse, ""); return sparse; }(), 5LL << 30);
  stPreUploadReq req;
  req.checkSum = "0123456789ABCDEF0123456789abcdef";
  req.checkSumVersion = "1";
  req.fileName = "相册.mp4";
  req.fileSize = static_cast<std::int64_t>(std::filesystem::file_size(sparse));
  // A bool in the request, but the script expects the JSON number 1. Python's type(True) is bool
  // and not int, so a JSON true would fail the check of the integer members.
  req.damagedProgress = true;
  req.latitude = 48.5;
  req.longitude = 9.25;
  req.clientSource = "4";
  req.extAttrMapClientDateAddTime = "1767225600";
  req.extAttrMapClientModifiedTime = "1767225601";
  req.clientBucketId = -1;
  stPreUploadResp resp;
  std::string data;
  // The result is ignored because this test looks only at the body that went out, not at how the
  // reply was taken.
  client->PreUploadReqFromData(req, resp, data);
  auto sent = album.RequestsTo(paths::kPreUpload);
  // Fatal on purpose: sent[0] is read from here on and would not exist if no request had arrived.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("相册.mp4"), std::string::npos) << "UTF-8 unchanged";
  // None of the texts set above holds a space, so one found here would come from the layout of the
  // JSON.
  EXPECT_EQ(sent[0].body.find(' '), std::string::npos) << "compact";
  // The two counts differ by what they count. 19 integers, 14 texts, the two coordinates and
  // extAttrMap make 36 top-level members; counting the two members inside extAttrMap instead of
  // the object itself gives 37.
  const char* script =
      "import json,sys\n"
      "b=json.loads(sys.stdin.read())\n"
      "ints=['cameraRefocus','classification','clientBucketId','clientCreateTime','clientModifiedTime',"
      "'clientPathMode','damagedProgress','duration','facing','fileSize','fullView','groupType','width','height',"
      "'indexInGroup','isLivePhoto','mediaType','orientation','createTime']\n"
      "texts=['checkSum','checkSumVersion','clientBucketDisplayName','clientPath','clientPathAlias','deviceModel',"
      "'fileName','groupId','mediaFormat','requestSource','dimension','livePhotoHash','folderId','clientSource']\n"
      "assert len(b)==36, len(b)\n"
      "assert sum(1 for k in ints if type(b[k]) is int)==len(ints)\n"
      "assert all(type(b[k]) is str for k in texts)\n"
      "assert type(b['latitude']) is float and b['latitude']==48.5 and b['longitude']==9.25\n"
      "assert b['extAttrMap']=={'clientDateAddTime':'1767225600','clientModifiedTime':'1767225601'}\n"
      "assert b['damagedProgress']==1 and b['fileSize']==5368709120 and b['clientSource']=='4'\n"
      "assert len(ints)+len(texts)+2+2==37\n"
      "print('ok')\n";
  std::string out;
  // The body goes to the script as standard input. A failed assert ends Python with a non-zero
  // status, and the "ok" checked next shows that the script ran to its last line.
  EXPECT_EQ(testsupport::RunProgram({"python3", "-c", script}, &out, sent[0].body), 0) << out << sent[0].body;
  EXPECT_EQ(out, "ok\n");
}

TEST_F(AlbumPreUpload, RepliesFillTheRecordInPlace) {
  const Json::Value full = FullData();
  Json::Value onlyIds(Json::objectValue);
  onlyIds["needUpload"] = false;
  onlyIds["mediaMeta"]["metaId"] = "m-only";
  onlyIds["mediaMeta"]["version"] = 12;
  Json::Value onlyNeed(Json::objectValue);
  onlyNeed["needUpload"] = true;
  CloudFault noData = Envelope(0, Json::Value());
  // Takes the member out of the envelope altogether, so this case covers a missing data and not
  // one that is null.
  noData.removeMember = "data";

  struct Case {
    const char* name;
    CloudFault fault;
    bool ok;
    std::map<std::string, std::string> changed;  // fields that differ from the record before
    std::string data;                            // the third argument afterwards
    const char* log;
    int code;
    int notices;
  };
  // The record before each case: every field set to a value no reply holds.
  stPreUploadResp before;
  // Values for partial replies to leave alone or replace: "earlier-meta" gives way to "m-only" in
  // the first case, while storeUnitId, partsCount and e have to survive all four.
  before.storeUnitId = "earlier";
  before.partsCount = 9;
  before.metaId = "earlier-meta";
  before.needUpload = false;
  before.e = "earlier-e";
  // A false result does not mean an unchanged record. With only needUpload in the reply the call
  // fails, yet needUpload and the data text have already been written. Without data, or with code
  // 20005, both stay as they were, even though the refused reply carries the full data.
  const Case cases[] = {
      {"only metaId and version", Envelope(0, onlyIds), true,
       {{"metaId", "m-only"}, {"version", "12"}}, SystemTool::IO::WriteJson(onlyIds), "", 0, 0},
      {"only needUpload", Envelope(0, onlyNeed), false, {{"needUpload", "true"}}, SystemTool::IO::WriteJson(onlyNeed),
       " no data[", 0, 0},
      {"no data", noData, false, {}, "untouched", "no data[", 0, 0},
      {"token refused", Envelope(20005, full), false, {}, "untouched", "code[", 20005, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.Clear();
    album.SetFault(paths::kPreUpload, c.fault, 1);
    stPreUploadResp resp = before;
    std::string data = "untouched";
    std::string body = "{}";
    EXPECT_EQ(client->PreUploadReqFromJson(body, resp, data), c.ok);
    // The whole record is compared, not just the listed fields, so a field that changes without
    // being named in the case fails too.
    std::map<std::string, std::string> expected = Fields(before);
    for (const auto& kv : c.changed) expected[kv.first] = kv.second;
    EXPECT_EQ(Fields(resp), expected);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(client->GetServerCode(), c.code);
    EXPECT_EQ(TokenExpires(), c.notices);
    // An empty text means the case expects no particular log line.
    if (*c.log) {
      EXPECT_TRUE(AlbumLogHas(c.log));
    }
  }

  // A full reply fills every field from its member.
  album.SetFault(paths::kPreUpload, Envelope(0, full), 1);
  stPreUploadResp resp = before;
  std::string data;
  std::string body = "{}";
  ASSERT_TRUE(client->PreUploadReqFromJson(body, resp, data));
  auto fields = Fields(resp);
  // Guards the loop below: a key written twice in Fields would collapse into one entry and its
  // field would go unchecked.
  EXPECT_EQ(fields.size(), 71u);
  for (const auto& kv : fields) {
    SCOPED_TRACE(kv.first);
    std::string member = kv.first;
    const Json::Value* where = &full;
    if (member == "data.metaId") {
      member = "metaId";
    } else if (member == "storage.delete") {
      where = &full["mediaMeta"]["storage"];
      member = "delete";
    } else if (member == "mediaMeta.delete") {
      where = &full["mediaMeta"];
      member = "delete";
    } else {
      // The last object that holds the name wins. Plain metaId is in both data and mediaMeta, and
      // mediaMeta comes later, so it resolves to "t-metaId"; that is why data.metaId is handled
      // apart. A name found nowhere leaves where at full, whose const lookup yields null, and the
      // expected text becomes "0".
      for (const Json::Value* object :
           {&full, &full["mediaMeta"], &full["mediaMeta"]["storage"], &full["mediaMeta"]["extAttrMap"],
            &full["mediaMeta"]["directCfg"], &full["mediaMeta"]["directCfg"]["stsTokenInfo"],
            &full["mediaMeta"]["directCfg"]["extendMap"]})
        {
          if (object->isMember(member) && !(*object)[member].isObject()) where = object;
        }
    }
    const Json::Value& v = (*where)[member];
    std::ostringstream expect;
    // The order of the type checks matters little except at the end: isInt64 also accepts a real
    // with a whole value, so the coordinates reach asDouble only because 9.25 and -48.5 have a
    // fraction.
    if (v.isString()) {
      expect << v.asString();
    } else if (v.isBool()) {
      expect << (v.asBool() ? "true" : "false");
    } else if (v.isInt64()) {
      expect << v.asInt64();
    } else {
      expect << v.asDouble();
    }
    EXPECT_EQ(kv.second, expect.str());
  }
  // Compared as parsed values, so the order of members and the spacing of the text don't count.
  EXPECT_EQ(Parse(data), full);
  // The aksec and the STS token of the reply stay out of the log.
  const std::string log = AlbumLogText();
  EXPECT_EQ(log.find("AKSEC-SECRET-pre"), std::string::npos);
  EXPECT_EQ(log.find("sts-SECRET-pre"), std::string::npos);
}

// No fault is set here, so the reply is the album server's own answer to a file that really
// exists.
TEST_F(AlbumPreUpload, StandInAnnouncesARealFile) {
  REQUIRE_PROGRAM("md5sum");
  const std::string path = files + "/photo.jpg";
  // The length has to match the fileSize of 2500 announced below, and the checksum is taken from
  // this same file by the md5sum program.
  testsupport::WriteFile(path, std::string(2500, 'p'));
  stPreUploadReq req;
  req.fileName = "photo.jpg";
  req.fileSize = 2500;
  req.checkSum = Md5sum(path);
  req.checkSumVersion = "1";
  req.mediaType = 1;
  stPreUploadResp resp;
  std::string data;
  ASSERT_TRUE(client->PreUploadReqFromData(req, resp, data)) << data;
  EXPECT_TRUE(resp.needUpload);
  EXPECT_EQ(resp.uploadUrl, album.StorageUrl());
  EXPECT_EQ(resp.dataMetaId.size(), 32u);
  // The id comes twice in the reply, in data and in mediaMeta, and both have to name the same
  // upload.
  EXPECT_EQ(resp.metaId, resp.dataMetaId);
  EXPECT_EQ(resp.fileName, "photo.jpg");
  // Beyond the reply, the server itself has to hold an open upload under that id for this user.
  EXPECT_TRUE(album.UploadOpen(kOpenId, resp.dataMetaId));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
