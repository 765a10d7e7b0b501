// Pre-upload, confirmations, abort and file information of the cloud-disk client against the
// stand-in cloud disk.
#include <filesystem>

#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "tests/Plugins/MemoWeave/support/CloudDiskTest.h"

using namespace notetest;
namespace fs = std::filesystem;

namespace {
namespace OLMAR_UNITY_ID {

// The LL suffix on the first factor makes the whole product 64-bit. The result, 5368709120,
// exceeds 2^32 (4294967296), so a size squeezed through 32 bits anywhere on the way would come out
// as 1073741824 and fail the comparisons.
constexpr int64_t kFiveGiB = 5LL * 1024 * 1024 * 1024;

// Builds a scripted reply whose envelope carries the given code, message and data, and leaves the
// transport part of the fault at its defaults. Code 0 with a null Json::Value therefore stands for
// a success that carries no data, which several tests below rely on.
CloudFault Answer(int code, const Json::Value& data, const std::string& msg = "m") {
  CloudFault f;
  f.replaceEnvelope = true;
  f.envelopeCode = code;
  f.envelopeMsg = msg;
  f.envelopeData = data;
  return f;
}

// Lets expected bodies be compared as JSON values, so member order and spacing in the literal do
// not matter.
Json::Value Parsed(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

class CloudDiskMeta : public CloudDiskTest {};

// Announces two files and reads back the recorded request bodies. The first leaves duration and
// rotate alone, the second sets them, so both the omitted and the sent form of these members are
// covered.
TEST_F(CloudDiskMeta, PreUploadBodyNamesTheGuidAndSendsSixtyFourBitSizes) {
  auto& client = MakeClient();
  auto file = LocalFile("big.bin", "");
  fs::resize_file(file->path, kFiveGiB);  // sparse: no disk space taken
  // The model gets the same size as the file on disk, because the file was created empty and only
  // grew afterwards.
  file->fileSize = kFiveGiB;
  file->width = 640;
  file->height = 480;
  Announce(client, file);
  auto sent = cloud.RequestsTo(paths::kPreUpload);
  ASSERT_EQ(sent.size(), 1u);
  const Json::Value& body = sent[0].json;
  EXPECT_EQ(body["name"].asString(), "guid-big.bin");
  EXPECT_TRUE(body["fileSize"].isInt64());
  EXPECT_EQ(body["fileSize"].asInt64(), kFiveGiB);
  EXPECT_EQ(body["clientCreateTime"].asInt64(), 1700000000123LL);
  EXPECT_EQ(body["checkSum"].asString(), file->checkSum);
  EXPECT_EQ(body["checkSumVersion"].asString(), "1");
  EXPECT_EQ(body["width"].asInt(), 640);
  EXPECT_EQ(body["metaType"].asInt(), 3);
  EXPECT_EQ(body["mimeType"].asString(), "pdf");
  EXPECT_EQ(body["source"].asString(), "SKETCH");
  EXPECT_EQ(body["category"].asString(), "NOTES");
  EXPECT_EQ(body["deviceModel"].asString(), "4.3006000.20240321171112");
  // Members the file never had set must be missing from the body rather than sent with a default
  // value.
  EXPECT_FALSE(body.isMember("duration"));
  EXPECT_FALSE(body.isMember("rotate"));
  EXPECT_EQ(cloud.File(file->metaId)["fileSize"].asInt64(), kFiveGiB);

  auto moving = LocalFile("clip.mp4", "v", 2, "mp4");
  // A duration of -1 must still reach the cloud, so whether the member is sent cannot depend on
  // the value being positive.
  moving->duration = -1;
  moving->rotate = 90;
  Announce(client, moving);
  // The recorded requests accumulate over the test, so this list holds both pre-uploads and the
  // new one is at index 1.
  sent = cloud.RequestsTo(paths::kPreUpload);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].json["duration"].asInt(), -1);
  EXPECT_EQ(sent[1].json["rotate"].asInt(), 90);
}

// One successful pre-upload has to fill two objects: the returned info and the file itself. Upload
// address and metaId are checked on both, while the thumbnail ends up as an object in the info and
// as flat fields in the file.
TEST_F(CloudDiskMeta, PreUploadFillsTheAnswerAndTheFile) {
  auto& client = MakeClient();
  auto image = LocalFile("a.png", "png bytes", 1, "png");
  CloudDiskFileInfo info = Announce(client, image);
  EXPECT_EQ(info.metaId, image->metaId);
  EXPECT_FALSE(info.metaId.empty());
  EXPECT_TRUE(info.needUpload);
  EXPECT_FALSE(info.needAsPart);
  EXPECT_EQ(info.uploadUrl, cloud.FileServiceUrl());
  EXPECT_EQ(image->uploadUrl, cloud.FileServiceUrl());
  EXPECT_EQ(image->absolutePath, "/guid-a.png");
  EXPECT_EQ(info.totalSpace, 10LL * 1024 * 1024 * 1024);
  EXPECT_EQ(info.metaType, 1);
  ASSERT_TRUE(info.thumbnail);
  EXPECT_TRUE(info.thumbnail->shouldCreate);
  EXPECT_DOUBLE_EQ(info.thumbnail->quality, 0.8);
  EXPECT_EQ(image->hasThumb, 1);
  EXPECT_EQ(image->thumbWidth, 270);
  EXPECT_EQ(image->thumbHeight, 270);
  EXPECT_EQ(image->errorCode, 0);
}

// Runs PreUpload against replies of decreasing usefulness. The file is loaded with marker values
// before each call, so every expectation shows whether a field was overwritten or left alone. The
// code handed to the caller and the one stored in the file are checked separately, because they
// can differ.
TEST_F(CloudDiskMeta, PreUploadReplyMapping) {
  struct Case {
    const char* name;
    bool scripted;  // else the real quota refuses
    CloudFault fault;
    bool ok;
    int32_t code;
    // Expected file->errorCode. In the numeric metaId row the envelope says 0, which is stored in
    // the file, while the caller gets -1 because the data could not be used.
    int32_t lastCode;
    std::string metaId;
    // The marker is 5. A success without a thumbnail member gives 0, an empty thumbnail object
    // gives 1, and a failed call keeps 5.
    int32_t hasThumb;
    bool thumbnail;
  };
  Json::Value onlyMetaId(Json::objectValue);
  onlyMetaId["metaId"] = "m1";
  Json::Value emptyThumb = onlyMetaId;
  emptyThumb["thumbnail"] = Json::Value(Json::objectValue);
  Json::Value numeric(Json::objectValue);
  // An integer where a string is expected: the client must refuse the reply instead of turning it
  // into "12345".
  numeric["metaId"] = 12345;
  const std::vector<Case> cases = {
      {"only a metaId", true, Answer(0, onlyMetaId), true, 0, 0, "m1", 0, false},
      {"empty thumbnail", true, Answer(0, emptyThumb), true, 0, 0, "m1", 1, true},
      {"numeric metaId", true, Answer(0, numeric), false, -1, 0, "before", 5, false},
      {"quota", false, CloudFault(), false, 23000, 23000, "before", 5, false},
  };
  auto& client = MakeClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.scripted) cloud.SetFault(paths::kPreUpload, c.fault, 1);
    else cloud.SetQuota(kOpenId, 4);
    auto file = LocalFile("f.bin", "0123456789");
    // Marker values that no reply in the table contains, so a field still holding one was not
    // touched by the call.
    file->metaId = "before";
    file->uploadUrl = "old-url";
    file->hasThumb = 5;
    file->thumbWidth = 7;
    file->thumbHeight = 7;
    file->errorCode = 99;
    CloudDiskFileInfo info;
    int32_t code = 42;
    EXPECT_EQ(client.PreUpload(file, info, code), c.ok);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(file->errorCode, c.lastCode);
    EXPECT_EQ(file->metaId, c.metaId);
    EXPECT_EQ(file->hasThumb, c.hasThumb);
    EXPECT_EQ(static_cast<bool>(info.thumbnail), c.thumbnail);
    if (c.ok) {
      EXPECT_EQ(info.metaId, "m1");
      EXPECT_FALSE(info.needUpload);
      EXPECT_FALSE(info.needAsPart);
      // The scripted successes carry no address, and the old one must not survive: a later upload
      // would otherwise go to a stale place.
      EXPECT_EQ(file->uploadUrl, "");
      EXPECT_EQ(file->absolutePath, "");
      // An empty thumbnail object resets the width to 0, but with no thumbnail member at all the
      // width stays 7 even though hasThumb drops to 0.
      EXPECT_EQ(file->thumbWidth, c.thumbnail ? 0 : 7);
    }
    if (c.thumbnail) {
      EXPECT_FALSE(info.thumbnail->shouldCreate);
      EXPECT_EQ(info.thumbnail->width, 0);
    }
  }
}

// The switch is flipped after the client was made, so it has to be looked at on each call. Every
// call returns false, yet the code differs: PreUpload resets it from 42 to 0, while
// ConfirmRangeUpload and AbortUpload leave the caller's 5.
TEST_F(CloudDiskMeta, SyncOffLeavesEveryRequestUnsent) {
  auto& client = MakeClient();
  auto file = LocalFile("f.bin", "abc");
  file->metaId = "m";
  control->SetControl(NoteControlInfo::SyncOff);
  CloudDiskFileInfo info;
  int32_t code = 42;
  EXPECT_FALSE(client.PreUpload(file, info, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(file->metaId, "m");
  int64_t version = 3;
  bool resetPart = false, reset = false;
  EXPECT_FALSE(client.ConfirmUpload("m", "0", "s", "1", 1, version, resetPart, reset));
  code = 5;
  EXPECT_FALSE(client.ConfirmRangeUpload(file, {"a"}, reset, code));
  EXPECT_EQ(code, 5);
  EXPECT_FALSE(client.AbortUpload(file, code));
  EXPECT_EQ(code, 5);
  EXPECT_FALSE(client.GetFileInfo(file));
  EXPECT_TRUE(cloud.Requests().empty());
}

// Covers the two-step upload: the content is sent, the cloud holds it as awaitingConfirm, and
// ConfirmUpload finishes it. The second half checks that a success without data does not overwrite
// the output arguments.
TEST_F(CloudDiskMeta, ConfirmUploadCompletesAnUploadThatWaitsAndKeepsOutputsWithoutData) {
  cloud.SetConfirmNeeded(true);
  auto& client = MakeClient();
  auto file = LocalFile("c.pdf", "confirm me");
  Announce(client, file);
  int64_t version = -1;
  bool reset = true;
  int32_t code = 0;
  // Upload reports false with 25999 here although the content has arrived. The code means that a
  // confirmation is still due, as the state checked below shows.
  EXPECT_FALSE(client.Upload(file, version, reset, code));
  EXPECT_EQ(code, 25999);
  EXPECT_EQ(file->errorCode, 25999);
  EXPECT_EQ(cloud.File(file->metaId)["state"].asString(), "awaitingConfirm");

  // Starts as true so that the false expected below must have been written by the call.
  bool resetPart = true;
  EXPECT_TRUE(client.ConfirmUpload(file->metaId, "0", file->checkSum, file->checkSumVersion, 1, version, resetPart,
                                   reset));
  EXPECT_EQ(version, 1);
  EXPECT_FALSE(resetPart);
  EXPECT_FALSE(reset);
  EXPECT_EQ(cloud.File(file->metaId)["state"].asString(), "complete");
  auto sent = cloud.RequestsTo(paths::kConfirmUpload);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json["partIdx"].asString(), "0");
  EXPECT_EQ(sent[0].json["mode"].asInt(), 1);
  EXPECT_EQ(sent[0].json["checkSumVersion"].asString(), "1");

  cloud.SetFault(paths::kConfirmUpload, Answer(0, Json::Value()), 1);
  // Values the call could not have produced from a reply without data. They must come back
  // unchanged even though the call returns true.
  version = 77;
  resetPart = reset = true;
  EXPECT_TRUE(client.ConfirmUpload(file->metaId, "0", "s", "1", 1, version, resetPart, reset));
  EXPECT_EQ(version, 77);
  EXPECT_TRUE(resetPart && reset);
  EXPECT_FALSE(client.ConfirmUpload("unknown", "0", "s", "1", 1, version, resetPart, reset));
}

// Result and code answer different questions. The code repeats the envelope, the result also needs
// status 200 in the data: status 201 gives false with code 0, and a refused request gives false
// with 25002.
TEST_F(CloudDiskMeta, ConfirmRangeUploadIsTrueOnlyForStatus200) {
  auto& client = MakeClient();
  auto file = LocalFile("r.pdf", "range");
  file->metaId = "m";
  Json::Value done(Json::objectValue);
  done["status"] = 200;
  done["reset"] = true;
  Json::Value pending(Json::objectValue);
  pending["status"] = 201;
  cloud.SetFault(paths::kConfirmRangeUpload, Answer(0, done), 1);
  bool reset = false;
  int32_t code = 9;
  EXPECT_TRUE(client.ConfirmRangeUpload(file, {"p0", "p1"}, reset, code));
  EXPECT_TRUE(reset);
  EXPECT_EQ(code, 0);
  cloud.SetFault(paths::kConfirmRangeUpload, Answer(0, pending), 1);
  // Reset to 9 so that the 0 expected next is known to come from this call and not from the one
  // before.
  code = 9;
  EXPECT_FALSE(client.ConfirmRangeUpload(file, {}, reset, code));
  EXPECT_EQ(code, 0);
  cloud.SetFault(paths::kConfirmRangeUpload, Answer(25002, Json::Value()), 1);
  EXPECT_FALSE(client.ConfirmRangeUpload(file, {}, reset, code));
  EXPECT_EQ(code, 25002);
  auto sent = cloud.RequestsTo(paths::kConfirmRangeUpload);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].json["metaId"].asString(), "m");
  EXPECT_EQ(sent[0].json["fileCheckSum"].asString(), file->checkSum);
  EXPECT_EQ(sent[0].json["checkSumList"], Parsed(R"(["p0","p1"])"));
  // An empty list of part checksums is left out of the body altogether, not sent as an empty
  // array.
  EXPECT_FALSE(sent[1].json.isMember("checkSumList"));
}

// The caller passes in the code of an earlier failure, and aborting must not hide it. Only an HTTP
// status such as 503 replaces the 14; a refusing envelope or an unreadable body makes the call
// false but leaves the code.
TEST_F(CloudDiskMeta, AbortUploadDropsTheUploadAndKeepsTheCallersCode) {
  auto& client = MakeClient();
  auto file = LocalFile("x.pdf", "abort");
  Announce(client, file);
  ASSERT_FALSE(cloud.File(file->metaId).isNull());
  int32_t code = 14;
  EXPECT_TRUE(client.AbortUpload(file, code));
  EXPECT_EQ(code, 14);
  EXPECT_TRUE(cloud.File(file->metaId).isNull());

  // An answer with another code, or none that reads, still leaves the caller's code.
  cloud.SetFault(paths::kAbortUpload, Answer(25002, Json::Value()), 1);
  EXPECT_FALSE(client.AbortUpload(file, code));
  EXPECT_EQ(code, 14);
  CloudFault broken;
  broken.transport.malformedBody = true;
  cloud.SetFault(paths::kAbortUpload, broken, 1);
  EXPECT_FALSE(client.AbortUpload(file, code));
  EXPECT_EQ(code, 14);
  CloudFault refused;
  // The failure sits at the HTTP level here, below the envelope, and this is the one kind that
  // reaches the caller's code.
  refused.transport.status = 503;
  cloud.SetFault(paths::kAbortUpload, refused, 1);
  EXPECT_FALSE(client.AbortUpload(file, code));
  EXPECT_EQ(code, 503);
}

TEST_F(CloudDiskMeta, AbortAndFileInfoBodiesStayJsonWhateverTheMetaId) {
  auto& client = MakeClient();
  auto file = LocalFile("q.pdf", "q");
  // A metaId that is empty or only whitespace names no upload, so aborting it counts as done:
  // true, code untouched, and nothing sent.
  for (const char* blank : {"", " ", " \t\r\n"}) {
    file->metaId = blank;
    int32_t code = 3;
    EXPECT_TRUE(client.AbortUpload(file, code));
    EXPECT_EQ(code, 3);
  }
  EXPECT_TRUE(cloud.Requests().empty());

  // Contains a quote followed by what looks like another member. If the body were glued together
  // as text, the string would end after "m" and a second metaId with the value "other" would
  // follow.
  const std::string hostile = "m\", \"metaId\": \"other";
  file->metaId = hostile;
  int32_t code = 3;
  // The results are ignored because only the bodies that were sent matter here.
  client.AbortUpload(file, code);
  client.GetFileInfo(file);
  auto abort = cloud.RequestsTo(paths::kAbortUpload);
  auto info = cloud.RequestsTo(paths::kFileInfo);
  ASSERT_EQ(abort.size(), 1u);
  ASSERT_EQ(info.size(), 1u);
  ASSERT_TRUE(abort[0].isJson);
  EXPECT_EQ(abort[0].json.getMemberNames(), std::vector<std::string>{"metaId"});
  // A repeated key collapses into one name when parsed, so the name list alone would not notice
  // it. This value check does.
  EXPECT_EQ(abort[0].json["metaId"].asString(), hostile);
  ASSERT_TRUE(info[0].isJson);
  // Comparing the whole object also pins the three fixed flags, and fails if a member is added.
  EXPECT_EQ(info[0].json, Parsed(R"({"metaId":"m\", \"metaId\": \"other","needPart":true,"needThumb":false,)"
                                 R"("ignoreOperator":true})"));
}

TEST_F(CloudDiskMeta, FileInfoCopiesTheCloudDescription) {
  const std::string bytes = "seeded content";
  const std::string metaId = cloud.SeedFile(kOpenId, "report.pdf", bytes, 3, "pdf");
  auto& client = MakeClient();
  auto file = std::make_shared<File>();
  file->metaId = metaId;
  // Set to 0 so that the 1 expected below must come from the reply.
  file->partCount = 0;
  ASSERT_TRUE(client.GetFileInfo(file));
  EXPECT_EQ(file->name, "report.pdf");
  EXPECT_EQ(file->checkSum, Md5(bytes));
  EXPECT_EQ(file->checkSumVersion, "1");
  EXPECT_EQ(file->fileSize, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(file->uploadUrl, cloud.FileServiceUrl());
  EXPECT_EQ(file->metaType, 3);
  EXPECT_EQ(file->mimeType, "pdf");
  EXPECT_EQ(file->partCount, 1);
  EXPECT_EQ(file->errorCode, 0);

  auto unknown = std::make_shared<File>();
  unknown->metaId = "nope";
  EXPECT_FALSE(client.GetFileInfo(unknown));
  EXPECT_EQ(unknown->errorCode, 25002);
}

// Each row gives the cloud's name, kind and checksum version, with MIME type "jpeg" throughout,
// and states what the file must hold afterwards. The name can override the cloud's type: REC0001
// becomes mp3, and a.b.PDF takes the text after its last dot with its case kept. RECORD.wav keeps
// jpeg despite both its beginning and its extension.
TEST_F(CloudDiskMeta, FileInfoExtensionRulesAndTypedMembers) {
  int32_t mp3Type = 0;
  // The expected kinds are taken from the model's own mapping, so the table does not repeat its
  // numbers.
  File().MIMEtoMetaType("mp3", mp3Type);
  int32_t pdfType = 0;
  File().MIMEtoMetaType("PDF", pdfType);
  struct Case {
    const char* name;
    // A number is stored as its decimal text, even beyond 32 bits as with 5000000000. A string
    // such as "3" is not taken, and the file keeps "old".
    Json::Value checkSumVersion;
    int32_t metaType;
    // The part count is read beside metaInfo, not inside it: a 4 placed inside leaves the file at
    // 0.
    bool partCountInMetaInfo;
    std::string mime;
    int32_t wantType;
    std::string wantVersion;
    int32_t wantPartCount;
  };
  const std::vector<Case> cases = {
      {"REC0001", Json::Value(2), 99, false, "mp3", mp3Type, "2", 4},
      {"a.b.PDF", Json::Value("3"), 99, false, "PDF", pdfType, "old", 4},
      {"RECORD.wav", Json::Value(static_cast<Json::Int64>(5000000000LL)), 1, true, "jpeg", 1, "5000000000", 0},
      // No extension and no recording: the kind is recomputed from the cloud's MIME type.
      {"plain", Json::Value(1), 0, false, "jpeg", 1, "1", 4},
  };
  auto& client = MakeClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value meta(Json::objectValue);
    meta["name"] = c.name;
    meta["checkSumVersion"] = c.checkSumVersion;
    meta["metaType"] = c.metaType;
    meta["mimeType"] = "jpeg";
    meta["fileSize"] = static_cast<Json::Int64>(kFiveGiB);
    Json::Value data(Json::objectValue);
    data["metaInfo"] = meta;
    if (c.partCountInMetaInfo) data["metaInfo"]["partCount"] = 4;
    else data["partCount"] = 4;
    cloud.SetFault(paths::kFileInfo, Answer(0, data), 1);
    auto file = std::make_shared<File>();
    file->metaId = "m";
    file->checkSumVersion = "old";
    file->partCount = 0;
    ASSERT_TRUE(client.GetFileInfo(file));
    EXPECT_EQ(file->name, c.name);
    EXPECT_EQ(file->mimeType, c.mime);
    EXPECT_EQ(file->metaType, c.wantType);
    EXPECT_EQ(file->checkSumVersion, c.wantVersion);
    EXPECT_EQ(file->partCount, c.wantPartCount);
    EXPECT_EQ(file->fileSize, kFiveGiB);
  }
  // A success without metaInfo describes no file, so the call is false. The errorCode still
  // changes from 7 to 0, since it follows the envelope.
  Json::Value noMeta(Json::objectValue);
  cloud.SetFault(paths::kFileInfo, Answer(0, noMeta), 1);
  auto file = std::make_shared<File>();
  file->metaId = "m";
  file->errorCode = 7;
  EXPECT_FALSE(client.GetFileInfo(file));
  EXPECT_EQ(file->errorCode, 0);
}

// A cloud name that climbs out of the storage folder is stored as given, and refused where a
// path is made of it.
TEST_F(CloudDiskMeta, AClimbingCloudNameNeverBecomesAPath) {
  Json::Value data(Json::objectValue);
  data["metaInfo"]["name"] = "../x";
  data["metaInfo"]["metaType"] = 3;
  cloud.SetFault(paths::kFileInfo, Answer(0, data), 1);
  auto& client = MakeClient();
  auto file = std::make_shared<File>();
  file->metaId = "key1";
  ASSERT_TRUE(client.GetFileInfo(file));
  EXPECT_EQ(file->name, "../x");

  auto resource = SyncService::NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion);
  resource->guid = "r1";
  // Same key as the file's metaId, so the resource and the file refer to the same cloud object.
  resource->resourceKey = "key1";
  resource->name = file->name;
  resource->mime = "pdf";
  // A marker: the refused update must not leave a half-made path behind.
  file->path = "unchanged";
  EXPECT_FALSE(file->UpdateData(resource, files + "/store/"));
  EXPECT_EQ(file->path, "unchanged");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
