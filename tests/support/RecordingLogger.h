/*
 * Each call is first appended to a public vector and only then may throw, so a test can make
 * logging fail and still find the failing call among the records.
 */
#pragma once
// A logger that keeps every record in memory, for tests that check what a unit logs.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/IO/ILogger.h"

namespace OlmarTest {

struct LogRecord {
  int level;
  std::string key;
  std::string file;
  std::string function;
  int line;
  std::string text;
  bool flag;
};

// Init fills this by position, so the fields must stay in the order of its parameters; two strings
// swapped would still compile.
struct LogRegistration {
  std::string logDir, logName, component, moduleName;
  std::uint64_t rotationSize, totalSize;
  int severity;
  bool console;
};

class RecordingLogger : public SystemTool::IO::ILogger {
 public:
  void Init(const std::string& logDir, const std::string& logName, const std::string& component,
            const std::string& moduleName, std::uint64_t rotationSize, std::uint64_t totalSize, int severity,
            bool console) override {
    registrations.push_back({logDir, logName, component, moduleName, rotationSize, totalSize, severity, console});
    if (throwOnInit) throw std::runtime_error("logger init broken");
  }
  void Log(int level, const std::string& logKey, const std::string& file, const std::string& function, int line,
           const std::string& text, bool flag) override {
    records.push_back({level, logKey, file, function, line, text, flag});
    // Tested after the push, so the first call throws at size 1 and the second, at size 2, passes
    // unless throwAlways is set. Clearing records arms it again.
    if (throwOnFirst && records.size() == 1) throw std::runtime_error("disk full");
    if (throwAlways) throw std::runtime_error("still broken");
  }
  std::vector<LogRecord> records;
  std::vector<LogRegistration> registrations;
  bool throwOnFirst = false;
  bool throwAlways = false;
  bool throwOnInit = false;
};

}  // namespace OlmarTest
