// An encryption module that is broken in the worst way: every operation throws.
#include <memory>
#include <stdexcept>
#include <string>

#include "base/ICipherLocker.h"
#include "base/ModuleExport.h"

namespace {

// Stands in for a working module so that the logger's handling of exceptions can be tested. The
// Reserved members do nothing and do not throw.
class ThrowingCipher : public ICipherLocker {
 public:
  void Reserved2() override {}
  int Encrypt(const std::string&, std::string&, int, std::string, std::string, int, std::string) override {
    // The logger test compares standard error with this wording exactly, so changing "cipher
    // broken" here breaks that test.
    throw std::runtime_error("cipher broken");
  }
  int Decrypt(const std::string&, std::string&, int, std::string, std::string, int, std::string) override {
    throw std::runtime_error("cipher broken");
  }
  std::string Md5Text(const std::string&) override { throw std::runtime_error("cipher broken"); }
  void DeriveKey(std::string, std::string&) override { throw std::runtime_error("cipher broken"); }
  void Reserved7() override {}
  void Reserved8() override {}
  void Reserved9() override {}
  void Reserved10() override {}
  void Reserved11() override {}
  std::string Md5Buffer(const void*, std::uint32_t) override { throw std::runtime_error("cipher broken"); }
  void Reserved13() override {}
  std::string Md5File(const std::string&) override { throw std::runtime_error("cipher broken"); }
  void Reserved15() override {}
  void Reserved16() override {}
  void Reserved17() override {}
  std::string LastErrorText() override { throw std::runtime_error("cipher broken"); }
};

}  // namespace

// release() hands ownership to the caller, so the object lives until it is passed to
// DestoryModule.
OLMAR_EXPORT ICipherLocker* CreateModule() { return std::make_unique<ThrowingCipher>().release(); }

// The local unique_ptr deletes the module when the function returns; a null pointer is simply
// ignored.
OLMAR_EXPORT void DestoryModule(ICipherLocker* module) { std::unique_ptr<ICipherLocker> owned(module); }
