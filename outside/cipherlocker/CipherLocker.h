#pragma once
#include <mutex>
#include <string>

#include "base/ICipherLocker.h"
#include "base/IO/ILogger.h"

namespace CipherLockerStandin {

// Our stand-in for the maker's encryption module: AES-256-GCM and MD5 over OpenSSL.
// Stateless apart from the last failure text, so every operation may run on any thread. An
// exception inside an operation becomes its failure value, the last failure text and one line on
// standard error; nothing leaves the module.
class CipherLocker : public ICipherLocker {
 public:
  CipherLocker() = default;
  ~CipherLocker() override = default;

  void Reserved2() override {}
  int Encrypt(const std::string& plain, std::string& out, int mode, std::string key, std::string extra, int option,
              std::string tail) override;
  int Decrypt(const std::string& cipher, std::string& out, int mode, std::string key, std::string extra, int option,
              std::string tail) override;
  std::string Md5Text(const std::string& text) override;
  void DeriveKey(std::string deviceId, std::string& out) override;
  void Reserved7() override {}
  void Reserved8() override {}
  void Reserved9() override {}
  void Reserved10() override {}
  void Reserved11() override {}
  std::string Md5Buffer(const void* data, std::uint32_t length) override;
  void Reserved13() override {}
  std::string Md5File(const std::string& path) override;
  void Reserved15() override {}
  void Reserved16() override {}
  void Reserved17() override {}
  std::string LastErrorText() override;

  // The machine's device id the empty key is derived from (lower-case platform UUID).
  static std::string MachineDeviceId();

 private:
  // Where the boundary guard reports a failure of this object. The product's logger is not bound
  // here: it loads this module while it is being created.
  class FailureLog : public SystemTool::IO::ILogger {
   public:
    explicit FailureLog(CipherLocker& owner) : m_owner(owner) {}
    void Init(const std::string&, const std::string&, const std::string&, const std::string&, std::uint64_t,
              std::uint64_t, int, bool) override {}
    void Log(int level, const std::string& logKey, const std::string& file, const std::string& function, int line,
             const std::string& text, bool flag) override;

   private:
    CipherLocker& m_owner;
  };

  // Turns a key text into the 32 raw key bytes; false (with the failure recorded) when none.
  bool ResolveKey(const std::string& key, std::string& raw);
  void SetError(const std::string& text);

  std::mutex m_errorLock;
  std::string m_lastError;
  std::mutex m_deviceKeyLock;
  std::string m_deviceKey;
  FailureLog m_failureLog{*this};
  // The name the guard macros report through.
  SystemTool::IO::ILogger* const pSysLog = &m_failureLog;
};

}  // namespace CipherLockerStandin
