#include "base/ModuleLogKey.h"

#include <atomic>

namespace SystemTool {
namespace {

// Set on the host's thread at Config, read by every logging thread; a plain pointer to a literal
// needs no lock and nothing to destroy at exit.
std::atomic<const char*> g_moduleLogKey{nullptr};

}  // namespace

void SetModuleLogKey(const char* key) noexcept {
  g_moduleLogKey.store(key && *key ? key : nullptr, std::memory_order_release);
}

std::string ModuleLogKey() {
  const char* key = g_moduleLogKey.load(std::memory_order_acquire);
  return key ? std::string(key) : std::string();
}

}  // namespace SystemTool
