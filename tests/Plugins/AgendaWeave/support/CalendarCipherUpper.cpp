// The encryption module beside the running program, with its text digests in upper case.
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>

#include "base/ICipherLocker.h"
#include "base/IO/Directory.h"
#include "base/ModuleExport.h"
#include "base/ModuleLoader.h"

namespace {

// Loads libCipherLocker.dylib from the executable's folder and passes encryption, decryption, key
// derivation and digest calls on to it. Only the result of Md5Text is altered; buffer and file
// digests come back just as the loaded module gives them. CreateModule hands out a wrapper only if
// that module was obtained, and DestoryModule deletes it.
class CipherUpper : public ICipherLocker {
 public:
  CipherUpper()
      : m_loader(SystemTool::IO::Directory::GetExcutableDirectory() + "libCipherLocker.dylib"),
        m_real(m_loader.m_module) {}
  // The Reserved slots do nothing here and are not forwarded.
  void Reserved2() override {}
  int Encrypt(const std::string& plain, std::string& out, int mode, std::string key, std::string extra, int option,
              std::string tail) override {
    return m_real->Encrypt(plain, out, mode, key, extra, option, tail);
  }
  int Decrypt(const std::string& cipher, std::string& out, int mode, std::string key, std::string extra, int option,
              std::string tail) override {
    return m_real->Decrypt(cipher, out, mode, key, extra, option, tail);
  }
  std::string Md5Text(const std::string& text) override {
    std::string digest = m_real->Md5Text(text);
    // Digits stay as they are, so "9af0" becomes "9AF0". The unsigned char cast keeps toupper
    // defined for negative char values.
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digest;
  }
  void DeriveKey(std::string deviceId, std::string& out) override { m_real->DeriveKey(deviceId, out); }
  void Reserved7() override {}
  void Reserved8() override {}
  void Reserved9() override {}
  void Reserved10() override {}
  void Reserved11() override {}
  std::string Md5Buffer(const void* data, std::uint32_t length) override { return m_real->Md5Buffer(data, length); }
  void Reserved13() override {}
  std::string Md5File(const std::string& path) override { return m_real->Md5File(path); }
  void Reserved15() override {}
  void Reserved16() override {}
  void Reserved17() override {}
  std::string LastErrorText() override { return m_real->LastErrorText(); }
  // The forwarding methods use m_real unchecked, so this must hold before any of them is called.
  bool Ready() const { return m_real != nullptr; }

 private:
  // Must stay declared above m_real, whose initializer reads m_loader.m_module.
  SystemTool::ModuleLoader<ICipherLocker> m_loader;
  ICipherLocker* m_real;
};

}  // namespace

OLMAR_EXPORT ICipherLocker* CreateModule() {
  auto module = std::make_unique<CipherUpper>();
  // On failure the unique_ptr frees the wrapper; otherwise the caller owns it.
  return module->Ready() ? module.release() : nullptr;
}

OLMAR_EXPORT void DestoryModule(ICipherLocker* module) { delete module; }
