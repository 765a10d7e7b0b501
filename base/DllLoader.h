#pragma once
#include <atomic>
#include <memory>
#include <string>

namespace boost { namespace dll { class shared_library; } }

namespace SystemTool {

// One opened shared library. Load failures never throw: they leave an error text.
class DllLoader {
 public:
  DllLoader();
  ~DllLoader();
  DllLoader(const DllLoader&) = delete;
  DllLoader& operator=(const DllLoader&) = delete;

  bool Load(const std::string& path);
  void Unload();
  bool IsLoad() const;
  bool IsHasFunc(const std::string& name) const;
  // Address of an export, or null.
  void* GetSymbol(const std::string& name) const;
  const std::string& GetErrorText() const { return m_errorText; }

 private:
  std::unique_ptr<boost::dll::shared_library> m_library;
  std::string m_errorText;
  std::atomic<bool> m_released{false};
};

}  // namespace SystemTool
