// A forwarding libWireFetch for the business clients' time-out tests: copied beside a test host
// under the real module's name, it loads the real module from the path in
// OLMAR_WIREFETCH_FORWARD and gives every instance a 1 s time-out, so that the stand-in cloud's
// delay exceeds it without the default 60 s wait.
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/ILibCurl.h"
#include "base/ModuleLoader.h"

namespace {

constexpr int kShortTimeoutSeconds = 1;
const char* const kForwardVariable = "OLMAR_WIREFETCH_FORWARD";

using InstanceMap = std::map<ILibCurl*, std::unique_ptr<SystemTool::ModuleLoader<ILibCurl>>>;

std::mutex g_lock;
// Set once the table below is destroyed at exit: a host's process-wide client may hand its
// instance back after that, and then there is nothing left to hand back.
bool g_tableGone = false;

// Each handed-out instance keeps the loader that made it; erasing the entry hands it back.
struct InstanceTable {
  InstanceMap instances;
  ~InstanceTable() { g_tableGone = true; }
};
InstanceTable g_table;

InstanceMap& Instances() { return g_table.instances; }

}  // namespace

extern "C" __attribute__((visibility("default"))) ILibCurl* CreateModule() {
  try {
    const char* path = std::getenv(kForwardVariable);
    if (!path || !*path) return nullptr;
    auto loader = std::make_unique<SystemTool::ModuleLoader<ILibCurl>>(path);
    ILibCurl* instance = loader->m_module;
    if (!instance) return nullptr;
    instance->SetTimeout(kShortTimeoutSeconds);
    std::lock_guard<std::mutex> guard(g_lock);
    Instances()[instance] = std::move(loader);
    return instance;
  } catch (...) {
    return nullptr;
  }
}

extern "C" __attribute__((visibility("default"))) void DestoryModule(ILibCurl* instance) {
  try {
    std::unique_ptr<SystemTool::ModuleLoader<ILibCurl>> loader;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      if (g_tableGone) return;
      auto it = Instances().find(instance);
      if (it == Instances().end()) return;
      loader = std::move(it->second);
      Instances().erase(it);
    }
  } catch (...) {
  }
}
