// Uploads to the storage server (thumbnail, whole file, one part) and the album API's confirm and
// abort. Every digest on the wire is lower case, whatever case the crypto module writes.
#include <json/json.h>

#include <cstdint>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumStorageHeaders.h"
#include "base/CommonTool.h"
#include "base/IO/JsonDocument.h"
#include "base/IO/JsonMember.h"
#include "base/LogHeader.h"
#include "base/Redact.h"
#include "base/Sync/ReplyEnvelope.h"
#include "base/UploadPlanBuffer.h"

namespace AlbumSpace {

namespace {

const char* const kThumbUploadPath = "/api/file/thumbUpload.do";
const char* const kFileUploadPath = "/api/file/upload.do";
const char* const kRangeUploadPath = "/api/file/rangeUpload.do";
const char* const kConfirmUploadPath = "/talbum/api/suite/pc/meta/confirmUpload.do";
const char* const kConfirmRangeUploadPath = "/talbum/api/suite/pc/meta/confirmRangeUpload.do";
const char* const kAbortUploadPath = "/talbum/api/suite/pc/meta/abortUpload.do";

const char* const kSyncAbort = "SYNC_ABORT";

}  // namespace

// Call this once per file, before its first part. Progress divides by total and logs nothing while
// it is 0, and finished grows from part to part, so without the reset a second file would start
// with the bytes of the first.
void AlbumHttpReq::UploadBegin(unsigned long long total) {
  m_up.lastPercent.exchange(0);
  m_up.total = total;
  m_up.finished = 0;
  m_up.startTime = NowSeconds();
  m_up.lastLogTime = NowSeconds();
}

void AlbumHttpReq::UploadEnd() {}

// Gives an empty string when there is no crypto module, so callers have to treat empty as "no
// digest".
std::string AlbumHttpReq::GetFileMd5(std::string path) { return m_crypto ? m_crypto->Md5File(path) : std::string(); }

// The shared path of the three uploads: plan the body, digest it where the kind asks for it, send
// it and judge the reply. The result is kCodeOk, one of the kUpload failure codes for a local,
// transfer or reply-format problem, or the server's own code.
int AlbumHttpReq::UploadRequest(const UploadRequestForm& form, stFileUploadInfo& plan) {
  if (!m_curl) return kUploadTransferFailed;
  const std::string url = form.uploadUrl + form.path;
  SetCurlDebugOn(false, false, false, false);
  // Copied because the form is const and the checksum and length headers are known only once the
  // plan exists.
  std::map<std::string, std::string> headers = form.headers;
  m_curl->SetUploadFunc(&AlbumHttpReq::UploadCallback, form.kind == UploadKind::Part ? this : nullptr);
  // Has to come before any digest: the buffer and send size examined below belong to the plan, and
  // PutFile is later given the same plan.
  if (!m_curl->CreateUploadInfo(form.filePath, &plan) || !plan.pSendBuf || !plan.pSendBuf->pData) {
    OLOG_AT_IN(form.operation, 4, OLMAR_EMPTY_STRING, false, "no upload plan of [%s]", form.filePath);
    return kUploadPlanFailed;
  }
  if (form.kind == UploadKind::Whole) {
    // Digested from the bytes read for the body: the file is read once, and the checksum is
    // that of exactly what is sent even when the file changes meanwhile. The buffer digest
    // takes a 32-bit length; a larger file is digested from disk.
    std::string digest;
    if (m_crypto && plan.nSendSize >= 0 && plan.nSendSize <= static_cast<long long>(UINT32_MAX))
      digest = m_crypto->Md5Buffer(plan.pSendBuf->pData, static_cast<std::uint32_t>(plan.nSendSize));
    else if (m_crypto)
      digest = m_crypto->Md5File(form.filePath);
    // Also taken when there is no crypto module, since digest then stays empty. Nothing has been
    // sent at this point.
    if (digest.empty()) {
      OLOG_AT_IN(form.operation, 4, OLMAR_EMPTY_STRING, false, "no digest of [%s]", form.filePath);
      return kUploadPlanFailed;
    }
    headers[StorageHeaders::kChecksum] = StorageHeaders::Lower(digest);
  }
  if (form.kind == UploadKind::Part) {
    const std::string digest = m_crypto ? StorageHeaders::Lower(m_crypto->Md5Buffer(
                                              plan.pSendBuf->pData, static_cast<std::uint32_t>(plan.nSendSize)))
                                        : std::string();
    // Handed out before the check for empty, so after a failed digest the caller's string is empty
    // and does not keep the sum of an earlier part.
    if (form.partChecksum) *form.partChecksum = digest;
    if (digest.empty()) {
      OLOG_AT_IN(form.operation, 4, OLMAR_EMPTY_STRING, false, "no digest of part %d of [%s]", plan.nPartIndex,
                 form.filePath);
      return kUploadPlanFailed;
    }
    headers[StorageHeaders::kChecksum] = digest;
    headers[StorageHeaders::kLength] = std::to_string(plan.nSendSize);
  }
  SetHttpHederInfo(&headers, CONTENT_TYPE_OCTET_STREAM, CONTENT_CHARSET_UTF8);
  std::string reply;
  if (!m_curl->PutFile(url, form.filePath, reply, &plan)) return kUploadTransferFailed;

  using SystemTool::ReplyEnvelope;
  ReplyEnvelope::Options options;
  // A reply that carries no code is read as code 0 and does not count as a fault of its own.
  options.reading = ReplyEnvelope::CodeReading::MissingAsZero;
  Json::Value root;
  const ReplyEnvelope::Result result = ReplyEnvelope::Check(reply, options, root);
  // Left before SetServerCode, so an unreadable reply does not change the server code stored by an
  // earlier request.
  if (result.fault == ReplyEnvelope::Fault::NotJson || result.fault == ReplyEnvelope::Fault::NotObject) {
    OLOG_AT_IN(form.operation, 4, OLMAR_EMPTY_STRING, false, " %s",
               result.fault == ReplyEnvelope::Fault::NotJson ? result.parseErrors : SystemTool::MaskReplyForLog(reply));
    return kUploadNotJson;
  }
  SetServerCode(static_cast<int>(result.code));
  if (result.code != kCodeOk) {
    OLOG_AT_IN(form.operation, 4, OLMAR_EMPTY_STRING, false, " Code[%s]", SystemTool::MaskReplyForLog(reply));
    return static_cast<int>(result.code);
  }
  if (form.kind == UploadKind::Part) {
    // Counted only once the server has accepted the part, so a failed part adds nothing and
    // sending it again does not count it twice. From here on Progress starts the next part at this
    // sum.
    m_up.finished += static_cast<std::uint64_t>(plan.nSendSize);
  } else if (form.version) {
    // A missing or null "data" is accepted and the version is still read from it; a list, string
    // or number in its place is treated as a malformed reply, although the code said the upload
    // went well.
    const Json::Value& data = SystemTool::JsonMember::Member(root, "data");
    if (!data.isNull() && !data.isObject()) {
      OLOG_AT_IN(form.operation, 4, OLMAR_EMPTY_STRING, false, " Code[%s]", SystemTool::MaskReplyForLog(reply));
      return kUploadNotJson;
    }
    *form.version = SystemTool::JsonMember::GetInt64(data, "version");
  }
  return kCodeOk;
}

// The checksum comes from the caller and is only lower-cased; UploadRequest computes none for a
// thumbnail. The unnamed int parameter is not used.
int AlbumHttpReq::ThumbUploadReq(std::string uploadUrl, int, std::string& metaId, std::string& checkSum,
                                 int checkSumVersion, int mode, std::string thumbPath, long long& version) {
  UploadRequestForm form;
  form.operation = "ThumbUploadReq";
  form.kind = UploadKind::Thumb;
  form.uploadUrl = uploadUrl;
  form.path = kThumbUploadPath;
  form.filePath = thumbPath;
  form.headers = {{StorageHeaders::kStsToken, m_stsToken},
                  {StorageHeaders::kMetaId, metaId},
                  {StorageHeaders::kChecksum, StorageHeaders::Lower(checkSum)},
                  {StorageHeaders::kChecksumVersion, std::to_string(checkSumVersion)},
                  {StorageHeaders::kMode, std::to_string(mode)}};
  // A separate variable is needed because the form points to a std::int64_t while the caller's
  // version is a long long, and those can be different types. It also lets the caller's value
  // survive a failed upload.
  std::int64_t got = 0;
  form.version = &got;
  stFileUploadInfo plan;
  SystemTool::UploadPlanBuffer owned(plan);
  const int result = UploadRequest(form, plan);
  if (result == kCodeOk) version = got;
  return result;
}

// The unnamed checksum parameter is ignored, because UploadRequest digests the content itself. The
// plan is a member shared by all calls on this client, so two whole-file uploads must not run on
// one client at the same time.
int AlbumHttpReq::FileUploadReq(std::string uploadUrl, int, std::string& metaId, std::string&,
                                std::string& checkSumVersion, int mode, std::string& filePath, long long& version) {
  UploadRequestForm form;
  form.operation = "FileUploadReq";
  form.kind = UploadKind::Whole;
  form.uploadUrl = uploadUrl;
  form.path = kFileUploadPath;
  form.filePath = filePath;
  form.headers = {{StorageHeaders::kStsToken, m_stsToken},
                  {StorageHeaders::kMetaId, metaId},
                  {StorageHeaders::kChecksumVersion, checkSumVersion},
                  {StorageHeaders::kMode, std::to_string(mode)}};
  std::int64_t got = 0;
  form.version = &got;
  // The member plan lives on between calls, so its part fields are set back to "not a part" before
  // each use.
  m_wholePlan.bPart = false;
  m_wholePlan.llPartSize = 0;
  m_wholePlan.nPartIndex = 0;
  const int result = UploadRequest(form, m_wholePlan);
  if (result == kCodeOk) version = got;
  return result;
}

// The caller owns the plan and sets its part fields beforehand. partIndex goes only into the
// header, while UploadRequest logs the plan's own nPartIndex, so the caller keeps the two equal.
// partCheckSum is an output: the digest of the part, in the form ConfirmRangeUploadReq sends in
// its list.
int AlbumHttpReq::RangeUploadReq(std::string uploadUrl, int, std::string& metaId, int partIndex,
                                 std::string& partCheckSum, int checkSumVersion, int mode, std::string filePath,
                                 stFileUploadInfo* plan) {
  if (!plan) return kUploadPlanFailed;
  UploadRequestForm form;
  form.operation = "RangeUploadReq";
  form.kind = UploadKind::Part;
  form.uploadUrl = uploadUrl;
  form.path = kRangeUploadPath;
  form.filePath = filePath;
  form.partChecksum = &partCheckSum;
  form.headers = {{StorageHeaders::kStsToken, m_stsToken},
                  {StorageHeaders::kMetaId, metaId},
                  {StorageHeaders::kChecksumVersion, std::to_string(checkSumVersion)},
                  {StorageHeaders::kMode, std::to_string(mode)},
                  {StorageHeaders::kPartIndex, std::to_string(partIndex)}};
  return UploadRequest(form, *plan);
}

// Success is all the caller learns: no data is expected in the reply, so there is no handler to
// read any.
bool AlbumHttpReq::ConfirmUploadReq(std::string metaId, std::string partIdx, std::string checkSum,
                                    std::string checkSumVersion, bool thumbnail) {
  Json::Value body(Json::objectValue);
  body["metaId"] = metaId;
  body["partIdx"] = partIdx;
  body["checkSum"] = StorageHeaders::Lower(checkSum);
  body["checkSumVersion"] = checkSumVersion;
  body["thumbnail"] = thumbnail;
  return ApiRequest("ConfirmUploadReq", kConfirmUploadPath, SystemTool::IO::JsonDocument(body).ToJson(), kPlainTexts,
                    DataForm::None, nullptr);
}

// Sends the part sums in the order of the vector, so the caller collects them in part order. The
// new version is read from "currentVersion", not from "version" as after a direct upload.
bool AlbumHttpReq::ConfirmRangeUploadReq(std::string metaId, std::vector<std::string> partCheckSums,
                                         std::string checkSum, long long& version) {
  Json::Value body(Json::objectValue);
  body["metaId"] = metaId;
  // With no part the list stays null and is left out.
  for (const auto& sum : partCheckSums) body["checkSumList"].append(StorageHeaders::Lower(sum));
  body["singlePartCheckSum"] = StorageHeaders::Lower(checkSum);
  return ApiRequest("ConfirmRangeUploadReq", kConfirmRangeUploadPath, SystemTool::IO::JsonDocument(body).ToJson(),
                    kPlainTexts, DataForm::Optional, [&](const Json::Value& root, const std::string&) {
                      version = SystemTool::JsonMember::GetInt64(SystemTool::JsonMember::Member(root, "data"), "currentVersion");
                      return true;
                    });
}

// True means that the request was answered properly, not that the item's upload was cancelled. The
// handler looks up the item's own outcome only to log it and returns true whatever it finds.
bool AlbumHttpReq::AbortUploadReq(std::string metaId) {
  Json::Value body(Json::objectValue);
  body["metaId"] = metaId;
  return ApiRequest("AbortUploadReq", kAbortUploadPath, SystemTool::IO::JsonDocument(body).ToJson(), kPlainTexts,
                    DataForm::Optional, [&](const Json::Value& root, const std::string&) {
                      // detailMap is keyed by item id, so for an item "a1" a cancelled upload
                      // reads {"a1": "SYNC_ABORT"}.
                      const Json::Value& detail = SystemTool::JsonMember::Member(SystemTool::JsonMember::Member(root, "data"), "detailMap");
                      if (SystemTool::JsonMember::GetString(detail, metaId.c_str()) == kSyncAbort)
                        OLOG_AT_IN("AbortUploadReq", 2, OLMAR_EMPTY_STRING, false, " [%s] cancel success", metaId);
                      return true;
                    });
}

}  // namespace AlbumSpace
