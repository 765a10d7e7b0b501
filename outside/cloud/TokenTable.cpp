/*
 * Issues random tokens bound to an account, a kind and an end time, and judges them when they come
 * back. Entries stay in the table after they expire, which is why Check can tell an expired token
 * from an unknown one and Defer can revive it.
 */
#include "outside/cloud/TokenTable.h"

#include "outside/cloud/CloudJson.h"

namespace standin {
namespace cloud {

std::string TokenTable::Issue(const std::string& openId, int kind, int64_t lifetimeMs) {
  std::string token;
  do {
    token = RandomToken();
  } while (m_tokens.count(token));
  StsToken t;
  t.openId = openId;
  t.kind = kind;
  t.issuedMs = NowMs();
  t.durationMs = lifetimeMs;
  t.expiresMs = t.issuedMs + lifetimeMs;
  m_tokens[token] = t;
  return token;
}

TokenCheck TokenTable::Check(const std::string& token, const std::string& openId, int kindMask) const {
  auto it = m_tokens.find(token);
  if (it == m_tokens.end()) return TokenCheck::Unknown;
  if (!openId.empty() && it->second.openId != openId) return TokenCheck::WrongAccount;
  // kindMask has one bit per kind: kind 2 is bit value 4, so a mask of 6 accepts kinds 1 and 2.
  if ((MaskOf(it->second.kind) & kindMask) == 0) return TokenCheck::WrongKind;
  // The end moment itself counts as expired; ExpireAll relies on this when it sets the end to now.
  if (NowMs() >= it->second.expiresMs) return TokenCheck::Expired;
  return TokenCheck::Ok;
}

bool TokenTable::Defer(const std::string& token, const std::string& openId, int64_t lifetimeMs) {
  auto it = m_tokens.find(token);
  if (it == m_tokens.end() || it->second.openId != openId) return false;
  it->second.durationMs = lifetimeMs;
  it->second.expiresMs = NowMs() + lifetimeMs;
  return true;
}

const StsToken* TokenTable::Find(const std::string& token) const {
  auto it = m_tokens.find(token);
  return it == m_tokens.end() ? nullptr : &it->second;
}

void TokenTable::ExpireAll() {
  const int64_t now = NowMs();
  for (auto& kv : m_tokens) kv.second.expiresMs = now;
}

TokenCheck CheckQueryToken(const TokenTable& tokens, const std::string& query, const std::string& openId, int kind) {
  const int mask = TokenTable::MaskOf(kind);
  TokenCheck decoded = tokens.Check(QueryValue(query, "stsToken"), openId, mask);
  if (decoded == TokenCheck::Ok) return decoded;
  // The raw verdict wins only if the table knows that form.
  TokenCheck raw = tokens.Check(RawQueryValue(query, "stsToken"), openId, mask);
  return raw == TokenCheck::Unknown ? decoded : raw;
}

}  // namespace cloud
}  // namespace standin
