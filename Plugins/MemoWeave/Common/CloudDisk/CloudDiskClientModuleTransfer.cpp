// The transfers of a file's bytes: whole, part and thumbnail uploads by PUT, file and thumbnail
// downloads by GET.
#include <json/json.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskArrivalDigest.h"
#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModulePrivate.h"
#include "base/UploadPlanBuffer.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "base/Encoding/PercentEncode.h"
#include "base/IO/File.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/PocoCommon.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

constexpr std::int32_t kMetaTypeVideo = 2;
const char* const kTempSuffix = ".cdtmp";
const char* const kHeaderMd5 = "x-yun-md5";
const char* const kHeaderCode = "code";
const char* const kHeaderExpect = "Expect";

enum class UploadKind { Whole, Part, Thumb };
// Uploads and thumbnails reuse the cached upload token; a download takes a token of its own.
enum class TokenKind { Reusable, Temporary };

// The token a transfer carries; without one the transfer does not start.
bool ObtainToken(CloudDiskClientModule& client, const CloudDiskClientModulePrivate& d, TokenKind kind,
                 std::string& token, std::int32_t& code) {
  if (kind == TokenKind::Reusable ? client.GetReusableToken(token) : client.GetTempToken(token)) return true;
  OLOG_ERROR("%s", d.obtainTokenFailedMsg);
  code = CloudDiskClientModule::kCodeUnusable;
  return false;
}

using SystemTool::Encoding::PercentEncode;

// The URL without its query, for logs: the query carries the token.
std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

std::string TempPathFor(const std::string& target) { return target + kTempSuffix; }

void RemoveQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

bool SameDigest(std::string a, std::string b) {
  for (auto& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return a == b;
}

// Puts the digest's feed in front of the owner's progress callback for one transfer: each
// progress report follows the writes of the body, and tells the digest's thread to take in what
// reached the file while they are still in cache, so the digest is ready soon after the body ends
// and the receiving thread goes back to the socket at once. The owner's callback gets its slot
// back on every way out.
class DigestHook {
 public:
  DigestHook(CloudDiskClientModulePrivate& d, CloudDiskArrivalDigest& digest) : m_d(d), m_digest(digest) {
    m_d.curl->SetDownloadFunc(&DigestHook::OnProgress, this);
  }
  // The module's setter is guarded at its boundary and never throws.
  ~DigestHook() { m_d.curl->SetDownloadFunc(m_d.downloadFunc, m_d.downloadContext); }
  DigestHook(const DigestHook&) = delete;
  DigestHook& operator=(const DigestHook&) = delete;

 private:
  // What the owner's callback throws goes to the transfer module, as without the hook.
  static int OnProgress(void* self, double total, double now) {
    auto* hook = static_cast<DigestHook*>(self);
    hook->m_digest.Feed();
    const CurlProgressFunc owner = hook->m_d.downloadFunc;
    return owner ? owner(hook->m_d.downloadContext, total, now) : 0;
  }

  CloudDiskClientModulePrivate& m_d;
  CloudDiskArrivalDigest& m_digest;
};

}  // namespace

namespace {

struct UploadCall {
  UploadKind kind;
  std::shared_ptr<File> file;
  stFileUploadInfo* partPlan = nullptr;
  std::string partChecksum;
  std::int64_t partLength = 0;
};

}  // namespace

// One PUT of a file's bytes; the three uploads differ only in their headers, body and plan.
static bool RunUpload(CloudDiskClientModule& client, CloudDiskClientModulePrivate& d, const UploadCall& call,
                      std::int64_t& version, bool& reset, std::int32_t& code) {
  const std::shared_ptr<File>& file = call.file;
  const bool ownsLastCode = call.kind != UploadKind::Thumb;
  if (call.kind == UploadKind::Thumb)
    OLOG_INFO("thumb:%s", file->thumbPath);
  else
    OLOG_SENSITIVE("path:%s", file->path);

  std::string token;
  if (!ObtainToken(client, d, TokenKind::Reusable, token, code)) return false;
  std::map<std::string, std::string> head;
  head["x-yun-ststoken"] = token;
  head["x-yun-openid"] = d.accountHelper ? d.accountHelper->GetOpenID() : std::string();
  head["x-yun-metaid"] = file->metaId;
  head["x-biz-source"] = NoteControlInfo::clientSource;
  head["x-biz-version"] = NoteControlInfo::clientVersion;
  // An empty value makes libcurl drop its "Expect: 100-continue": a service that never answers it
  // would otherwise hold every PUT for a second before the body goes out.
  head[kHeaderExpect] = std::string();
  std::string url = file->uploadUrl;
  ContentTypeEnum type = CONTENT_TYPE_OCTET_STREAM;
  if (call.kind == UploadKind::Whole) {
    head["x-yun-checksum"] = file->checkSum;
    head["x-yun-checksum-version"] = file->checkSumVersion;
    url += d.uploadPath;
  } else if (call.kind == UploadKind::Part) {
    head["x-yun-partidx"] = std::to_string(call.partPlan->nPartIndex);
    head["x-yun-length"] = std::to_string(call.partLength);
    head["x-yun-checksum"] = call.partChecksum;
    head["x-yun-checksum-version"] = file->checkSumVersion;
    url += d.rangeUploadPath;
  } else {
    head["x-yun-checksum"] = file->thumbCheckSum;
    head["x-yun-checksum-version"] = file->thumbCheckSumVersion;
    url += d.thumbUploadPath;
    type = CONTENT_TYPE_MULTIPART;
  }
  const std::string bodyPath = Tool::GetRealPath(call.kind == UploadKind::Thumb ? file->thumbPath : file->path);
  if (!d.CheckCurlHeader()) return false;
  if (!d.curl) {
    code = CloudDiskClientModule::kCodeUnusable;
    return false;
  }

  stFileUploadInfo ownPlan;
  SystemTool::UploadPlanBuffer guard(ownPlan);
  std::string response;
  try {
    d.curl->SetRequestHead(type, CONTENT_CHARSET_UTF8, &head);
    d.curl->SetUploadFunc(nullptr, nullptr);
    stFileUploadInfo* plan = call.partPlan;
    if (!plan) {
      if (!d.curl->CreateUploadInfo(bodyPath, &ownPlan)) {
        OLOG_ERROR("%s %s", d.dataExceptionMsg, bodyPath);
        code = CloudDiskClientModule::kCodeLoadFailed;
        return false;
      }
      plan = &ownPlan;
    }
    if (!d.curl->PutFile(url, bodyPath, response, plan, nullptr)) {
      OLOG_ERROR("%s", d.requestFailedMsg);
      code = d.FailureCode();
      if (ownsLastCode) file->errorCode = code;
      return false;
    }
  } catch (...) {
    OLOG_ERROR("%s", d.requestFailedMsg);
    code = CloudDiskClientModule::kCodeUnusable;
    return false;
  }

  using Envelope = SystemTool::ReplyEnvelope;
  Json::Value root;
  std::int64_t replyCode = 0;
  const Envelope::Result reply =
      d.ReadReply(response, Envelope::Options{Envelope::CodeReading::Int32, true},
                  CloudDiskClientModulePrivate::NotJsonDetail::ReplyLength, root, replyCode);
  code = static_cast<std::int32_t>(replyCode);
  if (ownsLastCode && reply.CodeRead()) file->errorCode = static_cast<std::int32_t>(reply.code);
  if (reply.fault == Envelope::Fault::Refused) {
    if (call.kind == UploadKind::Thumb)
      OLOG_ERROR("%s%d %s fileSize:%lld", d.codeMsg, code, reply.msg, PocoCommon::GetFileSize(bodyPath));
    else
      OLOG_ERROR("%s%d msg:%s", d.codeMsg, code, reply.msg);
    return false;
  }
  // An upload the cloud took without telling its version still went through.
  if (reply.fault == Envelope::Fault::NoData) return call.kind != UploadKind::Part;
  if (!reply.Ok()) return false;
  const Json::Value& data = root["data"];
  Tool::GetInt64Json(&data, "version", version);
  Tool::GetBoolJson(&data, "reset", reset);
  return true;
}

bool CloudDiskClientModule::ThumbUpload(std::shared_ptr<File> file, std::int64_t& version, bool& reset,
                                        std::int32_t& code) {
  return OLMAR_GUARD(false, [&] {
    if (!file) {
      code = kCodeUnusable;
      return false;
    }
    return RunUpload(*this, *d, UploadCall{UploadKind::Thumb, file, nullptr, std::string(), 0}, version, reset, code);
  });
}

bool CloudDiskClientModule::Upload(std::shared_ptr<File> file, std::int64_t& version, bool& reset,
                                   std::int32_t& code) {
  return OLMAR_GUARD(false, [&] {
    if (!file) {
      code = kCodeUnusable;
      return false;
    }
    return RunUpload(*this, *d, UploadCall{UploadKind::Whole, file, nullptr, std::string(), 0}, version, reset, code);
  });
}

bool CloudDiskClientModule::RangeUpload(std::shared_ptr<File> file, stFileUploadInfo& info,
                                        const std::string& partChecksum, std::int64_t partLength,
                                        std::int64_t& version, bool& reset, std::int32_t& code) {
  return OLMAR_GUARD(false, [&] {
    if (!file) {
      code = kCodeUnusable;
      return false;
    }
    return RunUpload(*this, *d, UploadCall{UploadKind::Part, file, &info, partChecksum, partLength}, version, reset,
                     code);
  });
}

// Fetches url into a temporary file beside target and moves it over target only when the answer
// was complete and, when it names one, its digest matches. Any failure removes the temporary
// file and leaves target as it was. Exceptions go to the caller.
static bool FetchInto(CloudDiskClientModulePrivate& d, const std::string& url, const std::string& target,
                      bool& digestMismatch) {
  digestMismatch = false;
  const std::string temp = TempPathFor(target);
  // Every transfer starts at byte 0: a file left at the temporary path is never resumed.
  SystemTool::IO::File::Delete(temp);
  d.curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, &d.headers);
  CloudDiskArrivalDigest digest(temp);
  bool arrived = false;
  {
    DigestHook hook(d, digest);
    arrived = d.curl->DownloadFile(url, temp, nullptr);
  }
  if (!arrived) {
    RemoveQuietly(temp);
    return false;
  }
  std::string expected;
  // The digest taken on the way covers every byte in order; a transfer the module repeated may
  // have been rewritten under it, so only a second reading of the whole file refuses it.
  if (d.curl->GetContentValue(kHeaderMd5, expected) && !SameDigest(expected, digest.Finish()) &&
      !SameDigest(expected, PocoCommon::GetFileMD5(temp))) {
    digestMismatch = true;
    RemoveQuietly(temp);
    return false;
  }
  std::error_code error;
  std::filesystem::rename(temp, target, error);
  if (error) {
    OLOG_ERROR("cannot replace the local copy: %s", error.message());
    RemoveQuietly(temp);
    digestMismatch = true;  // the caller reports it as an unusable result
    return false;
  }
  return true;
}

bool CloudDiskClientModule::Download(std::shared_ptr<File> file, std::int32_t& code) {
  return OLMAR_GUARD(false, [&] {
    if (!file) {
      code = kCodeUnusable;
      return false;
    }
    std::string token;
    if (!ObtainToken(*this, *d, TokenKind::Temporary, token, code)) return false;
    const bool media =
        file->metaType == kMetaTypeImage || file->metaType == kMetaTypeVideo || file->metaType == kMetaTypeAudio;
    const std::string openId = d->accountHelper ? d->accountHelper->GetOpenID() : std::string();
    const std::string url = file->uploadUrl + d->downloadPath + "?stsToken=" + PercentEncode(token) +
                            "&openid=" + PercentEncode(openId) + "&metaId=" + PercentEncode(file->metaId) +
                            "&asMedia=" + (media ? "true" : "false");
    try {
      bool digestMismatch = false;
      if (FetchInto(*d, url, file->path, digestMismatch)) {
        OLOG_SENSITIVE("downloaded:%s", file->path);
        return true;
      }
      if (digestMismatch) {
        OLOG_ERROR("downloaded content does not match its digest, local copy kept");
        code = kCodeUnusable;
        return false;
      }
      const long status = d->curl->GetResponseCode();
      if (status != kHttpOk) {
        code = static_cast<std::int32_t>(status);
        file->errorCode = code;
        return false;
      }
      // The answer was accepted and then broke off: the service tells why in its "code" header.
      std::string value;
      const bool hasCode = d->curl->GetContentValue(kHeaderCode, value);
      if (hasCode && value == "0") {
        OLOG_SENSITIVE("download broke off:%s", file->path);
        code = kCodeUnusable;
        return false;
      }
      code = static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10));
      file->errorCode = code;
      OLOG_SENSITIVE("%s %s %s", value, WithoutQuery(url), file->path);
      return false;
    } catch (...) {
      OLOG_ERROR("%s", d->requestFailedMsg);
      code = kCodeUnusable;
      return false;
    }
  });
}

bool CloudDiskClientModule::GetThumb(std::shared_ptr<File> file, std::int32_t& code) {
  return OLMAR_GUARD(false, [&] {
    if (!file) {
      code = kCodeUnusable;
      return false;
    }
    std::string token;
    if (!ObtainToken(*this, *d, TokenKind::Reusable, token, code)) return false;
    if (file->uploadUrl.empty() || file->metaId.empty() || file->thumbWidth == 0 || file->thumbHeight == 0) {
      OLOG_ERROR("abnormal file info");
      code = kCodeUnusable;
      return false;
    }
    const std::string url = file->uploadUrl + d->webdiskThumbPath + PercentEncode(file->metaId) + "/" +
                            PercentEncode(file->thumbStyle) + "?stsToken=" + PercentEncode(token);
    try {
      bool digestMismatch = false;
      if (FetchInto(*d, url, file->thumbPath, digestMismatch)) return true;
      int transportCode = 0;
      std::string text;
      d->curl->GetErrorInfo(transportCode, text);
      code = digestMismatch ? kCodeUnusable : d->FailureCode();
      OLOG_ERROR("%s%d %s", d->codeMsg, code, text);
      OLOG_ERROR("uri:%s", WithoutQuery(url));
      file->errorCode = code;
      return false;
    } catch (...) {
      OLOG_ERROR("%s", d->requestFailedMsg);
      code = kCodeUnusable;
      return false;
    }
  });
}

}  // namespace SyncService
