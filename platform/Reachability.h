#pragma once
#include <cstdint>

namespace platform {

// Reachability of the default route (the address 0.0.0.0).
class IReachability {
 public:
  enum Flags : std::uint32_t {
    kReachable = 1u << 1,
    kConnectionRequired = 1u << 2,
    kIsLocalAddress = 1u << 16,
  };
  virtual ~IReachability() = default;
  // The current flags; false when they cannot be read.
  virtual bool ReadFlags(std::uint32_t& flags) const = 0;
};

// Linux: reachable when some interface other than the loopback one is up.
class LinuxReachability : public IReachability {
 public:
  bool ReadFlags(std::uint32_t& flags) const override;
};

// The service in use. SetReachability replaces it (tests); nullptr restores the Linux one.
IReachability& Reachability();
void SetReachability(IReachability* reachability);

}  // namespace platform
