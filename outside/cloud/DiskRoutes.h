#pragma once
// The cloud disk's meta paths: STS tokens, pre-upload, confirmations, abort and file info.
#include <json/json.h>

#include <string>
#include <vector>

#include "outside/cloud/CloudState.h"

namespace standin {
namespace cloud {

class DiskRoutes {
 public:
  explicit DiskRoutes(CloudState& state) : m_state(state) {}

  static const std::vector<std::string>& Paths();
  // The reply envelope for one request of a signed-in account; the caller holds the state lock.
  // rawBody is the body as sent (the token extension is not JSON).
  Json::Value Handle(const std::string& path, const std::string& rawBody, Account& account);

 private:
  Json::Value StsToken(const Json::Value& body, Account& account);
  Json::Value DeferStsToken(const std::string& rawBody, Account& account);
  Json::Value PreUpload(const Json::Value& body, Account& account);
  Json::Value ConfirmUpload(const Json::Value& body, Account& account);
  Json::Value ConfirmRangeUpload(const Json::Value& body, Account& account);
  Json::Value AbortUpload(const Json::Value& body, Account& account);
  Json::Value FileInfo(const Json::Value& body, Account& account);
  FileRecord* OwnFile(const Json::Value& body, Account& account);

  CloudState& m_state;
};

}  // namespace cloud
}  // namespace standin
