/*
 * Construction runs the whole binding: the folder is derived from the path, a DllLoader is made,
 * and Load fills m_module from the library. Users then read m_module directly and test it for
 * null. The object's code lives in the library, so no copy of that pointer may be used once the
 * loader is destroyed.
 */
#pragma once
#include <mutex>
#include <string>

#include "base/DllLoader.h"

namespace SystemTool {

// Binds one module file: opens it, calls its CreateModule and, on destruction, hands the
// object back through DestoryModule and closes the library. Never throws on failure: the
// module stays null and the error text says why.
template <typename T>
class ModuleLoader {
 public:
  explicit ModuleLoader(const std::string& path) : m_modulePath(path) {
    ConfigureModuleName();
    m_dllLoader = new DllLoader();
    Load();
  }
  ~ModuleLoader() {
    if (m_released) return;
    m_released = true;
    Unload();
    delete m_dllLoader;
    m_dllLoader = nullptr;
  }
  // A copy would hand the same object to DestoryModule twice.
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  void ConfigureModuleName() {
    std::string path = m_modulePath;
    if (path.empty()) {
      m_moduleFolder.clear();
      return;
    }
    for (char& c : path)
      if (c == '\\') c = '/';
    std::string::size_type pos = path.rfind('/');
    // The slash is kept, so a file name can be appended: "/a/b/x.dylib" gives "/a/b/", while
    // "x.dylib" gives an empty folder.
    m_moduleFolder = pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
  }

  bool Load() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::string path = m_modulePath;
    if (path.empty()) return false;
    if (!m_dllLoader) {
      m_errorText = "Dll loader is null when loading:" + path;
      return false;
    }
    if (m_dllLoader->IsLoad()) return true;
    if (!m_dllLoader->Load(path)) {
      m_errorText = m_dllLoader->GetErrorText();
      return false;
    }
    if (!m_dllLoader->IsHasFunc("CreateModule")) {
      m_errorText = "No CreateModule func export,please check your dll export regular:" + path;
      return false;
    }
    using CreateFn = T* (*)();
    // The cast is unchecked: T must be the interface the module was built against.
    auto create = reinterpret_cast<CreateFn>(m_dllLoader->GetSymbol("CreateModule"));
    m_module = create ? create() : nullptr;
    return true;
  }

  bool Unload() {
    if (!m_dllLoader) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_dllLoader->IsLoad()) {
      using DestroyFn = void (*)(T*);
      auto destroy = reinterpret_cast<DestroyFn>(m_dllLoader->GetSymbol("DestoryModule"));
      // Must come before Unload, which may unmap the code that destroy runs.
      if (destroy) destroy(m_module);
      m_dllLoader->Unload();
    }
    return true;
  }

  // Not recursive: Load and Unload both take it, so neither may call the other.
  std::mutex m_lock;
  std::string m_moduleFolder;
  std::string m_modulePath;
  DllLoader* m_dllLoader = nullptr;
  T* m_module = nullptr;
  std::string m_errorText;
  bool m_released = false;
};

}  // namespace SystemTool
