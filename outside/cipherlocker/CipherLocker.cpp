/*
 * Wraps OpenSSL as an encryption module: AES-256-GCM texts in Base64, MD5 digests in hex, and a
 * key derived from a device id. Encrypt and Decrypt share ResolveKey, which turns a key text into
 * 32 raw bytes, and one blob layout: nonce, body, tag. Operations run inside a guard that turns an
 * exception into a failure value, and failures found in the code are kept by SetError for
 * LastErrorText. The error text and the cached device key are the state threads share, each under
 * its own mutex. Callers get an object from CreateModule and give it back to DestoryModule.
 */
#include "outside/cipherlocker/CipherLocker.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "base/CommonTool.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleExport.h"

namespace {

// One line on standard error: the stand-in keeps no log file of its own.
void ReportOnStandardError(const std::string& text) {
  // The line is joined first so that one write call carries all of it, instead of pieces that
  // other threads' output could split.
  const std::string line = "libCipherLocker: " + text + "\n";
  ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  (void)written;
}

// Where the guard of the exported functions reports (no object to keep the text).
class ConsoleReport : public SystemTool::IO::ILogger {
 public:
  void Init(const std::string&, const std::string&, const std::string&, const std::string&, std::uint64_t,
            std::uint64_t, int, bool) override {}
  void Log(int, const std::string&, const std::string&, const std::string&, int, const std::string& text,
           bool) override {
    ReportOnStandardError(text);
  }
};

ConsoleReport g_consoleReport;
// The guard macros report through whatever pSysLog is in scope. Inside CipherLocker's methods the
// member of that name hides this one, so this one serves the exported functions.
SystemTool::IO::ILogger* const pSysLog = &g_consoleReport;

}  // namespace

namespace CipherLockerStandin {

namespace {

// 32 bytes is the AES-256 key size; as hex text it is 64 digits, the length ResolveKey tests for.
constexpr std::size_t kKeyBytes = 32;
// 12 bytes is GCM's default nonce length in OpenSSL, so neither direction sets a length. Another
// value here would need that extra call.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Cipher selectors that mean AES-256-GCM: the logger's and the documented one.
constexpr int kLoggerCipherMode = 0;
constexpr int kAesGcmMode = 4;
constexpr std::size_t kFileChunkBytes = 64 * 1024;
// Domain label so the derived key is not the bare hash of a public id.
const char kDeriveLabel[] = "CipherLocker/device-key/v1:";

// One deleter with an overload for each context type, so that early returns free either of them.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string ToHex(const unsigned char* data, std::size_t len, bool upper = false) {
  const char* const digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (std::size_t i = 0; i < len; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0x0f];
  }
  return out;
}

// Test switch: digests in upper case, as the maker's module may give them, so callers show that
// they compare and send them case-blind where they must.
const char* const kUpperDigestsVariable = "OLMAR_CIPHER_UPPER_DIGESTS";

// The variable is read on each call, and just the exact value "1" switches to upper case.
std::string DigestHex(const unsigned char* data, std::size_t len) {
  const char* upper = std::getenv(kUpperDigestsVariable);
  return ToHex(data, len, upper && std::string(upper) == "1");
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads two digits as one byte, high half first: "4a" gives 4 and 10, so 0x4a. An odd length or a
// foreign character fails and leaves raw untouched, which lets ResolveKey go on to hashing.
bool FromHex(const std::string& text, std::string& raw) {
  if (text.size() % 2 != 0) return false;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = HexValue(text[i]);
    int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>((hi << 4) | lo);
  }
  raw.swap(out);
  return true;
}

// raw receives binary bytes, not text: 32 for SHA-256, 16 for MD5.
bool Digest(const EVP_MD* md, const void* data, std::size_t len, std::string& raw) {
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data, len, buf, &n, md, nullptr) != 1) return false;
  raw.assign(reinterpret_cast<char*>(buf), n);
  return true;
}

std::string Base64Encode(const std::string& raw) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. A 28-byte blob gets 4 * 10 + 1 = 41; the call returns 40 and the
  // resize drops the NUL.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

bool Base64Decode(const std::string& text, std::string& raw) {
  if (text.empty() || text.size() % 4 != 0) return false;
  // EVP_DecodeBlock skips white space at the ends. Refusing it here keeps the returned count in
  // step with the text's length.
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return false;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as zero bytes, so each trailing '=' takes one off. 40
  // characters ending in "==" decode to 30 bytes, of which 28 are real.
  std::size_t pad = 0;
  if (text[text.size() - 1] == '=') ++pad;
  if (text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  raw.swap(out);
  return true;
}

// Takes the oldest queued error and empties the rest of this thread's queue, so that a later
// failure does not report a leftover from this one.
std::string OpenSslError(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text = what;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof(buf));
    text += ": ";
    text += buf;
  }
  return text;
}

}  // namespace

// The guard's reports end here: the text becomes the last error and also goes to standard error. A
// direct SetError call records the text without printing it.
void CipherLocker::FailureLog::Log(int, const std::string&, const std::string&, const std::string&, int,
                                   const std::string& text, bool) {
  m_owner.SetError(text);
  ReportOnStandardError(text);
}

std::string CipherLocker::MachineDeviceId() {
  std::string id;
  SystemTool::CommonTool::GetSysUniqueDeviceId(id);
  return id;
}

// Takes m_errorLock, which is not recursive, so it must not be called while that lock is held.
void CipherLocker::SetError(const std::string& text) {
  std::lock_guard<std::mutex> guard(m_errorLock);
  m_lastError = text;
}

std::string CipherLocker::LastErrorText() {
  return OLMAR_GUARD(std::string(), [&] {
    // The lock lives inside the guarded lambda, so an exception releases it before the guard's
    // report takes it again in SetError.
    std::lock_guard<std::mutex> guard(m_errorLock);
    return m_lastError;
  });
}

// Gives SHA-256 of the label and the device id as 64 hex digits, or an empty string on failure.
// ResolveKey calls this with m_deviceKeyLock held, so nothing here may take that lock.
void CipherLocker::DeriveKey(std::string deviceId, std::string& out) {
  out.clear();
  OLMAR_GUARD_VOID([&] {
    if (deviceId.empty()) {
      SetError("DeriveKey: empty device id");
      return;
    }
    std::string input = std::string(kDeriveLabel) + deviceId;
    std::string raw;
    if (!Digest(EVP_sha256(), input.data(), input.size(), raw)) {
      SetError(OpenSslError("DeriveKey: SHA-256 failed"));
      return;
    }
    // ToHex instead of DigestHex keeps the key text in lower case even when the upper-case switch
    // is on.
    out = ToHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  });
}

// Three forms of key lead to 32 bytes. An empty text is replaced by the device key, 64 hex digits
// are decoded as they are, and other text is hashed with SHA-256. A 64-character text with one
// non-hex character is therefore hashed, not refused.
bool CipherLocker::ResolveKey(const std::string& key, std::string& raw) {
  std::string text = key;
  if (text.empty()) {
    // No built-in key: the empty key stands for this machine's device key (derived once).
    {
      // Held across the derivation so that threads arriving together derive once. A failed
      // derivation leaves m_deviceKey empty, and the next call tries again.
      std::lock_guard<std::mutex> guard(m_deviceKeyLock);
      if (m_deviceKey.empty()) DeriveKey(MachineDeviceId(), m_deviceKey);
      text = m_deviceKey;
    }
    if (text.empty()) {
      SetError("no key given and no device id to derive one from");
      return false;
    }
  }
  // The device key takes this path too, since DeriveKey returns 64 hex digits.
  if (text.size() == 2 * kKeyBytes && FromHex(text, raw)) return true;
  if (!Digest(EVP_sha256(), text.data(), text.size(), raw) || raw.size() != kKeyBytes) {
    SetError(OpenSslError("key hashing failed"));
    return false;
  }
  return true;
}

// Returns 1 with Base64 of nonce, body and tag in out, or 0 with out empty. The unnamed parameters
// have no effect. Five bytes of plain text make 12 + 5 + 16 = 33 bytes, so 44 characters.
int CipherLocker::Encrypt(const std::string& plain, std::string& out, int mode, std::string key, std::string, int,
                          std::string) {
  const int result = OLMAR_GUARD(0, [&] {
    std::string input = plain;  // the caller may pass one text as both input and output
    out.clear();
    // Both accepted modes run the same cipher and the mode is not stored in the text, so a text
    // made under one can be read under the other.
    if (mode != kLoggerCipherMode && mode != kAesGcmMode) {
      SetError("Encrypt: unsupported cipher mode " + std::to_string(mode));
      return 0;
    }
    std::string rawKey;
    if (!ResolveKey(key, rawKey)) return 0;

    std::string blob(kNonceBytes + input.size() + kTagBytes, '\0');
    // These pointers lead into blob, which must not be resized until the cipher has finished.
    unsigned char* nonce = reinterpret_cast<unsigned char*>(&blob[0]);
    unsigned char* body = nonce + kNonceBytes;
    // A fresh nonce for each text is essential: repeating one under the same key breaks GCM. It
    // also makes equal plain texts encrypt differently.
    if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) {
      SetError(OpenSslError("Encrypt: no random nonce"));
      return 0;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int total = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(rawKey.data()), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(input.data()),
                          static_cast<int>(input.size())) != 1) {
      SetError(OpenSslError("Encrypt: cipher failed"));
      return 0;
    }
    total = len;
    // The tag exists only after the final step, so it is fetched second and written right behind
    // the body.
    if (EVP_EncryptFinal_ex(ctx.get(), body + total, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), body + total + len) != 1) {
      SetError(OpenSslError("Encrypt: cipher failed"));
      return 0;
    }
    total += len;
    blob.resize(kNonceBytes + static_cast<std::size_t>(total) + kTagBytes);
    out = Base64Encode(blob);
    return 1;
  });
  // The output is empty after any failure, also one an exception cut short.
  if (result == 0) out.clear();
  return result;
}

// Undoes Encrypt under the same key rules. Returns 1 with the plain text, or 0 with out empty.
int CipherLocker::Decrypt(const std::string& cipher, std::string& out, int mode, std::string key, std::string, int,
                          std::string) {
  const int result = OLMAR_GUARD(0, [&] {
    std::string input = cipher;
    out.clear();
    if (mode != kLoggerCipherMode && mode != kAesGcmMode) {
      SetError("Decrypt: unsupported cipher mode " + std::to_string(mode));
      return 0;
    }
    std::string blob;
    // 28 bytes, nonce and tag alone, is the shortest valid blob and stands for an empty plain
    // text.
    if (!Base64Decode(input, blob) || blob.size() < kNonceBytes + kTagBytes) {
      SetError("Decrypt: the text is not a cipher text");
      return 0;
    }
    std::string rawKey;
    if (!ResolveKey(key, rawKey)) return 0;

    const unsigned char* nonce = reinterpret_cast<const unsigned char*>(blob.data());
    const unsigned char* body = nonce + kNonceBytes;
    std::size_t bodyLen = blob.size() - kNonceBytes - kTagBytes;
    // A copy, because the control call takes a pointer to writable memory.
    std::string tag = blob.substr(blob.size() - kTagBytes);
    std::string plain(bodyLen, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int total = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(rawKey.data()), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&plain[0]), &len, body,
                          static_cast<int>(bodyLen)) != 1) {
      SetError(OpenSslError("Decrypt: cipher failed"));
      return 0;
    }
    total = len;
    // The expected tag has to be set before the final step, which does the comparison. Until that
    // succeeds the text in plain is unverified and must not reach out.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), &tag[0]) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&plain[0]) + total, &len) != 1) {
      // Drops anything queued here, so that the next OpenSslError call does not pick it up.
      ERR_clear_error();
      SetError("Decrypt: authentication failed (wrong key or damaged text)");
      return 0;
    }
    total += len;
    plain.resize(static_cast<std::size_t>(total));
    out.swap(plain);
    return 1;
  });
  // The output is empty after any failure, also one an exception cut short.
  if (result == 0) out.clear();
  return result;
}

// Gives 32 hex digits, also for an empty text, so an empty result means failure.
std::string CipherLocker::Md5Text(const std::string& text) {
  return OLMAR_GUARD(std::string(), [&] {
    std::string raw;
    if (!Digest(EVP_md5(), text.data(), text.size(), raw)) {
      SetError(OpenSslError("Md5Text: MD5 failed"));
      return std::string();
    }
    return DigestHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  });
}

std::string CipherLocker::Md5Buffer(const void* data, std::uint32_t length) {
  return OLMAR_GUARD(std::string(), [&] {
    if (!data && length != 0) {
      SetError("Md5Buffer: null buffer");
      return std::string();
    }
    // A null buffer of length 0 counts as empty data; this byte gives the digest call a real
    // address for it.
    static const char empty = '\0';
    std::string raw;
    if (!Digest(EVP_md5(), data ? data : &empty, length, raw)) {
      SetError(OpenSslError("Md5Buffer: MD5 failed"));
      return std::string();
    }
    return DigestHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  });
}

// Hashes in chunks of 64 KiB, so memory use does not grow with the file. 100000 bytes are read as
// 65536 and 34464; the short second read sets end-of-file and ends the loop.
std::string CipherLocker::Md5File(const std::string& path) {
  return OLMAR_GUARD(std::string(), [&] {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      SetError("Md5File: cannot open file: " + path);
      return std::string();
    }
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
      SetError(OpenSslError("Md5File: MD5 failed"));
      return std::string();
    }
    std::vector<char> buf(kFileChunkBytes);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      // The last read usually fails for want of bytes yet still delivers some, so the count
      // decides, not the stream state.
      std::streamsize got = in.gcount();
      if (got > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(got)) != 1) {
        SetError(OpenSslError("Md5File: MD5 failed"));
        return std::string();
      }
    }
    // End of file also sets the fail bit; bad() singles out a real read error, whose partial
    // digest must not be returned.
    if (in.bad()) {
      SetError("Md5File: read error: " + path);
      return std::string();
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &n) != 1) {
      SetError(OpenSslError("Md5File: MD5 failed"));
      return std::string();
    }
    return DigestHex(md, n);
  });
}

}  // namespace CipherLockerStandin

// Ownership passes to the caller, who returns the object through DestoryModule so that this module
// frees what it allocated. Null means that creation failed.
OLMAR_EXPORT ICipherLocker* CreateModule() {
  return OLMAR_GUARD(static_cast<ICipherLocker*>(nullptr), [] {
    return static_cast<ICipherLocker*>(std::make_unique<CipherLockerStandin::CipherLocker>().release());
  });
}

// Deletes through the interface's virtual destructor; a null module is a no-op.
OLMAR_EXPORT void DestoryModule(ICipherLocker* module) {
  OLMAR_GUARD_VOID([&] { std::unique_ptr<ICipherLocker> owned(module); });
}
