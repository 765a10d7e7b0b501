#pragma once
// The calendar plug-in's access to the encryption module: linked-account tokens enciphered under
// the device-id key, and text digests. The device id lies in clear beside the data, so the
// tokens are obscured, not protected.
#include <memory>
#include <mutex>
#include <string>

#include "base/ICipherLocker.h"
#include "base/ModuleLoader.h"

namespace Calendar {

class CalendarCrypto {
 public:
  static const char* const kModuleFileName;

  // The process-wide instance. Its end may come among the exit handlers, when the module's own
  // statics and the logger's per-thread state are gone: it leaves the module as it is, untouched.
  // Release, while the plug-in goes, is what frees it.
  static CalendarCrypto& GetInstance();

  // An instance over the encryption module at modulePath (GetInstance uses the host's folder); its
  // end frees the module.
  explicit CalendarCrypto(std::string modulePath);
  ~CalendarCrypto();
  CalendarCrypto(const CalendarCrypto&) = delete;
  CalendarCrypto& operator=(const CalendarCrypto&) = delete;

  // Lower-case hexadecimal MD5 of the text.
  std::string GetMd5String(std::string& text);
  // The module's result; 0 with an empty output on any failure. An empty key selects the
  // device-id key.
  int GcmEncrypt(const std::string& plain, std::string& out, const std::string& key);
  int GcmDecrypt(const std::string& cipher, std::string& out, const std::string& key);

  void Config();
  // The plug-in's end: the module freed; the next Config or call loads it again.
  void Release();

 private:
  CalendarCrypto(std::string modulePath, bool processWide);
  ICipherLocker* Module();
  // The key for one call: the caller's, else the device id's; empty (logged) when there is none.
  bool ResolveKey(ICipherLocker& module, const std::string& given, std::string& key);
  // One GCM call (the module's Encrypt or Decrypt); any failure leaves out empty.
  using CipherCall = int (ICipherLocker::*)(const std::string&, std::string&, int, std::string, std::string, int,
                                            std::string);
  int RunGcm(CipherCall call, const std::string& in, std::string& out, const std::string& key);

  const std::string m_modulePath;
  const bool m_processWide;
  std::mutex m_loadLock;
  // Set by the first load, also a failed one: a missing module is not looked for again until
  // Release.
  std::unique_ptr<SystemTool::ModuleLoader<ICipherLocker>> m_loader;
  std::once_flag m_fallbackLogOnce;
};

}  // namespace Calendar
