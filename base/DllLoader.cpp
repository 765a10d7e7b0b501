/*
 * Holds one shared library at a time through Boost.DLL and looks up its exports, turning load
 * failures into a stored error text. Lookups succeed only while a library is open, and an address
 * from GetSymbol must not be used once that library has been unloaded or replaced.
 */
#include "base/DllLoader.h"

#include <boost/dll/shared_library.hpp>

#include <iostream>

namespace SystemTool {

DllLoader::DllLoader() = default;

DllLoader::~DllLoader() {
  bool expected = false;
  if (m_released.compare_exchange_strong(expected, true)) {
    // A destructor is noexcept by default, so an exception escaping from Unload would end the
    // program.
    try {
      Unload();
    } catch (...) {
    }
  }
}

bool DllLoader::Load(const std::string& path) {
  if (path.empty()) return false;
  // A relative path would be resolved against the working directory, which is not where
  // modules live; refuse it rather than open whatever lies there.
  if (path[0] != '/') {
    m_errorText = "Module path is not absolute:" + path;
    std::cout << m_errorText << std::endl;
    return false;
  }
  // Reached only with an absolute path: a refused path keeps the current library, whereas a load
  // that fails later leaves none.
  Unload();
  try {
    m_library = std::make_unique<boost::dll::shared_library>();
    // Lazy binding resolves functions at their first call, and local scope keeps the module's
    // symbols from satisfying those of libraries loaded later.
    m_library->load(boost::dll::fs::path(path), boost::dll::load_mode::rtld_lazy | boost::dll::load_mode::rtld_local);
  } catch (const boost::system::system_error& e) {
    m_library.reset();
    m_errorText = "Failed to load library,error code:" + std::to_string(e.code().value()) +
                  " error message:" + e.what() + " file:" + path;
    std::cout << m_errorText << std::endl;
    return false;
  } catch (const std::exception& e) {
    m_library.reset();
    m_errorText = std::string("Failed to load library,error code:9 error message:") + e.what() + " file:" + path;
    std::cout << m_errorText << std::endl;
    return false;
  }
  if (!m_library->is_loaded()) {
    m_library.reset();
    m_errorText = "No error,but is not running after loaded:" + path;
    return false;
  }
  return true;
}

void DllLoader::Unload() {
  if (m_library) {
    m_library->unload();
    m_library.reset();
  }
}

bool DllLoader::IsLoad() const { return m_library && m_library->is_loaded(); }

bool DllLoader::IsHasFunc(const std::string& name) const {
  if (name.empty() || !IsLoad()) return false;
  return m_library->has(name);
}

void* DllLoader::GetSymbol(const std::string& name) const {
  if (!IsHasFunc(name)) return nullptr;
  try {
    return reinterpret_cast<void*>(&m_library->get<void()>(name));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace SystemTool
