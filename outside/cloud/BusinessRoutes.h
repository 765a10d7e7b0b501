#pragma once
// The business server's paths: sync state, chunks and combined uploads, first-sync lists,
// content and single fetches, migration and the account configuration.
#include <json/json.h>

#include <string>
#include <vector>

#include "outside/cloud/CloudState.h"

namespace standin {
namespace cloud {

class BusinessRoutes {
 public:
  explicit BusinessRoutes(CloudState& state) : m_state(state) {}

  static const std::vector<std::string>& Paths();
  // The reply envelope for one request of a signed-in account; the caller holds the state lock.
  Json::Value Handle(const std::string& path, const Json::Value& body, Account& account);
  // A combined upload as any client sends it; also used for commits of "another client".
  Json::Value CombineSync(const Json::Value& body, Account& account);

 private:
  Json::Value SyncState(const Json::Value& body, Account& account);
  Json::Value SyncChunk(const Json::Value& body, Account& account);
  Json::Value GetConfig(Account& account);
  Json::Value SaveConfig(const Json::Value& body, Account& account);
  Json::Value Single(const std::string& kind, const Json::Value& body, Account& account, bool withItems);
  Json::Value Content(const Json::Value& body, Account& account);

  CloudState& m_state;
};

}  // namespace cloud
}  // namespace standin
