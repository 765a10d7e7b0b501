/*
 * Sends the configuration request through a transfer module loaded at run time and accepts a reply
 * only after its code is checked. The constructor loads the module; Get builds the address from
 * the shared HostConfig, transfers, retries once if the transfer fails, and hands the text to
 * IsValidRespond. Failures in Get come back as false with a log record, exceptions included.
 */
#include "Plugins/ParamDepot/Common/http/HttpClient.h"

#include <json/json.h>

#include <exception>

#include "Plugins/ParamDepot/Common/data/ServiceConfigDefine.h"
#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Common/http/HostConfig.h"
#include "base/CommonTool.h"
#include "base/IO/Directory.h"
#include "base/LogHeader.h"
#include "base/Sync/ReplyEnvelope.h"

namespace ServiceConfigNS {

namespace {

constexpr char kTransferModuleName[] = "libWireFetch.dylib";
constexpr char kTransferLogSuffix[] = "CFG";
constexpr int kExpectedCode = 200;

}  // namespace

HttpClient::HttpClient() : HttpClient(SystemTool::IO::Directory::GetExcutableDirectory()) {}

HttpClient::HttpClient(const std::string& moduleFolder) : m_moduleFolder(moduleFolder) {
  try {
    // The result is not looked at: an object whose module failed to load still exists, and its Get
    // returns false.
    Init();
  } catch (...) {
    // The raw pointer came from the loader, so it is cleared before the loader is released.
    m_pCurl = nullptr;
    m_pCurlLoader.reset();
    throw;
  }
}

bool HttpClient::Init() {
  const std::string path = m_moduleFolder + kTransferModuleName;
  m_pCurlLoader = std::make_shared<SystemTool::ModuleLoader<ILibCurl>>(path);
  m_pCurl = m_pCurlLoader->m_module;
  if (!m_pCurl) {
    OLOG_ERROR("GetModule Curl failed for m_pCurl nullptr from path %s", m_pCurlLoader->m_errorText);
    return false;
  }
  m_pCurl->SetLogInfo(SystemTool::CommonTool::GetUserDataDir() + kLogFolderSuffix, kLogFileName, kTransferLogSuffix,
                      false);
  return true;
}

bool HttpClient::Transfer(const std::string& url, std::string& reply) {
  return m_pCurl->Get(url, reply, std::string(), nullptr, nullptr);
}

bool HttpClient::Get(const std::string& path, std::string& reply) {
  if (!m_pCurl) {
    OLOG_ERROR("Req failed for m_pCurl == nullptr");
    return false;
  }
  try {
    const std::string url = Singleton<HostConfig>::GetInstance().GetHost() + path;
    // Emptied before each attempt, so neither the caller's old text nor the remains of a failed
    // transfer are present when one starts.
    reply.clear();
    m_pCurl->SetCurlDebugOn(false, false, false, false);
    m_pCurl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, nullptr);
    // Only a failed transfer is repeated. A reply that arrives with code 500 goes straight to the
    // check and fails without a second request.
    if (!Transfer(url, reply)) {
      // A second try at once, with the module's trace kinds selected for it.
      reply.clear();
      m_pCurl->SetCurlDebugOn(true, true, true, true);
      const bool second = Transfer(url, reply);
      // Comes before the result is tested, so tracing is switched off whether the second try
      // succeeded or not.
      m_pCurl->SetCurlDebugOn(false, false, false, false);
      if (!second) {
        OLOG_ERROR("Req failed");
        return false;
      }
    }
    // A refused reply stays in the caller's string; the return value alone tells whether it may be
    // used.
    if (IsValidRespond(reply)) return true;
    OLOG_ERROR("Req failed for invalid Respond");
    return false;
  } catch (const std::exception& e) {
    OLOG_ERROR("Req failed for exception : %s", e.what());
  } catch (...) {
    OLOG_ERROR("Req failed for exception ...");
  }
  OLOG_ERROR("Req failed");
  return false;
}

bool HttpClient::IsValidRespond(const std::string& reply) {
  using SystemTool::ReplyEnvelope;
  Json::Value root;
  const ReplyEnvelope::Result envelope =
      ReplyEnvelope::Check(reply, {ReplyEnvelope::CodeReading::PresentAsZero, false}, root);
  if (envelope.fault == ReplyEnvelope::Fault::NotJson) {
    OLOG_ERROR("Parse requested data error:[%s]", envelope.parseErrors);
    return false;
  }
  // A missing code is told apart from a wrong one here, so each gets its own log record.
  if (!envelope.CodeRead()) {
    OLOG_ERROR("Code does not exist");
    return false;
  }
  // This service accepts with 200, which the envelope counts as a refusal.
  const int code = static_cast<int>(envelope.code);
  if (code != kExpectedCode) {
    OLOG_ERROR("unexpected code : %d", code);
    return false;
  }
  return true;
}

}  // namespace ServiceConfigNS
