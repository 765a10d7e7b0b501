/*
 * Judges reachability from the interface list alone: one interface that is up and is not the
 * loopback is enough, and nothing is sent over the network. Callers get the override when one is
 * set, else one shared static instance.
 */
#include "platform/Reachability.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <atomic>

namespace platform {

namespace {
// Not owned: an object set here must live until it is replaced.
std::atomic<IReachability*> g_reachOverride{nullptr};
}

bool LinuxReachability::ReadFlags(std::uint32_t& flags) const {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  std::uint32_t result = 0;
  for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if ((it->ifa_flags & IFF_UP) && !(it->ifa_flags & IFF_LOOPBACK)) {
      result |= kReachable;
      break;
    }
  }
  ::freeifaddrs(list);
  // Written on success alone; 0 then means that no interface qualified.
  flags = result;
  return true;
}

IReachability& Reachability() {
  static LinuxReachability linuxReachability;
  IReachability* p = g_reachOverride.load();
  return p ? *p : linuxReachability;
}

void SetReachability(IReachability* reachability) { g_reachOverride.store(reachability); }

}  // namespace platform
