/*
 * Checks how a machine's identity is read: raw text is shaped into an upper-case 8-4-4-4-12 UUID,
 * the DMI file goes before the machine id file, and the serial number is trimmed.
 * LinuxDeviceIdentity takes its three file paths from the caller, so the fixture points it at a
 * fresh folder and writes the files step by step. The last two tests use the process-wide service
 * instead, first with a replacement that must be taken out again, then as this machine answers.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/DeviceIdentity.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using platform::LinuxDeviceIdentity;
using testsupport::WriteFile;

// The misplaced-hyphen case still has 32 digits, 9 and 3 in its first two groups, so it gives ""
// only when hyphen positions are checked.
TEST(DeviceIdentity, ShapeAsUuid) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"0123456789abcdef0123456789ABCDEF", "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {"4c4c4544-0044-3610-8052-b4c04f4e4432", "4C4C4544-0044-3610-8052-B4C04F4E4432"},
      {"0123456789abcdef0123456789abcde", ""},    // 31 digits
      {"0123456789abcdef0123456789abcdefa", ""},  // 33 digits
      {"0123456789abcdef0123456789abcdeg", ""},   // not hexadecimal
      {"4c4c45440-044-3610-8052-b4c04f4e4432", ""},  // hyphen out of place
      {"Not Settable", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ShapeAsUuid(c.in), c.want) << c.in;
}

class LinuxIdentityFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir("dmi");
    dmi = dir + "/product_uuid";
    machineId = dir + "/machine-id";
    serial = dir + "/product_serial";
  }
  // Built anew for each check, so it sees the files as the last write left them; SetUp creates
  // none.
  LinuxDeviceIdentity Identity() const { return LinuxDeviceIdentity(dmi, machineId, serial); }
  std::string dir, dmi, machineId, serial;
};

TEST_F(LinuxIdentityFiles, DmiUuidFirstThenMachineId) {
  WriteFile(machineId, "0123456789abcdef0123456789abcdef\n");
  EXPECT_EQ(Identity().PlatformUuid(), "01234567-89AB-CDEF-0123-456789ABCDEF");  // no DMI file
  WriteFile(dmi, "4c4c4544-0044-3610-8052-b4c04f4e4432\n");
  EXPECT_EQ(Identity().PlatformUuid(), "4C4C4544-0044-3610-8052-B4C04F4E4432");
  WriteFile(dmi, "garbage\n");
  EXPECT_EQ(Identity().PlatformUuid(), "01234567-89AB-CDEF-0123-456789ABCDEF");
  WriteFile(machineId, "uninitialized\n");
  EXPECT_EQ(Identity().PlatformUuid(), "");
}

TEST_F(LinuxIdentityFiles, SerialIsTrimmedOrEmpty) {
  EXPECT_EQ(Identity().SerialNumber(), "");
  WriteFile(serial, "  C02XYZ123 \n");
  EXPECT_EQ(Identity().SerialNumber(), "C02XYZ123");
}

struct Fixed : platform::IDeviceIdentity {
  std::string PlatformUuid() const override { return "FIXED"; }
  std::string SerialNumber() const override { return "S"; }
};

TEST(DeviceIdentity, TheServiceCanBeReplacedAndRestored) {
  const std::string real = platform::DeviceIdentity().PlatformUuid();
  Fixed fixed;
  platform::SetDeviceIdentity(&fixed);
  EXPECT_EQ(platform::DeviceIdentity().PlatformUuid(), "FIXED");
  // fixed is a local whose address the service was given, so the default goes back before the test
  // returns.
  platform::SetDeviceIdentity(nullptr);
  EXPECT_EQ(platform::DeviceIdentity().PlatformUuid(), real);
}

// On this machine: a machine id exists on every systemd or dbus system, so the id is there,
// shaped and stable; when the machine id file is readable it is that id unless DMI gives one.
TEST(DeviceIdentity, TheRealMachine) {
  const std::string a = platform::DeviceIdentity().PlatformUuid();
  EXPECT_EQ(a, platform::DeviceIdentity().PlatformUuid());
  std::string machineId = testsupport::ReadFile("/etc/machine-id");
  // Without an id the machine id must be unusable too; the first 32 characters leave out the
  // closing newline.
  if (a.empty()) {
    EXPECT_EQ(platform::ShapeAsUuid(machineId.substr(0, 32)), "") << "machine id present but not used";
    return;
  }
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << a;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
