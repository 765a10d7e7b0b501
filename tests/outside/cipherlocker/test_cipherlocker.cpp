/*
 * Runs the ICipherLocker object loaded from libCipherLocker.dylib through encryption, key
 * derivation, MD5 digests and raw vtable calls. The fixture loads the library anew before each
 * test, and the test bodies reach the module through m_cipher. Cipher text made by Encrypt goes
 * back into Decrypt under the same mode and key, or under a changed input that has to be refused.
 * Success is a return of 1 and refusal a return of 0, with the reason read afterwards from
 * LastErrorText.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/ICipherLocker.h"
#include "base/ModuleLoader.h"
#include "tests/support/TestEnv.h"

#include "base/CommonTool.h"

namespace {
namespace OLMAR_UNITY_ID {

using Loader = SystemTool::ModuleLoader<ICipherLocker>;

class CipherLockerTest : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so the tests use m_cipher without
  // checking it for null.
  void SetUp() override {
    m_loader.reset(new Loader(testsupport::BinDir() + "libCipherLocker.dylib"));
    ASSERT_NE(m_loader->m_module, nullptr) << m_loader->m_errorText;
    m_cipher = m_loader->m_module;
  }
  // Held for the whole test because m_cipher is taken from this loader's m_module.
  std::unique_ptr<Loader> m_loader;
  ICipherLocker* m_cipher = nullptr;
};

// Checks shape only: '=' passes at any position and nothing is decoded. An empty string fails, so
// even an empty text must encrypt to something.
bool IsBase64Line(const std::string& s) {
  if (s.empty() || s.size() % 4 != 0) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return false;
  return true;
}

// The id the module derives its empty-key key from.
std::string MachineDeviceId() {
  std::string id;
  SystemTool::CommonTool::GetSysUniqueDeviceId(id);
  return id;
}

// Both keys are 64 hex digits; the second mixes upper and lower case, so either case must be
// accepted.
const std::string kHexKeyA(64, 'a');
const std::string kHexKeyB = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

TEST_F(CipherLockerTest, RoundTripsEveryTextUnderEveryKeyForm) {
  std::string binary;
  // Runs through all 256 byte values, zero included, 39 times and then 16 bytes more, so a text
  // cut at a zero byte would not come back whole.
  for (int i = 0; i < 10000; ++i) binary += static_cast<char>(i % 256);
  const std::vector<std::string> texts = {"", "x", "token 'quoted' \"double\"\nsecond line", "\xe4\xbd\xa0\xe5\xa5\xbd",
                                          binary};
  // The last key has the length of a hex key but no hex digits, so length alone cannot decide how
  // a key is read.
  const std::vector<std::string> keys = {"", kHexKeyA, kHexKeyB, "short pass", std::string(64, 'z')};
  for (const auto& key : keys) {
    for (const auto& text : texts) {
      for (int mode : {0, 4}) {
        // The old content must be replaced: "stale" has five characters, so leaving it or
        // appending whole base64 groups to it gives a length that is no multiple of four.
        std::string cipher = "stale";
        ASSERT_EQ(m_cipher->Encrypt(text, cipher, mode, key, "", 0, ""), 1) << m_cipher->LastErrorText();
        EXPECT_TRUE(IsBase64Line(cipher)) << cipher;
        // An empty text is found in any string, and a one-letter text can turn up in base64 by
        // chance, so short texts are left out.
        if (text.size() > 3) {
          EXPECT_EQ(cipher.find(text), std::string::npos);
        }
        std::string back;
        ASSERT_EQ(m_cipher->Decrypt(cipher, back, mode, key, "", 0, ""), 1) << m_cipher->LastErrorText();
        EXPECT_EQ(back, text) << "key '" << key << "' mode " << mode;
      }
    }
  }
}

TEST_F(CipherLockerTest, FreshNonceEveryCallAndSameTextBothWays) {
  std::string a, b;
  ASSERT_EQ(m_cipher->Encrypt("same", a, 4, kHexKeyA, "", 0, ""), 1);
  ASSERT_EQ(m_cipher->Encrypt("same", b, 4, kHexKeyA, "", 0, ""), 1);
  EXPECT_NE(a, b);
  // One text may be both the input and the output.
  std::string inout = "in place";
  // Clearing the output before the input has been read would lose the text here.
  ASSERT_EQ(m_cipher->Encrypt(inout, inout, 4, kHexKeyA, "", 0, ""), 1);
  ASSERT_EQ(m_cipher->Decrypt(inout, inout, 4, kHexKeyA, "", 0, ""), 1);
  EXPECT_EQ(inout, "in place");
}

TEST_F(CipherLockerTest, FailuresLeaveOutputEmptyAndSayWhy) {
  std::string good;
  ASSERT_EQ(m_cipher->Encrypt("secret", good, 4, kHexKeyA, "", 0, ""), 1);
  std::string tampered = good;
  // The swap always changes the character but keeps length and alphabet, so the refusal must come
  // from the content and not from the base64 form.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  // The truncated case keeps 16 characters, four whole base64 groups or 12 bytes, so it too is
  // still well-formed base64.
  struct Case {
    const char* name;
    std::string input;
    std::string key;
    int mode;
  } cases[] = {
      {"wrong key", good, kHexKeyB, 4},
      {"other key form", good, "another pass", 4},
      {"tampered", tampered, kHexKeyA, 4},
      {"truncated", good.substr(0, 16), kHexKeyA, 4},
      {"not base64", "not a cipher text!", kHexKeyA, 4},
      {"empty", "", kHexKeyA, 4},
      {"unknown mode", good, kHexKeyA, 7},
  };
  for (const auto& c : cases) {
    // Starts filled, so an empty result proves that the failing call cleared it.
    std::string out = "previous";
    EXPECT_EQ(m_cipher->Decrypt(c.input, out, c.mode, c.key, "", 0, ""), 0) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
    EXPECT_FALSE(m_cipher->LastErrorText().empty()) << c.name;
  }
  std::string out = "previous";
  EXPECT_EQ(m_cipher->Encrypt("secret", out, 2, kHexKeyA, "", 0, ""), 0);
  EXPECT_TRUE(out.empty());
}

TEST_F(CipherLockerTest, EmptyKeyIsTheDeviceDerivedKey) {
  std::string derived, again, other;
  m_cipher->DeriveKey("device-1", derived);
  m_cipher->DeriveKey("device-1", again);
  m_cipher->DeriveKey("device-2", other);
  ASSERT_EQ(derived.size(), 64u);
  for (char c : derived) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c));
  EXPECT_EQ(derived, again);
  EXPECT_NE(derived, other);
  // An empty id yields no key at all, and the earlier content of the output is cleared.
  std::string none = "x";
  m_cipher->DeriveKey("", none);
  EXPECT_TRUE(none.empty());

  std::string deviceId = MachineDeviceId();
  // With an empty id, deviceKey would be empty as well, and the decryption below would just use
  // the empty key twice and prove nothing.
  ASSERT_FALSE(deviceId.empty());
  std::string deviceKey;
  m_cipher->DeriveKey(deviceId, deviceKey);
  std::string cipher, back;
  ASSERT_EQ(m_cipher->Encrypt("with the machine key", cipher, 4, "", "", 0, ""), 1);
  ASSERT_EQ(m_cipher->Decrypt(cipher, back, 4, deviceKey, "", 0, ""), 1);
  EXPECT_EQ(back, "with the machine key");
  // And no fixed key hides behind the empty one: a different device key does not open it.
  EXPECT_EQ(m_cipher->Decrypt(cipher, back, 4, derived, "", 0, ""), 0);
}

TEST_F(CipherLockerTest, Md5DigestsMatchTheKnownValuesAndMd5sum) {
  EXPECT_EQ(m_cipher->Md5Text(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(m_cipher->Md5Text("abc"), "900150983cd24fb0d6963f7d28e17f72");
  const char bytes[] = "abc";
  EXPECT_EQ(m_cipher->Md5Buffer(bytes, 3), "900150983cd24fb0d6963f7d28e17f72");
  // A null buffer of length zero counts as the empty text; with a length of 5 it gives an empty
  // string instead of a digest.
  EXPECT_EQ(m_cipher->Md5Buffer(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(m_cipher->Md5Buffer(nullptr, 5), "");

  std::string data;
  // The pattern repeats every 251 bytes, out of step with power-of-two block sizes, so blocks read
  // twice or in the wrong order would show in the digest.
  for (int i = 0; i < 200000; ++i) data += static_cast<char>((i * 31) % 251);
  std::string path = testsupport::MakeTempDir("md5") + "/part.bin";
  testsupport::WriteFile(path, data);
  std::string fileDigest = m_cipher->Md5File(path);
  EXPECT_EQ(fileDigest, m_cipher->Md5Buffer(data.data(), static_cast<std::uint32_t>(data.size())));
  REQUIRE_PROGRAM("md5sum");
  std::string out;
  ASSERT_EQ(testsupport::RunProgram({"md5sum", path}, &out), 0);
  // md5sum prints the path after the digest, so just the 32 hex characters are compared.
  EXPECT_EQ(out.substr(0, 32), fileDigest);

  EXPECT_EQ(m_cipher->Md5File(path + ".missing"), "");
  EXPECT_NE(m_cipher->LastErrorText().find("part.bin.missing"), std::string::npos);
}

// Callers that only know slot numbers (12, 14, 18) reach the right operations.
TEST_F(CipherLockerTest, SlotPositionsHoldTheDigestAndErrorOperations) {
  using BufferFn = std::string (*)(ICipherLocker*, const void*, std::uint32_t);
  using FileFn = std::string (*)(ICipherLocker*, const std::string&);
  using ErrorFn = std::string (*)(ICipherLocker*);
  // Relies on the object's first word pointing to its vtable and on the object being passed as a
  // plain first argument. Slots count from 0, so a virtual method added or moved ahead of these in
  // ICipherLocker shifts them and breaks such callers.
  void** vtable = *reinterpret_cast<void***>(m_cipher);
  std::string digest = reinterpret_cast<BufferFn>(vtable[12])(m_cipher, "abc", 3);
  EXPECT_EQ(digest, "900150983cd24fb0d6963f7d28e17f72");
  // Must fail before the next line runs, since that looks for this path in the error text.
  EXPECT_EQ(reinterpret_cast<FileFn>(vtable[14])(m_cipher, "/nonexistent/file"), "");
  EXPECT_NE(reinterpret_cast<ErrorFn>(vtable[18])(m_cipher).find("/nonexistent/file"), std::string::npos);
}

TEST_F(CipherLockerTest, ConcurrentCallsOnOneObject) {
  std::vector<std::thread> threads;
  // One counter per thread, sized before the threads start, so no lock is needed; they are read
  // after the joins.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    threads.emplace_back([this, t, &failures] {
      for (int i = 0; i < 200; ++i) {
        std::string text = "thread " + std::to_string(t) + " record " + std::to_string(i);
        std::string cipher, back;
        if (m_cipher->Encrypt(text, cipher, 4, kHexKeyB, "", 0, "") != 1 ||
            m_cipher->Decrypt(cipher, back, 4, kHexKeyB, "", 0, "") != 1 || back != text)
          ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
