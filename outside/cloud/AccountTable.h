#pragma once
// The sign-ins of the stand-in clouds: which openId a login token belongs to. The cloud and the
// album cloud hold one table between them when they serve from one address.
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace standin {
namespace cloud {

class AccountTable {
 public:
  // Adds the account or gives it a new token.
  void Add(const std::string& openId, const std::string& token);
  bool Has(const std::string& openId) const;
  // True when openId names an account and token is its login token.
  bool SignsIn(const std::string& openId, const std::string& token) const;
  std::vector<std::string> OpenIds() const;
  // Adds this table's accounts that other lacks, with their tokens.
  void CopyMissingTo(AccountTable& other) const;

 private:
  mutable std::mutex m_lock;
  std::map<std::string, std::string> m_tokens;  // openId -> login token
};

}  // namespace cloud
}  // namespace standin
