#pragma once
#include <atomic>
#include <string>

namespace SystemTool {
namespace IO {

// Single values of an ini file by section and key. Nothing but the path is kept: every read
// parses the whole file, every write rewrites it (atomically, through a temporary file beside it).
// Failures give false and one line on standard output; nothing throws.
class Ini {
 public:
  Ini();
  Ini(const Ini& other);
  Ini& operator=(const Ini& other);
  ~Ini();

  void Configure(const std::string& path);
  // For optional settings: a missing file, section or key is not reported (the caller's default applies).
  void SetQuietWhenAbsent(bool quiet) { m_quietWhenAbsent = quiet; }

  bool GetKey(const std::string& section, const std::string& key, std::string& value);
  bool GetKey(const std::string& section, const std::string& key, int& value);
  bool GetKey(const std::string& section, const std::string& key, double& value);
  bool GetKey(const std::string& section, const std::string& key, bool& value);

  bool SetKey(const std::string& section, const std::string& key, const std::string& value);
  bool SetKey(const std::string& section, const std::string& key, const char* value);
  bool SetKey(const std::string& section, const std::string& key, int value);
  bool SetKey(const std::string& section, const std::string& key, double value);
  bool SetKey(const std::string& section, const std::string& key, bool value);

 private:
  template <typename T>
  bool GetKeyValue(const std::string& section, const std::string& key, T& value);
  template <typename T>
  bool SetKeyValue(const std::string& section, const std::string& key, const T& value);

  std::string m_path;
  std::atomic<bool> m_released;
  bool m_quietWhenAbsent = false;
};

}  // namespace IO
}  // namespace SystemTool
