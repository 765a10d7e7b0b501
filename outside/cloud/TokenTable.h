#pragma once
// STS tokens the cloud disk hands out: kind 1 for uploads and thumbnails, kind 2 for downloads.
#include <cstdint>
#include <map>
#include <string>

namespace standin {
namespace cloud {

constexpr int kTokenUpload = 1;
constexpr int kTokenDownload = 2;
constexpr int kTokenAlbum = 3;  // the album storage server's downloads, thumbnails and uploads

enum class TokenCheck { Ok, Unknown, Expired, WrongAccount, WrongKind };

struct StsToken {
  std::string openId;
  int kind = 0;
  int64_t issuedMs = 0;
  int64_t durationMs = 0;
  int64_t expiresMs = 0;
};

class TokenTable {
 public:
  std::string Issue(const std::string& openId, int kind, int64_t lifetimeMs);
  // Checks a token for an account (any account when openId is empty) and a set of kinds.
  TokenCheck Check(const std::string& token, const std::string& openId, int kindMask) const;
  // Gives the token a new lifetime; false when it is unknown or belongs to another account.
  bool Defer(const std::string& token, const std::string& openId, int64_t lifetimeMs);
  const StsToken* Find(const std::string& token) const;
  void ExpireAll();

  static int MaskOf(int kind) { return 1 << kind; }

 private:
  std::map<std::string, StsToken> m_tokens;
};

// The "stsToken" of a URL query: as decoded, or as sent when the client did not encode it.
TokenCheck CheckQueryToken(const TokenTable& tokens, const std::string& query, const std::string& openId, int kind);

}  // namespace cloud
}  // namespace standin
