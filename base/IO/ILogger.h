#pragma once
#include <cstdint>
#include <string>

namespace SystemTool {
namespace IO {

// The logger module's interface (libLogKeep). Slot order is fixed.
class ILogger {
 public:
  virtual ~ILogger() {}
  virtual void Init(const std::string& logDir, const std::string& logName, const std::string& moduleKey,
                    const std::string& moduleName, std::uint64_t rotationSize, std::uint64_t maxSize,
                    int severityFilter, bool console) = 0;
  virtual void Log(int level, const std::string& logKey, const std::string& file, const std::string& function,
                   int line, const std::string& text, bool flag) = 0;
};

}  // namespace IO
}  // namespace SystemTool
