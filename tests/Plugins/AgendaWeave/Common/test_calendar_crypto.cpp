// The calendar's token cipher and digests over the real encryption module: where the key comes
// from, what every failure leaves in the output, digests with and without the module, first calls
// from many threads, the module's release and the process-wide instance's end at exit.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/AgendaWeave/Common/CalendarCrypto.h"
#include "base/ICipherLocker.h"
#include "base/ModuleLoader.h"
#include "tests/Plugins/AgendaWeave/support/CalendarStore.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::CalendarCrypto;

const char* const kToken = "ya29.secret-access-token";
const char* const kStale = "stale text";

std::string ModulePath(const char* file) { return testsupport::BinDir() + file; }

bool IsLoaded(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

const char* const kEndChildFilter = "--gtest_filter=CalendarCryptoEndChild.DISABLED_LoadsTheModuleThenExits";

class CalendarCryptoTest : public calendartest::CalendarStore {
 protected:
  void SetUp() override {
    CalendarStore::SetUp();
    if (IsSkipped()) return;
    module = std::make_unique<SystemTool::ModuleLoader<ICipherLocker>>(ModulePath(CalendarCrypto::kModuleFileName));
    ASSERT_NE(module->m_module, nullptr) << module->m_errorText;
  }

  std::string Derived(const std::string& deviceId) {
    std::string key;
    module->m_module->DeriveKey(deviceId, key);
    return key;
  }

  // Deciphers with an explicit key through the module itself.
  std::string PlainUnder(const std::string& cipher, const std::string& key) {
    std::string plain;
    module->m_module->Decrypt(cipher, plain, 4, key, "", 0, "");
    return plain;
  }

  CalendarCrypto crypto{ModulePath(CalendarCrypto::kModuleFileName)};
  std::unique_ptr<SystemTool::ModuleLoader<ICipherLocker>> module;
};

TEST_F(CalendarCryptoTest, KeySources) {
  const std::string id64(64, 'a');
  const std::string id63(63, 'b');
  const std::string id65(65, 'c');
  struct Case {
    const char* name;
    const char* configJson;  // nullptr: no file
    std::string key;         // given by the caller
    std::string expectKey;   // the key the cipher text opens under; empty: the call fails
    const char* logged;
  };
  const Case cases[] = {
      {"caller key, no file", nullptr, "short key", "short key", ""},
      {"64 characters", R"({"deviceId":")" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" R"("})", "", id64, ""},
      {"63 characters", R"({"deviceId":")" "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb" R"("})", "", Derived(id63), ""},
      {"65 characters", R"({"deviceId":")" "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc" R"("})", "", Derived(id65), ""},
      {"numeric device id", R"({"deviceId":12345})", "", "", "decrypt key is empty!"},
      {"no file", nullptr, "", "", "read config.json error!"},
      {"not JSON", "{deviceId", "", "", "read config.json error!"},
      {"no member", R"({"device":"x"})", "", "", "read deviceId error!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(calendartest::ConfigJsonPath());
    if (c.configJson) calendartest::WriteConfigJson(c.configJson);
    std::string cipher = kStale;
    const int result = crypto.GcmEncrypt(kToken, cipher, c.key);
    if (c.expectKey.empty()) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(cipher, "");
      if (*c.logged) calendartest::ExpectLogged(c.logged);
      std::string plain = kStale;
      EXPECT_EQ(crypto.GcmDecrypt("anything", plain, c.key), 0);
      EXPECT_EQ(plain, "");
      continue;
    }
    EXPECT_NE(result, 0);
    EXPECT_EQ(PlainUnder(cipher, c.expectKey), kToken);
    std::string plain = kStale;
    EXPECT_NE(crypto.GcmDecrypt(cipher, plain, c.key), 0);
    EXPECT_EQ(plain, kToken);
  }
  // The key sits in clear beside the data: at least it never reaches the log, nor does the token.
  if (pSysLog) {
    calendartest::ExpectLogged("read deviceId error!");
    const std::string log = calendartest::LogText();
    for (const std::string& secret : {std::string(kToken), id64, id63, Derived(id63), std::string("short key")})
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST_F(CalendarCryptoTest, RoundTripAndTamperedText) {
  std::string cipher;
  ASSERT_NE(crypto.GcmEncrypt(kToken, cipher, ""), 0);
  EXPECT_EQ(PlainUnder(cipher, Derived(calendartest::kDeviceId)), kToken);
  // Printable and free of quotes, since it goes into single-quoted SQL.
  EXPECT_EQ(cipher.find_first_of("'\"\n"), std::string::npos);
  std::string plain;
  ASSERT_NE(crypto.GcmDecrypt(cipher, plain, ""), 0);
  EXPECT_EQ(plain, kToken);

  std::string tampered = cipher;
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  plain = kStale;
  EXPECT_EQ(crypto.GcmDecrypt(tampered, plain, ""), 0);
  EXPECT_EQ(plain, "");
  // Another device's file does not open it.
  calendartest::WriteConfigJson(R"({"deviceId":"another device"})");
  plain = kStale;
  EXPECT_EQ(crypto.GcmDecrypt(cipher, plain, ""), 0);
  EXPECT_EQ(plain, "");
}

TEST_F(CalendarCryptoTest, Digests) {
  const char* const upperModule = "libCalendarCipherUpper.dylib";
  SystemTool::ModuleLoader<ICipherLocker> upperDirect(ModulePath(upperModule));
  ASSERT_NE(upperDirect.m_module, nullptr) << upperDirect.m_errorText;
  ASSERT_EQ(upperDirect.m_module->Md5Text("Birthday"), "AAC772216AECBECA0E86D06671FE985A");
  CalendarCrypto upper(ModulePath(upperModule));
  const char* const missingModule = "libNoCipherForDigests.dylib";
  CalendarCrypto missing(ModulePath(missingModule));
  for (const std::string& text : {std::string(), std::string("Birthday"), std::string("Local calendar")}) {
    const std::string expected = calendartest::Md5Of(text);
    std::string in = text;
    EXPECT_EQ(crypto.GetMd5String(in), expected) << text;
    EXPECT_EQ(upper.GetMd5String(in), expected) << text;
    EXPECT_EQ(missing.GetMd5String(in), expected) << text;
  }
  EXPECT_EQ(calendartest::Md5Of(""), "d41d8cd98f00b204e9800998ecf8427e");
  // Without the module: no cipher at all, and one record each for the load and the digests.
  std::string out = kStale;
  EXPECT_EQ(missing.GcmEncrypt(kToken, out, "key"), 0);
  EXPECT_EQ(out, "");
  out = kStale;
  EXPECT_EQ(missing.GcmDecrypt(kToken, out, "key"), 0);
  EXPECT_EQ(out, "");
  if (pSysLog) {
    calendartest::ExpectLogged("crypto module missing");
    calendartest::ExpectLogged(missingModule);
    const std::string log = calendartest::LogText();
    EXPECT_EQ(calendartest::LinesWith(log, "Failed to load crypto plugin:", missingModule), 1);
    EXPECT_EQ(calendartest::LinesWith(log, "Failed to load crypto plugin:", upperModule), 0);
    EXPECT_EQ(calendartest::Occurrences(log, "crypto module missing"), 1);
  }
}

// The first calls of eight threads share one load of the module.
TEST_F(CalendarCryptoTest, EightThreadsFirstCalls) {
  constexpr int kThreads = 8;
  CalendarCrypto fresh(ModulePath(CalendarCrypto::kModuleFileName));
  const char* const missingModule = "libNoCipherForThreads.dylib";
  CalendarCrypto missing(ModulePath(missingModule));
  std::vector<std::string> digests(kThreads), ciphers(kThreads), missed(kThreads, kStale);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string text = "Birthday";
      digests[t] = fresh.GetMd5String(text);
      fresh.GcmEncrypt(kToken, ciphers[t], "");
      missing.GcmEncrypt(kToken, missed[t], "key");
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(digests[t], "aac772216aecbeca0e86d06671fe985a");
    EXPECT_EQ(PlainUnder(ciphers[t], Derived(calendartest::kDeviceId)), kToken);
    EXPECT_EQ(missed[t], "");
  }
  if (pSysLog) {
    calendartest::ExpectLogged(missingModule);
    EXPECT_EQ(calendartest::LinesWith(calendartest::LogText(), "Failed to load crypto plugin:", missingModule), 1);
  }
}

// Released, the module is gone; the next call loads it again.
TEST_F(CalendarCryptoTest, ReleaseFreesTheModuleAndTheNextCallLoadsItAgain) {
  // A module file nothing else in this process holds, so that its unloading shows.
  const std::string path = ModulePath("libCalendarCipherUpper.dylib");
  CalendarCrypto own(path);
  ASSERT_FALSE(IsLoaded(path));
  own.Config();
  EXPECT_TRUE(IsLoaded(path));
  own.Release();
  EXPECT_FALSE(IsLoaded(path));
  std::string cipher;
  EXPECT_NE(own.GcmEncrypt(kToken, cipher, ""), 0);
  EXPECT_EQ(PlainUnder(cipher, Derived(calendartest::kDeviceId)), kToken);
  EXPECT_TRUE(IsLoaded(path));
  own.Release();
  own.Release();
  EXPECT_FALSE(IsLoaded(path));
}

// A child that loads the module through the process-wide instance and exits without releasing it:
// the instance's end among the exit handlers leaves the module loaded, never calling into it.
TEST(CalendarCryptoEnd, TheProcessWideInstanceLeavesItsModuleUntouchedAtExit) {
  std::string out;
  const int status = testsupport::RunProgram(
      {testsupport::BinDir() + testsupport::SelfName(), kEndChildFilter, "--gtest_also_run_disabled_tests"}, &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(testsupport::Has(out, "loaded before the exit")) << out;
  EXPECT_TRUE(testsupport::Has(out, "at the end the cipher module is loaded")) << out;
}

char g_cipherPath[4096];

// Runs after the process-wide instance's end: it was made after this was registered.
void ReportCipherAtEnd() {
  const char* line =
      IsLoaded(g_cipherPath) ? "at the end the cipher module is loaded\n" : "at the end the cipher module is unloaded\n";
  if (::write(STDOUT_FILENO, line, std::strlen(line)) < 0) return;
}

TEST(CalendarCryptoEndChild, DISABLED_LoadsTheModuleThenExits) {
  const std::string path = ModulePath(CalendarCrypto::kModuleFileName);
  ASSERT_LT(path.size(), sizeof g_cipherPath);
  std::strcpy(g_cipherPath, path.c_str());
  ASSERT_FALSE(IsLoaded(path)) << "the child must be the module's only user";
  std::atexit(ReportCipherAtEnd);
  CalendarCrypto::GetInstance().Config();
  ASSERT_TRUE(IsLoaded(path));
  std::printf("loaded before the exit\n");
  std::fflush(stdout);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
