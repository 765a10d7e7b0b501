// A host that keeps libAgendaWeave.dylib loaded until the process exits: it configures and starts
// the plug-in, waits for the end of its standard input, stops it, hands it back through
// DestoryModule unless told to keep it, and returns from main without unloading the library, so
// that the library's own end runs among the process's exit handlers. After the plug-in's statics
// have ended it prints, for each module the plug-in loads, whether it is still loaded: one that a
// static's end handed back and closed among the exit handlers is gone.
// Usage: CalendarExitHost <databaseDir> <destroy|keep>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "base/IO/Directory.h"
#include "base/Sync/ISyncSubModule.h"
#include "outside/weavehost/RecordingController.h"

namespace {

// Reachable to the end: the kept plug-in still points at its controller.
weavehost::RecordingController* g_controller = nullptr;
ISyncSubModule* g_module = nullptr;

const char* const kWatchedModules[] = {"libTableKit.dylib", "libWireFetch.dylib"};
std::string g_moduleFolder;

// Registered before the plug-in is loaded, so it runs after every exit handler the plug-in's
// statics registered. Plain writes: the streams may be gone by then.
void ReportModulesAtEnd() {
  for (const char* name : kWatchedModules) {
    const std::string path = g_moduleFolder + name;
    void* still = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    const std::string line = std::string("at the end ") + name + (still ? " loaded\n" : " unloaded\n");
    if (still) ::dlclose(still);
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[2]) != "destroy" && std::string(argv[2]) != "keep")) {
    std::cerr << "usage: CalendarExitHost <databaseDir> <destroy|keep>\n";
    return 64;
  }
  const bool destroy = std::string(argv[2]) == "destroy";
  g_moduleFolder = SystemTool::IO::Directory::GetExcutableDirectory();
  std::atexit(ReportModulesAtEnd);
  const std::string path = g_moduleFolder + "libAgendaWeave.dylib";
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::cout << "cannot load: " << ::dlerror() << std::endl;
    return 2;
  }
  using Create = ISyncSubModule* (*)();
  using Destroy = void (*)(ISyncSubModule*);
  auto create = reinterpret_cast<Create>(::dlsym(library, "CreateModule"));
  auto destroyModule = reinterpret_cast<Destroy>(::dlsym(library, "DestoryModule"));
  if (!create || !destroyModule) {
    std::cout << "no exports" << std::endl;
    return 2;
  }
  g_controller = new weavehost::RecordingController();
  SyncUserInfo user;
  user.isTourist = true;
  user.databaseDir = argv[1];
  g_controller->SetUserInfo(user, true);
  g_module = create();
  if (!g_module) {
    std::cout << "no module" << std::endl;
    return 2;
  }
  g_module->Config(g_controller, nullptr);
  std::cout << "started " << (g_module->Start() ? "true" : "false") << std::endl;
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  std::cout << "stopped " << (g_module->Stop() ? "true" : "false") << std::endl;
  if (destroy) {
    destroyModule(g_module);
    g_module = nullptr;
    const std::string table = g_moduleFolder + "libTableKit.dylib";
    void* still = ::dlopen(table.c_str(), RTLD_NOW | RTLD_NOLOAD);
    std::cout << "destroyed, table module " << (still ? "still loaded" : "unloaded") << std::endl;
    if (still) ::dlclose(still);
  }
  // The library stays loaded: its statics end after main, among the exit handlers.
  return 0;
}
