#pragma once
// The business server's document paths: the change uploads (createSync, updateSync, deleteSync)
// and the fetches (document/get, getBatch, getList). The sync state and the change feed of
// documents are the business routes' type 2.
#include <json/json.h>

#include <string>
#include <vector>

#include "outside/cloud/CloudState.h"

namespace standin {
namespace cloud {

class DocumentRoutes {
 public:
  explicit DocumentRoutes(CloudState& state) : m_state(state) {}

  static const std::vector<std::string>& Paths();
  static bool Serves(const std::string& path);
  // The reply envelope for one request of a signed-in account; the caller holds the state lock.
  Json::Value Handle(const std::string& path, const Json::Value& body, Account& account);
  // The text of "currentTime" and of each stored document's "lastSyncTime"; empty for the local
  // clock. The caller holds the state lock.
  void SetTime(const std::string& text) { m_time = text; }

 private:
  Json::Value Change(const std::string& path, const Json::Value& body, Account& account);
  Json::Value Delete(const Json::Value& body, Account& account);
  Json::Value Get(const Json::Value& body, Account& account);
  Json::Value GetBatch(const Json::Value& body, Account& account);
  Json::Value GetList(const Json::Value& body, Account& account);
  std::string Now() const;
  Json::Value Answer(Account& account, const Json::Value& taken) const;

  CloudState& m_state;
  std::string m_time;
};

}  // namespace cloud
}  // namespace standin
