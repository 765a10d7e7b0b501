// A host that keeps libAgendaWeave.dylib loaded until the process exits: it configures and starts
// the plug-in, waits for the end of its standard input, stops it, hands it back through
// DestoryModule unless told to keep it, and returns from main without unloading the library, so
// that the library's own end runs among the process's exit handlers.
// Usage: CalendarExitHost <databaseDir> <destroy|keep>
#include <dlfcn.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "base/IO/Directory.h"
#include "base/Sync/ISyncSubModule.h"
#include "outside/weavehost/RecordingController.h"

namespace {

// Reachable to the end: the kept plug-in still points at its controller.
weavehost::RecordingController* g_controller = nullptr;
ISyncSubModule* g_module = nullptr;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[2]) != "destroy" && std::string(argv[2]) != "keep")) {
    std::cerr << "usage: CalendarExitHost <databaseDir> <destroy|keep>\n";
    return 64;
  }
  const bool destroy = std::string(argv[2]) == "destroy";
  const std::string path = SystemTool::IO::Directory::GetExcutableDirectory() + "libAgendaWeave.dylib";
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
    const std::string table = SystemTool::IO::Directory::GetExcutableDirectory() + "libTableKit.dylib";
    void* still = ::dlopen(table.c_str(), RTLD_NOW | RTLD_NOLOAD);
    std::cout << "destroyed, table module " << (still ? "still loaded" : "unloaded") << std::endl;
    if (still) ::dlclose(still);
  }
  // The library stays loaded: its statics end after main, among the exit handlers.
  return 0;
}
