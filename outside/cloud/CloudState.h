#pragma once
// Everything the stand-in cloud keeps, under one lock: accounts with their sync stores and
// configuration, the cloud-disk files, the STS tokens and the behaviour knobs.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "outside/cloud/AccountTable.h"
#include "outside/cloud/FileStore.h"
#include "outside/cloud/SyncStore.h"
#include "outside/cloud/TokenTable.h"

namespace standin {
namespace cloud {

constexpr int64_t kDefaultTotalSpace = 10LL * 1024 * 1024 * 1024;
constexpr int64_t kDefaultTokenLifetimeMs = 600000;
constexpr int64_t kDefaultPartThreshold = 4LL * 1024 * 1024;
constexpr int64_t kDefaultPartSize = 1024LL * 1024;

struct Account {
  std::string openId;
  int64_t totalSpace = kDefaultTotalSpace;
  SyncStore store;
  std::string configText;       // the "config" JSON text as last saved
  std::string homeFunSortText;  // the "homeFunSort" JSON text as last saved
};

struct CloudState {
  std::mutex lock;
  std::shared_ptr<AccountTable> logins = std::make_shared<AccountTable>();
  std::map<std::string, std::unique_ptr<Account>> accounts;
  FileStore files;
  TokenTable tokens;
  int64_t tokenLifetimeMs = kDefaultTokenLifetimeMs;
  bool keyCheck = false;
  bool confirmNeeded = false;
  int64_t partThreshold = kDefaultPartThreshold;
  int64_t partSize = kDefaultPartSize;
  int64_t keptBytesLimit = kKeptBytesLimit;
  std::string fileServiceUrl;  // base + "/fs", handed out as "uploadUrl" and "domain"

  Account* Find(const std::string& openId) {
    auto it = accounts.find(openId);
    return it == accounts.end() ? nullptr : it->second.get();
  }
  // The account that openId and token sign in; null when they do not match a seeded one.
  Account* SignedIn(const std::string& openId, const std::string& token) {
    return logins->SignsIn(openId, token) ? Find(openId) : nullptr;
  }
};

}  // namespace cloud
}  // namespace standin
