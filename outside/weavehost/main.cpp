// weavehost: loads the module files named on the command line (default: every lib*.dylib beside
// this program) and reports, per module, whether it loaded.
#include <dirent.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/IO/Directory.h"
#include "base/ModuleLoader.h"

namespace {

struct IAnyModule {
  virtual ~IAnyModule() {}
};

std::vector<std::string> ModulesBeside(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 9 && n.compare(0, 3, "lib") == 0 && n.compare(n.size() - 6, 6, ".dylib") == 0 &&
          n.rfind("libTest", 0) != 0)
        names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = SystemTool::IO::Directory::GetExcutableDirectory();
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) names.push_back(argv[i]);
  if (names.empty()) names = ModulesBeside(folder);
  int failed = 0;
  for (const auto& name : names) {
    std::string path = (!name.empty() && name[0] == '/') ? name : folder + name;
    SystemTool::ModuleLoader<IAnyModule> loader(path);
    if (loader.m_module) {
      std::cout << name << ": loaded" << std::endl;
    } else {
      std::cout << name << ": " << (loader.m_errorText.empty() ? "no module" : loader.m_errorText) << std::endl;
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
