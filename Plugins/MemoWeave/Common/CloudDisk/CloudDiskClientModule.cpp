/*
 * Sets up the client and handles its token requests and stop control. A token request passes
 * through PostMeta, then CheckTokenEnvelope, then the reading of root["data"], and the caller's
 * token is written only after all three succeed. Upload tokens are also kept in d with their fetch
 * time, remaining lifetime and account; GetReusableToken serves from that store and renews it
 * through GetStsToken. Init loads the transfer module, and the stop calls do nothing while d->curl
 * is null.
 */
#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"

#include <json/json.h>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModulePrivate.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/SFormat.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {


// The envelope of a token reply: JSON, an integer "code" that is 0, a "data" object.
bool CheckTokenEnvelope(CloudDiskClientModulePrivate& d, const std::string& response, Json::Value& root,
                        std::int32_t& code) {
  using Envelope = SystemTool::ReplyEnvelope;
  std::int64_t replyCode = 0;
  const Envelope::Result reply =
      d.ReadReply(response, Envelope::Options{Envelope::CodeReading::Int32, true},
                  CloudDiskClientModulePrivate::NotJsonDetail::ParserText, root, replyCode);
  // Written before the fault is looked at, so the caller's code is replaced even when the result
  // is false.
  code = static_cast<std::int32_t>(replyCode);
  if (reply.fault == Envelope::Fault::Refused) OLOG_ERROR("%s%d %s", d.codeMsg, code, reply.msg);
  return reply.Ok();
}

}  // namespace

CloudDiskClientModule::CloudDiskClientModule(AccountHelper* accountHelper)
    : d(std::make_unique<CloudDiskClientModulePrivate>(accountHelper)) {}

CloudDiskClientModule::~CloudDiskClientModule() {
  OLMAR_GUARD_VOID([&] {
    // Removed before the transfer module goes, so the event never reaches a freed instance.
    if (d->stopCurlId != CloudDiskClientModulePrivate::kNoRegistration) {
      d->controlInfo->GetStopCurlEvent().Remove(d->stopCurlId);
      d->stopCurlId = CloudDiskClientModulePrivate::kNoRegistration;
    }
  });
}

bool CloudDiskClientModule::Init(bool registerStop) {
  return OLMAR_GUARD(false, [&] {
    d->UpdateDN(d->controlInfo->GetDomainName());
    d->curlLoader = std::make_unique<SystemTool::ModuleLoader<ILibCurl>>(OLMAR_EXCUTABLE_PATH + kTransferModule);
    // A plain pointer taken from the loader, which therefore stays in d->curlLoader for as long as
    // the pointer is used.
    d->curl = d->curlLoader->m_module;
    if (!d->curl) {
      OLOG_ERROR("%s%s", d->pluginLoadFailedMsg, d->curlLoader->m_errorText);
      return false;
    }
    // The id doubles as the "already registered" mark, so a second Init adds no second handler.
    // The handler captures this, which is why the destructor has to remove it.
    if (registerStop && d->stopCurlId == CloudDiskClientModulePrivate::kNoRegistration) {
      d->stopCurlFunc = [this](NoteControlInfo::Control control) { StopCurl(control); };
      d->stopCurlId = d->controlInfo->GetStopCurlEvent().Add(d->stopCurlFunc);
    }
    return true;
  });
}

// The control value is ignored: any stop event raises the flag. A client initialised with
// registerStop false has no registration and is left alone here; StopDownload still reaches it.
// Nothing in this method lowers the flag again, that takes StopDownload(false).
void CloudDiskClientModule::StopCurl(NoteControlInfo::Control) {
  OLMAR_GUARD_VOID([&] {
    if (d->stopCurlId != CloudDiskClientModulePrivate::kNoRegistration && d->curl) d->curl->SetStopDownload(true);
  });
}

ILibCurl* CloudDiskClientModule::GetCurl() { return d->curl; }

bool CloudDiskClientModule::GetStsToken(std::int32_t tokenType, std::string& token, std::int32_t& code) {
  return OLMAR_GUARD(false, [&] {
    code = 0;
    const std::string body = SFormat("{{ \"tokenType\" : {0} }", tokenType);
    std::string response;
    if (d->PostMeta(d->getStsTokenUrl, body, CONTENT_TYPE_JSON, kMaxAttempts, response, code, nullptr) !=
        CloudDiskClientModulePrivate::PostResult::Answered)
      return false;
    // The account the token is issued for, as the request just carried it.
    const std::string openId = d->headers["openId"];
    Json::Value root;
    if (!CheckTokenEnvelope(*d, response, root, code)) return false;
    const Json::Value& data = root["data"];
    std::string newToken;
    std::int64_t duration = 0;
    std::int64_t remaining = 0;
    // All three members are required, although the duration is only checked for presence and not
    // kept.
    if (!Tool::GetStringJson(&data, "stsToken", newToken) || !Tool::GetInt64Json(&data, "stsDuration", duration) ||
        !Tool::GetInt64Json(&data, "stsRemaining", remaining)) {
      code = kCodeUnusable;
      OLOG_ERROR("%s", d->dataExceptionMsg);
      return false;
    }
    // Assigned only after the whole reply has been read, so a bad reply changes neither the
    // caller's token nor the stored one.
    token = newToken;
    // Only upload tokens are stored. A download token (type 2) goes to the caller alone and must
    // not overwrite the upload token that GetReusableToken hands out.
    if (tokenType == kUploadTokenType) {
      d->stsToken = newToken;
      d->stsRemaining = remaining;
      d->stsTokenTime = CloudDiskClientModulePrivate::NowMs();
      d->stsTokenOpenId = openId;
    }
    return true;
  });
}

// Asks the service on each call, since download tokens are not stored.
bool CloudDiskClientModule::GetTempToken(std::string& token) {
  return OLMAR_GUARD(false, [&] {
    std::int32_t code = 0;
    if (!GetStsToken(kDownloadTokenType, token, code)) {
      OLOG_ERROR("%s%d", d->codeMsg, code);
      return false;
    }
    return true;
  });
}

bool CloudDiskClientModule::GetReusableToken(std::string& token) {
  return OLMAR_GUARD(false, [&] {
    if (d->accountHelper && !d->stsToken.empty() && d->accountHelper->GetOpenID() != d->stsTokenOpenId) {
      // Issued for another account: never handed to the one signed in now.
      OLOG_WARN("upload token of a previous account dropped");
      // With time and lifetime both 0 the renewal test below always holds, so a token for the
      // current account is requested in the same call.
      d->stsToken.clear();
      d->stsTokenTime = 0;
      d->stsRemaining = 0;
      d->stsTokenOpenId.clear();
    }
    bool ok = true;
    const std::int64_t now = CloudDiskClientModulePrivate::NowMs();
    // The lifetime counts from the local time at which the reply was read, in milliseconds. A
    // token stored at 1,000,000 with 60,000 remaining is reused at 1,059,899 (101 left) and
    // renewed at 1,059,900 (100 left).
    if (d->stsTokenTime + d->stsRemaining - now <= kTokenRenewMarginMs) {
      std::string fetched;
      std::int32_t code = 0;
      ok = GetStsToken(kUploadTokenType, fetched, code);
      if (!ok) OLOG_ERROR("%s%d", d->codeMsg, code);
    }
    // GetStsToken has already put a renewed token into d->stsToken, so fetched is not needed.
    // After a failed renewal this is whatever the store still holds, so callers must go by the
    // result and not by the text.
    token = d->stsToken;
    return ok;
  });
}

bool CloudDiskClientModule::DeferStsToken(std::string& token, std::int32_t& code) {
  return OLMAR_GUARD(false, [&] {
    const std::string body = SFormat("stsToken = {0} ", token);
    std::string response;
    if (d->PostMeta(d->deferStsTokenUrl, body, CONTENT_TYPE_FORM_URLENCODED, kMaxAttempts, response, code,
                    nullptr) != CloudDiskClientModulePrivate::PostResult::Answered)
      return false;
    Json::Value root;
    if (!CheckTokenEnvelope(*d, response, root, code)) return false;
    const Json::Value& data = root["data"];
    std::string text;
    std::string returned;
    std::int64_t number = 0;
    // Each member must be present for the reply to count, but only "token" is used; text and
    // number are scratch variables that successive reads overwrite.
    if (!Tool::GetStringJson(&data, "operation", text) || !Tool::GetStringJson(&data, "userId", text) ||
        !Tool::GetStringJson(&data, "token", returned) || !Tool::GetInt64Json(&data, "expireTime", number) ||
        !Tool::GetInt64Json(&data, "duration", number) || !Tool::GetInt64Json(&data, "remaining", number)) {
      code = kCodeUnusable;
      OLOG_ERROR("%s", d->dataExceptionMsg);
      return false;
    }
    // A different token in the reply is not a failure: the caller's token is replaced and the call
    // still returns true, so callers must go on with the token as it stands afterwards.
    if (returned != token) {
      OLOG_ERROR("the service replaced the extended sts token");
      token = returned;
    }
    return true;
  });
}

void CloudDiskClientModule::SetDownloadFunc(CurlProgressFunc func, void* context) {
  OLMAR_GUARD_VOID([&] {
    // Remembered in d as well as passed on, so the setting is recorded even when no module is
    // loaded yet. A null func also clears the remembered context.
    d->downloadFunc = func;
    d->downloadContext = func ? context : nullptr;
    if (d->curl) d->curl->SetDownloadFunc(func, context);
  });
}

void CloudDiskClientModule::StopDownload(bool stop) {
  OLMAR_GUARD_VOID([&] {
    if (d->curl) d->curl->SetStopDownload(stop);
  });
}

bool CloudDiskClientModule::IsStopDownload() const {
  // Without a module there is no flag to read, and the answer is false.
  return OLMAR_GUARD(false, [&] { return d->curl ? d->curl->IsStopDownload() : false; });
}

}  // namespace SyncService
