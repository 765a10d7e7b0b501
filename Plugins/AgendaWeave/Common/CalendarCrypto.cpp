#include "Plugins/AgendaWeave/Common/CalendarCrypto.h"

#include <openssl/evp.h>

#include <cctype>
#include <utility>

#include "base/CommonTool.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"

namespace Calendar {

namespace {

// The cipher mode the module runs as AES-GCM.
constexpr int kGcmMode = 4;
// A device id of this length is already a key.
constexpr std::string::size_type kRawKeyLength = 64;
const char* const kConfigBelowUserData = "/tessary/config.json";
const char* const kDeviceIdMember = "deviceId";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The same digest as the module's, for a plug-in that runs without it.
std::string OpenSslMd5(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

// The module the process-wide instance still held at its end: never called again, kept reachable
// until the process is gone.
SystemTool::ModuleLoader<ICipherLocker>* g_cipherLeftAtEnd = nullptr;

}  // namespace

const char* const CalendarCrypto::kModuleFileName = "libCipherLocker.dylib";

CalendarCrypto& CalendarCrypto::GetInstance() {
  static CalendarCrypto instance(OLMAR_EXCUTABLE_PATH + kModuleFileName, true);
  return instance;
}

CalendarCrypto::CalendarCrypto(std::string modulePath) : CalendarCrypto(std::move(modulePath), false) {}

CalendarCrypto::CalendarCrypto(std::string modulePath, bool processWide)
    : m_modulePath(std::move(modulePath)), m_processWide(processWide) {}

// No call into the module and no record here.
CalendarCrypto::~CalendarCrypto() {
  if (m_processWide && m_loader) g_cipherLeftAtEnd = m_loader.release();
}

void CalendarCrypto::Config() { Module(); }

void CalendarCrypto::Release() {
  std::lock_guard<std::mutex> guard(m_loadLock);
  m_loader.reset();
}

ICipherLocker* CalendarCrypto::Module() {
  // Threads making their first call together wait for the one load.
  std::lock_guard<std::mutex> guard(m_loadLock);
  if (!m_loader) {
    m_loader = std::make_unique<SystemTool::ModuleLoader<ICipherLocker>>(m_modulePath);
    if (!m_loader->m_module) OLOG_ERROR("Failed to load crypto plugin:%s", m_loader->m_errorText);
  }
  return m_loader->m_module;
}

std::string CalendarCrypto::GetMd5String(std::string& text) {
  ICipherLocker* module = Module();
  if (module) return Lower(module->Md5Text(text));
  std::call_once(m_fallbackLogOnce, [] { OLOG_ERROR("crypto module missing: digests are computed without it"); });
  return OpenSslMd5(text);
}

bool CalendarCrypto::ResolveKey(ICipherLocker& module, const std::string& given, std::string& key) {
  key = given;
  if (key.empty()) {
    std::string error;
    SystemTool::IO::JsonDocument config = SystemTool::IO::JsonDocument::FromJsonFile(
        SystemTool::CommonTool::GetUserDataDir() + kConfigBelowUserData, error);
    if (!error.empty()) {
      OLOG_ERROR("read config.json error!");
      return false;
    }
    if (!config.IsContain(kDeviceIdMember)) {
      OLOG_ERROR("read deviceId error!");
      return false;
    }
    key = config.GetKeyValue(kDeviceIdMember).ToString();
    if (key.size() != kRawKeyLength) {
      std::string derived;
      module.DeriveKey(key, derived);
      key.swap(derived);
    }
  }
  // The module reads an empty key as its own machine key: never hand it one.
  if (key.empty()) {
    OLOG_ERROR("decrypt key is empty!");
    return false;
  }
  return true;
}

int CalendarCrypto::RunGcm(CipherCall call, const std::string& in, std::string& out, const std::string& key) {
  // No caller may store a stale or plain text as cipher text: any failure leaves the output empty.
  std::string result;
  ICipherLocker* module = Module();
  std::string useKey;
  if (!module || !ResolveKey(*module, key, useKey)) {
    out.clear();
    return 0;
  }
  const int code = (module->*call)(in, result, kGcmMode, useKey, std::string(), 0, std::string());
  if (code == 0) result.clear();
  out.swap(result);
  return code;
}

int CalendarCrypto::GcmEncrypt(const std::string& plain, std::string& out, const std::string& key) {
  return RunGcm(&ICipherLocker::Encrypt, plain, out, key);
}

int CalendarCrypto::GcmDecrypt(const std::string& cipher, std::string& out, const std::string& key) {
  return RunGcm(&ICipherLocker::Decrypt, cipher, out, key);
}

}  // namespace Calendar
