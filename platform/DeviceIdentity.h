#pragma once
#include <string>

namespace platform {

// The machine's hardware identity.
class IDeviceIdentity {
 public:
  virtual ~IDeviceIdentity() = default;
  // 36 characters, 8-4-4-4-12 hexadecimal groups, upper case; empty when the machine has none.
  virtual std::string PlatformUuid() const = 0;
  // The machine's serial number as the firmware gives it; empty when there is none.
  virtual std::string SerialNumber() const = 0;
};

// Linux: DMI product UUID when readable (root only on most systems), else the machine id shaped
// as a UUID; the serial is the DMI product serial.
class LinuxDeviceIdentity : public IDeviceIdentity {
 public:
  LinuxDeviceIdentity();
  LinuxDeviceIdentity(std::string dmiUuidPath, std::string machineIdPath, std::string dmiSerialPath);
  std::string PlatformUuid() const override;
  std::string SerialNumber() const override;

 private:
  std::string m_dmiUuidPath;
  std::string m_machineIdPath;
  std::string m_dmiSerialPath;
};

// The service in use. SetDeviceIdentity replaces it (tests); nullptr restores the Linux one.
// The object passed must outlive its use.
IDeviceIdentity& DeviceIdentity();
void SetDeviceIdentity(IDeviceIdentity* identity);

// A 32-digit hexadecimal id (or a UUID text) as an upper-case 8-4-4-4-12 UUID; empty when the
// text is not of that shape.
std::string ShapeAsUuid(const std::string& text);

}  // namespace platform
