// The meta requests about one file: pre-upload, confirmations, abort and file information.
#include <json/json.h>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModulePrivate.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

using SystemTool::IO::WriteJson;

using PostResult = CloudDiskClientModulePrivate::PostResult;
using Envelope = SystemTool::ReplyEnvelope;
using Fault = Envelope::Fault;
constexpr auto kReplyLength = CloudDiskClientModulePrivate::NotJsonDetail::ReplyLength;
// The second member says whether the reply must carry a "data" object. Methods that read
// root["data"] without a check of their own need kCodeAndData; ConfirmUpload takes kCodeOnly and
// tests for the object itself.
const Envelope::Options kCodeAndData{Envelope::CodeReading::Int32, true};
const Envelope::Options kCodeOnly{Envelope::CodeReading::Int32, false};

// Compared with "status" inside "data", which is separate from the envelope's "code".
constexpr std::int32_t kRangeStatusComplete = 200;
// The name test in GetFileInfo compares exactly 3 characters, so a prefix of another length needs
// that number changed too.
const char* const kRecordingPrefix = "REC";
const char* const kRecordingMime = "mp3";
const char* const kWhiteSpace = " \t\n\v\f\r";

}  // namespace

// Announces the file and copies the answer into both info and file. The metaId stored in file is
// what ConfirmRangeUpload, AbortUpload and GetFileInfo later send, so this call comes before them
// for a new file.
bool CloudDiskClientModule::PreUpload(std::shared_ptr<File> file, CloudDiskFileInfo& info, std::int32_t& code) {
  return OLMAR_GUARD(false, [&] {
    code = 0;
    if (!file) {
      code = kCodeUnusable;
      OLOG_ERROR("no file to announce");
      return false;
    }
    OLOG_SENSITIVE("fileName:%s, md5:%s, size:%lld", file->name, file->checkSum, file->fileSize);
    Json::Value body(Json::objectValue);
    // The cloud is given the guid as the name; file->name appears only in the log record above.
    body["name"] = file->guid;
    body["fileSize"] = static_cast<Json::Int64>(file->fileSize);
    body["checkSum"] = file->checkSum;
    body["checkSumVersion"] = file->checkSumVersion;
    body["clientCreateTime"] = static_cast<Json::Int64>(file->fileCreateTime);
    body["width"] = file->width;
    body["height"] = file->height;
    body["metaType"] = file->metaType;
    body["mimeType"] = file->mimeType;
    // Zero stands for "not set" in duration and rotate, and such a member is left out of the
    // request instead of being sent as 0.
    if (file->duration != 0) body["duration"] = file->duration;
    if (file->rotate != 0) body["rotate"] = file->rotate;
    body["source"] = file->source;
    body["category"] = file->category;
    body["deviceModel"] = d->deviceModel;

    std::string response;
    const PostResult sent = d->PostMeta(d->preUploadUrl, WriteJson(body), CONTENT_TYPE_JSON, kMaxAttempts,
                                        response, code, &file->errorCode);
    if (sent != PostResult::Answered) return false;
    Json::Value root;
    std::int64_t replyCode = 0;
    const Envelope::Result reply = d->ReadReply(response, kCodeAndData, kReplyLength, root, replyCode);
    code = static_cast<std::int32_t>(replyCode);
    // Updated for a refusal too, as long as the envelope held a readable code. Otherwise errorCode
    // keeps the value it had after PostMeta.
    if (reply.CodeRead()) file->errorCode = static_cast<std::int32_t>(reply.code);
    if (reply.fault == Fault::Refused) OLOG_ERROR("%s%d msg:%s", d->codeMsg, code, reply.msg);
    if (!reply.Ok()) return false;
    const Json::Value& data = root["data"];
    // The one member the answer cannot do without, because the later requests identify the file by
    // it. The results of the reads below are ignored, so an answer lacking those members still
    // succeeds.
    if (!Tool::GetStringJson(&data, "metaId", info.metaId)) {
      code = kCodeUnusable;
      OLOG_ERROR("not MetaID");
      return false;
    }
    file->metaId = info.metaId;
    Tool::GetBoolJson(&data, "needUpload", info.needUpload);
    Tool::GetBoolJson(&data, "needAsPart", info.needAsPart);
    Tool::GetStringJson(&data, "uploadUrl", info.uploadUrl);
    file->uploadUrl = info.uploadUrl;
    Tool::GetStringJson(&data, "name", info.name);
    Tool::GetIntJson(&data, "status", info.status);
    Tool::GetInt64Json(&data, "partSize", info.partSize);
    Tool::GetInt64Json(&data, "remainSpace", info.remainSpace);
    Tool::GetInt64Json(&data, "totalSpace", info.totalSpace);
    Tool::GetStringJson(&data, "absolutePath", info.absolutePath);
    file->absolutePath = info.absolutePath;
    Tool::GetIntJson(&data, "metaType", info.metaType);
    if (data.isMember("thumbnail") && data["thumbnail"].isObject()) {
      const Json::Value& thumb = data["thumbnail"];
      auto advice = std::make_shared<CloudDiskFileInfoThumbnail>();
      Tool::GetBoolJson(&thumb, "shouldCreate", advice->shouldCreate);
      Tool::GetIntJson(&thumb, "width", advice->width);
      Tool::GetIntJson(&thumb, "height", advice->height);
      Tool::GetDoubleJson(&thumb, "quality", advice->quality);
      // Set by the presence of the "thumbnail" object alone; shouldCreate may still be false, and
      // is passed on only through info.thumbnail.
      file->hasThumb = 1;
      file->thumbWidth = advice->width;
      file->thumbHeight = advice->height;
      info.thumbnail = advice;
    } else {
      file->hasThumb = 0;
      // Clears advice left from an earlier answer when the caller reuses info.
      info.thumbnail.reset();
    }
    return true;
  });
}

// Has no code parameter: the caller learns only success or failure, and a refusal's code goes to
// the log.
bool CloudDiskClientModule::ConfirmUpload(const std::string& metaId, const std::string& partIdx,
                                          const std::string& checkSum, const std::string& checkSumVersion,
                                          std::int32_t mode, std::int64_t& version, bool& resetPart, bool& reset) {
  return OLMAR_GUARD(false, [&] {
    Json::Value body(Json::objectValue);
    body["metaId"] = metaId;
    body["partIdx"] = partIdx;
    body["checkSum"] = checkSum;
    body["checkSumVersion"] = checkSumVersion;
    body["mode"] = mode;
    std::string response;
    std::int32_t code = 0;
    // A single attempt, as for the range confirmation and the abort, whereas PreUpload and
    // GetFileInfo allow kMaxAttempts.
    if (d->PostMeta(d->confirmUploadUrl, WriteJson(body), CONTENT_TYPE_JSON, 1, response, code, nullptr) !=
        PostResult::Answered)
      return false;
    Json::Value root;
    std::int64_t replyCode = 0;
    const Envelope::Result reply = d->ReadReply(response, kCodeOnly, kReplyLength, root, replyCode);
    if (reply.fault == Fault::Refused) OLOG_ERROR("%s%d", d->codeMsg, static_cast<std::int32_t>(replyCode));
    if (!reply.Ok()) return false;
    // An accepted reply without "data" is still a success. The three output parameters are then
    // left untouched, so the caller must give them values before the call.
    if (root.isMember("data") && root["data"].isObject()) {
      const Json::Value& data = root["data"];
      Tool::GetInt64Json(&data, "version", version);
      Tool::GetBoolJson(&data, "resetPart", resetPart);
      Tool::GetBoolJson(&data, "reset", reset);
    }
    return true;
  });
}

bool CloudDiskClientModule::ConfirmRangeUpload(std::shared_ptr<File> file, const std::list<std::string>& checkSumList,
                                               bool& reset, std::int32_t& code) {
  return OLMAR_GUARD(false, [&] {
    if (!file) {
      code = kCodeUnusable;
      OLOG_ERROR("no file to confirm");
      return false;
    }
    Json::Value body(Json::objectValue);
    body["metaId"] = file->metaId;
    body["fileCheckSum"] = file->checkSum;
    // With no part checksums the member is omitted instead of sent as an empty array. Otherwise
    // the array keeps the order of the list.
    if (!checkSumList.empty()) {
      Json::Value list(Json::arrayValue);
      for (const auto& sum : checkSumList) list.append(sum);
      body["checkSumList"] = list;
    }
    std::string response;
    if (d->PostMeta(d->confirmRangeUploadUrl, WriteJson(body), CONTENT_TYPE_JSON, 1, response, code,
                    &file->errorCode) != PostResult::Answered)
      return false;
    Json::Value root;
    std::int64_t replyCode = 0;
    const Envelope::Result reply = d->ReadReply(response, kCodeAndData, kReplyLength, root, replyCode);
    code = static_cast<std::int32_t>(replyCode);
    if (reply.fault == Fault::Refused) OLOG_ERROR("%s%d %s", d->codeMsg, code, reply.msg);
    if (!reply.Ok()) return false;
    const Json::Value& data = root["data"];
    // Read before the status is judged, so the caller can get the reset advice even when the call
    // returns false.
    Tool::GetBoolJson(&data, "reset", reset);
    std::int32_t status = 0;
    // An accepted envelope is not enough, the status must be 200 as well. A reply with code 0 and
    // status 100 gives false while the caller's code is 0, so code alone does not tell whether the
    // range upload was completed.
    return Tool::GetIntJson(&data, "status", status) && status == kRangeStatusComplete;
  });
}

bool CloudDiskClientModule::AbortUpload(std::shared_ptr<File> file, std::int32_t& code) {
  return OLMAR_GUARD(false, [&] {
    // No file counts as success, so clean-up after a failed upload can call this without checking
    // first.
    if (!file) return true;
    if (file->metaId.find_first_not_of(kWhiteSpace) == std::string::npos) return true;  // nothing was announced, so nothing to drop
    Json::Value body(Json::objectValue);
    body["metaId"] = file->metaId;
    OLOG_WARN("metaId:%s", file->metaId);
    // The caller's code is the failed upload's; only a transport failure replaces it.
    std::string response;
    std::int32_t transportCode = code;
    if (d->PostMeta(d->abortUploadUrl, WriteJson(body), CONTENT_TYPE_JSON, 1, response, transportCode,
                    nullptr) != PostResult::Answered) {
      // If the upload failed with 23000 and the abort request then times out with 28, the caller
      // sees 28.
      code = transportCode;
      return false;
    }
    Json::Value root;
    std::int64_t answered = 0;
    // The code is read as 64 bits into a local that only the log uses. A refused abort therefore
    // returns false but leaves the caller's code as it was, for example still 23000 from the
    // failed upload.
    const Envelope::Result reply = d->ReadReply(response, Envelope::Options{Envelope::CodeReading::Int64, false},
                                                kReplyLength, root, answered);
    if (reply.fault == Fault::Refused) OLOG_ERROR("%s%lld", d->codeMsg, answered);
    return reply.Ok();
  });
}

// Looks the file up by file->metaId and overwrites its description with what the cloud reports.
// Fields are written one by one as they are read, and the code goes to file->errorCode because
// there is no code parameter.
bool CloudDiskClientModule::GetFileInfo(std::shared_ptr<File> file) {
  return OLMAR_GUARD(false, [&] {
    if (!file) {
      OLOG_ERROR("no file to describe");
      return false;
    }
    OLOG_SENSITIVE("metaId:%s name:%s", file->metaId, file->name);
    Json::Value body(Json::objectValue);
    body["metaId"] = file->metaId;
    body["needPart"] = true;
    body["needThumb"] = false;
    body["ignoreOperator"] = true;
    std::string response;
    std::int32_t code = 0;
    if (d->PostMeta(d->fileInfoUrl, WriteJson(body), CONTENT_TYPE_JSON, kMaxAttempts, response, code,
                    &file->errorCode) != PostResult::Answered)
      return false;
    Json::Value root;
    std::int64_t replyCode = 0;
    const Envelope::Result reply = d->ReadReply(response, kCodeAndData, kReplyLength, root, replyCode);
    if (reply.CodeRead()) file->errorCode = static_cast<std::int32_t>(reply.code);
    if (reply.fault == Fault::Refused)
      OLOG_ERROR("%s%d %s", d->codeMsg, static_cast<std::int32_t>(replyCode), reply.msg);
    if (!reply.Ok()) return false;
    const Json::Value& data = root["data"];
    // Checked for being an object, not just for presence, because jsoncpp does not allow member
    // lookups on values such as strings or numbers.
    if (!data.isMember("metaInfo") || !data["metaInfo"].isObject()) {
      OLOG_ERROR("not metaInfo");
      return false;
    }
    const Json::Value& meta = data["metaInfo"];
    Tool::GetStringJson(&meta, "name", file->name);
    Tool::GetStringJson(&meta, "checkSum", file->checkSum);
    std::int64_t checkSumVersion = 0;
    // The reply carries the version as a number while File keeps it as text: 3 becomes "3". A
    // version sent as a string fails isIntegral, and the file keeps the one it had.
    if (meta.isMember("checkSumVersion") && meta["checkSumVersion"].isIntegral() &&
        Tool::GetInt64Json(&meta, "checkSumVersion", checkSumVersion))
      file->checkSumVersion = std::to_string(checkSumVersion);
    Tool::GetInt64Json(&meta, "fileSize", file->fileSize);
    // The reply's "domain" lands in the same field that PreUpload fills from "uploadUrl", so it
    // replaces an address stored there earlier.
    Tool::GetStringJson(&meta, "domain", file->uploadUrl);
    Tool::GetInt64Json(&meta, "clientCreateTime", file->fileCreateTime);
    Tool::GetIntJson(&meta, "metaType", file->metaType);
    Tool::GetStringJson(&meta, "mimeType", file->mimeType);
    Tool::GetIntJson(&meta, "width", file->width);
    Tool::GetIntJson(&meta, "height", file->height);
    Tool::GetIntJson(&meta, "rotate", file->rotate);
    Tool::GetIntJson(&meta, "duration", file->duration);
    // Read from "data" itself, beside "metaInfo" and not inside it.
    Tool::GetIntJson(&data, "partCount", file->partCount);
    // Kinds from kMetaTypeImage to kMetaTypeAudio, both ends included, are taken as reported, and
    // the mimeType from the reply then stands.
    if (file->metaType < kMetaTypeImage || file->metaType > kMetaTypeAudio) {
      // An unknown kind is told again from the name's extension; recordings carry none.
      const std::size_t dot = file->name.rfind('.');
      // The last dot counts: "plan.v2.png" gives "png", and a name ending in a dot gives an empty
      // text. "REC_001" has no dot and becomes "mp3". A dot is tested first, so "REC_001.wav"
      // gives "wav".
      if (dot != std::string::npos)
        file->mimeType = file->name.substr(dot + 1);
      else if (file->name.compare(0, 3, kRecordingPrefix) == 0)
        file->mimeType = kRecordingMime;
      // Also reached when the name has neither a dot nor the prefix; the mimeType passed is then
      // the one already in file.
      file->MIMEtoMetaType(file->mimeType, file->metaType);
    }
    // Success means that "metaInfo" was present. The results of the single reads are not checked,
    // so callers cannot conclude from true that each field was in the reply.
    return true;
  });
}

}  // namespace SyncService
