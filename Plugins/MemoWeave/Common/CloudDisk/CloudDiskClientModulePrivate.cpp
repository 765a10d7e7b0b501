/*
 * Shared plumbing for a cloud-disk client's requests: it keeps the header map and the meta URL
 * table current, posts meta requests and turns replies or failures into one code. UpdateDN has to
 * run with a host before the URLs are usable, and curl has to be set before a post can go out.
 * PostMeta refreshes the headers through CheckCurlHeader, sends, and takes a failed attempt's code
 * from FailureCode. An answered body is judged separately by ReadReply, so a request can be
 * answered and still be refused.
 */
#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModulePrivate.h"

#include <json/json.h>


#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "base/Clock/DateTime.h"
#include "base/LogHeader.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

// The service expects the userId header present; one blank keeps libcurl sending it.
const char* const kUserIdValue = " ";
constexpr std::int32_t kCodeUnusable = -1;
// libcurl's CURLE_OPERATION_TIMEDOUT, the one code PostMeta repeats a request for.
constexpr std::int32_t kCodeTimeout = 28;
const char* const kMetaPrefix = "/tclouddisk/api/suite/pc/meta/";

}  // namespace

CloudDiskClientModulePrivate::CloudDiskClientModulePrivate(AccountHelper* helper)
    : accountHelper(helper),
      deviceModel(NoteControlInfo::clientSource + "." + NoteControlInfo::clientVersion),
      controlInfo(NoteControlInfo::GetInstance()) {
  headers[kHeaderOpenId] = std::string();
  headers[kHeaderToken] = std::string();
  headers[kHeaderUserId] = kUserIdValue;
}

void CloudDiskClientModulePrivate::UpdateDN(const std::string& host) {
  // domain starts empty, so an empty host on the first call returns here and leaves the URLs
  // empty.
  if (host == domain) return;
  domain = host;
  const std::string prefix = domain + kMetaPrefix;
  getStsTokenUrl = prefix + "getStsToken.do";
  deferStsTokenUrl = prefix + "deferStsToken.do";
  preUploadUrl = prefix + "preUpload.do";
  confirmRangeUploadUrl = prefix + "confirmRangeUpload.do";
  confirmUploadUrl = prefix + "confirmUpload.do";
  fileInfoUrl = prefix + "fileInfo.do";
  abortUploadUrl = prefix + "abortUpload.do";
}

// The headers are refreshed even when the result is false. Without an account helper they keep
// their former values, at first the empty strings set by the constructor.
bool CloudDiskClientModulePrivate::CheckCurlHeader() {
  if (accountHelper) {
    std::string openId = accountHelper->GetOpenID();
    if (headers[kHeaderOpenId] != openId) headers[kHeaderOpenId] = openId;
    std::string token = accountHelper->GetToken();
    if (headers[kHeaderToken] != token) headers[kHeaderToken] = token;
  }
  return controlInfo->IsSync();
}

CloudDiskClientModulePrivate::PostResult CloudDiskClientModulePrivate::PostMeta(const std::string& url,
                                                                               const std::string& body,
                                                                               ContentTypeEnum type, int attempts,
                                                                               std::string& response,
                                                                               std::int32_t& code,
                                                                               std::int32_t* lastCode) {
  if (!curl) {
    // Nothing is sent without a transfer module.
    code = kCodeUnusable;
    OLOG_ERROR("%s%s", pluginLoadFailedMsg, url);
    return PostResult::NotSent;
  }
  // Unlike the branch above, this one leaves code as the caller set it, so NotSent does not imply
  // -1.
  if (!CheckCurlHeader()) return PostResult::NotSent;
  try {
    curl->SetRequestHead(type, CONTENT_CHARSET_UTF8, &headers);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
      // Clears what a timed-out attempt may have left, so that it cannot mix with the next reply.
      response.clear();
      if (curl->Post(url, body, response, std::string(), nullptr)) return PostResult::Answered;
      code = FailureCode();
      if (lastCode) *lastCode = code;
      // With attempts = 3, time-outs on the first and second try are repeated, and one on the
      // third ends as Failed with code 28.
      if (code == kCodeTimeout && attempt < attempts) {
        OLOG_WARN("%s", timeoutMsg);
        continue;
      }
      break;
    }
    OLOG_ERROR("%s", requestFailedMsg);
    return PostResult::Failed;
  } catch (...) {
    code = kCodeUnusable;
    OLOG_ERROR("%s", requestFailedMsg);
    return PostResult::Failed;
  }
}

// Needs a non-null curl. Status 504 yields 504 whatever the transport code, so PostMeta does not
// repeat it; status 0 or 200 with transport code 28 yields 28, and it does.
std::int32_t CloudDiskClientModulePrivate::FailureCode() {
  int transportCode = 0;
  std::string transportText;
  curl->GetErrorInfo(transportCode, transportText);
  const long status = curl->GetResponseCode();
  if (status != 0 && status != kHttpOk && status != kHttpPartial) return static_cast<std::int32_t>(status);
  return transportCode;
}

bool CloudDiskClientModulePrivate::ParseJson(const std::string& text, Json::Value& root, std::string& errors) {
  return SystemTool::ReplyEnvelope::Parse(text, root, errors);
}

SystemTool::ReplyEnvelope::Result CloudDiskClientModulePrivate::ReadReply(
    const std::string& response, const SystemTool::ReplyEnvelope::Options& options, NotJsonDetail detail,
    Json::Value& root, std::int64_t& code) const {
  using Envelope = SystemTool::ReplyEnvelope;
  const Envelope::Result read = Envelope::Check(response, options, root);
  code = read.code;
  switch (read.fault) {
    case Envelope::Fault::None:
    case Envelope::Fault::Refused:
      break;
    case Envelope::Fault::NotJson:
      // Replies are logged by their envelope and length, never by their body.
      OLOG_ERROR("%s%s", jsonFormatFailedMsg,
                 detail == NotJsonDetail::ParserText ? read.parseErrors : Envelope::ForLog(response));
      code = kCodeUnusable;
      break;
    case Envelope::Fault::NotObject:
    case Envelope::Fault::NoCode:
    case Envelope::Fault::CodeNotInteger:
      OLOG_ERROR("%s", noReturnCodeMsg);
      code = kCodeUnusable;
      break;
    // RunUpload accepts this fault for whole and thumbnail uploads, so callers have to look at the
    // fault and not only at code.
    case Envelope::Fault::NoData:
      OLOG_ERROR("%s", noDataMsg);
      code = kCodeUnusable;
      break;
  }
  return read;
}

std::int64_t CloudDiskClientModulePrivate::NowMs() {
  return SystemTool::Clock::DateTime::Now(true, SystemTool::Clock::DateRegion::Local).ToMsTime_t();
}

}  // namespace SyncService
