#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "outside/cipherlocker/CipherLocker.h"
#include "platform/DeviceIdentity.h"

namespace {
namespace OLMAR_UNITY_ID {

// A machine whose identity service is broken: asking for the id throws.
class ThrowingIdentity : public platform::IDeviceIdentity {
 public:
  std::string PlatformUuid() const override { throw std::runtime_error("identity service gone"); }
  std::string SerialNumber() const override { throw std::runtime_error("identity service gone"); }
};

class CipherLockerGuard : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetDeviceIdentity(&m_identity); }
  void TearDown() override { platform::SetDeviceIdentity(nullptr); }
  ThrowingIdentity m_identity;
};

// The empty key asks the identity service: its exception becomes the failure value, an empty
// output, the last failure text and one line on standard error; the object stays usable.
TEST_F(CipherLockerGuard, ExceptionsBecomeTheFailureValueAndAReport) {
  CipherLockerStandin::CipherLocker cipher;
  const std::string hexKey(64, 'a');
  std::string sealed;
  ASSERT_EQ(cipher.Encrypt("secret words", sealed, 4, hexKey, "", 0, ""), 1);

  std::string inPlace = "secret words";
  std::string out = "previous";
  struct Case {
    const char* operation;
    std::function<int()> call;
    std::string* output;
  };
  const std::vector<Case> cases = {
      {"Encrypt", [&] { return cipher.Encrypt("secret words", out, 4, "", "", 0, ""); }, &out},
      {"Encrypt", [&] { return cipher.Encrypt(inPlace, inPlace, 0, "", "", 0, ""); }, &inPlace},
      {"Decrypt", [&] { return cipher.Decrypt(sealed, out, 4, "", "", 0, ""); }, &out},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), 0) << c.operation;
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string report = std::string(c.operation) + " failed: exception: identity service gone";
    EXPECT_TRUE(c.output->empty()) << c.operation;
    EXPECT_EQ(cipher.LastErrorText(), report);
    EXPECT_EQ(err, "libCipherLocker: " + report + "\n");
    EXPECT_EQ(err.find("secret"), std::string::npos);
  }

  // The identity comes back: the same object derives its key and works.
  platform::SetDeviceIdentity(nullptr);
  ASSERT_EQ(cipher.Encrypt("secret words", sealed, 4, "", "", 0, ""), 1) << cipher.LastErrorText();
  ASSERT_EQ(cipher.Decrypt(sealed, out, 4, "", "", 0, ""), 1) << cipher.LastErrorText();
  EXPECT_EQ(out, "secret words");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
