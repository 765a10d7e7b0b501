#pragma once
// The encryption module as loaded, behind a double whose buffer digest can be upper-cased or
// refused on demand.
#include <cctype>
#include <cstdint>
#include <string>

#include "base/ICipherLocker.h"

namespace notetest {

inline std::string Upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The encryption module as loaded, with its buffer digest upper-cased or refused on demand.
class CipherDouble : public ICipherLocker {
 public:
  explicit CipherDouble(ICipherLocker* real) : m_real(real) {}
  void Reserved2() override {}
  int Encrypt(const std::string& plain, std::string& out, int mode, std::string key, std::string extra, int option,
              std::string tail) override {
    return m_real->Encrypt(plain, out, mode, key, extra, option, tail);
  }
  int Decrypt(const std::string& cipher, std::string& out, int mode, std::string key, std::string extra, int option,
              std::string tail) override {
    return m_real->Decrypt(cipher, out, mode, key, extra, option, tail);
  }
  std::string Md5Text(const std::string& text) override { return m_real->Md5Text(text); }
  void DeriveKey(std::string deviceId, std::string& out) override { m_real->DeriveKey(deviceId, out); }
  void Reserved7() override {}
  void Reserved8() override {}
  void Reserved9() override {}
  void Reserved10() override {}
  void Reserved11() override {}
  std::string Md5Buffer(const void* data, std::uint32_t length) override {
    ++calls;
    if (refusals > 0) {
      --refusals;
      return std::string();
    }
    const std::string digest = m_real->Md5Buffer(data, length);
    return upperCase ? Upper(digest) : digest;
  }
  void Reserved13() override {}
  std::string Md5File(const std::string& path) override { return m_real->Md5File(path); }
  void Reserved15() override {}
  void Reserved16() override {}
  void Reserved17() override {}
  std::string LastErrorText() override { return m_real->LastErrorText(); }

  bool upperCase = false;
  int refusals = 0;  // the next this many digests come back empty
  int calls = 0;

 private:
  ICipherLocker* m_real;
};

}  // namespace notetest
