/*
 * Maps each openId to one login token in a mutex-guarded map; every method takes the lock itself,
 * so callers need none, and results come back as copies.
 */
#include "outside/cloud/AccountTable.h"

namespace standin {
namespace cloud {

void AccountTable::Add(const std::string& openId, const std::string& token) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_tokens[openId] = token;
}

bool AccountTable::Has(const std::string& openId) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_tokens.count(openId) != 0;
}

bool AccountTable::SignsIn(const std::string& openId, const std::string& token) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_tokens.find(openId);
  // An empty token is refused even if the account was stored with one.
  return it != m_tokens.end() && !token.empty() && it->second == token;
}

std::vector<std::string> AccountTable::OpenIds() const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::string> out;
  for (const auto& kv : m_tokens) out.push_back(kv.first);
  return out;
}

void AccountTable::CopyMissingTo(AccountTable& other) const {
  if (&other == this) return;
  std::map<std::string, std::string> mine;
  {
    // The lock covers only the copying, so two tables filling each other never hold both locks and
    // cannot deadlock.
    std::lock_guard<std::mutex> guard(m_lock);
    mine = m_tokens;
  }
  for (const auto& kv : mine)
    if (!other.Has(kv.first)) other.Add(kv.first, kv.second);
}

}  // namespace cloud
}  // namespace standin
