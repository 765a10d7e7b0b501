#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ICipherLocker.h"
#include "base/IO/ILogger.h"
#include "base/ModuleLoader.h"

#include <boost/log/attributes/attribute_value.hpp>
#include <boost/log/core/core.hpp>

#define LOGKEEP_API __attribute__((visibility("default")))

namespace SystemTool {
namespace IO {

// The one logger of the process: keeps which components write into which file, owns one
// rotating file sink per log file, resolves each record's module and writes its line.
class Logger : public ILogger {
 public:
  LOGKEEP_API static Logger* GetInstance();
  LOGKEEP_API static void DestoryInstance();

  ~Logger() override;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void Init(const std::string& logDir, const std::string& logName, const std::string& moduleKey,
            const std::string& moduleName, std::uint64_t rotationSize, std::uint64_t maxSize, int severityFilter,
            bool console) override;
  void Log(int level, const std::string& logKey, const std::string& file, const std::string& function, int line,
           const std::string& text, bool flag) override;

  bool IsRegisteredLog(const std::string& path);
  void AddModule(const std::string& key, const std::string& name);
  void AddModuleToPath(const std::string& path, const std::string& name);
  bool GetModuleTableFromModuleMap(const std::string& path, std::vector<std::string>& names);
  // The log key is empty (the source path decides), a registered file (a tool module in its
  // caller's file) or a registered module key (the base library writing for that module).
  std::string GetModuleName(const std::string& file, const std::string& logKey);
  static std::string GetInputFileName(const std::string& file);
  bool CheckFilterModule(const std::string& path, const std::string& name) const;
  // Changes with every change of the registration tables.
  std::uint64_t TablesVersion() const { return m_generation.load(std::memory_order_acquire); }

  // Per-record values that come from where the record was logged.
  struct SourceValues {
    boost::log::attribute_value file, module, function, line;
  };

 private:
  Logger();
  void InitCfgPara();
  void CreateCryptor();
  void RemovePath(const std::string& upperPath);
  // The "File", "Module", "Function" and "Line" values of a record from this source (reused while
  // the tables and the source stay the same on the calling thread).
  void ResolveSource(const std::string& file, const std::string& logKey, const std::string& function, int line,
                     SourceValues& values);
  // Names of the first ModuleMap key found in the (normalised) path, or null; table lock held.
  const std::vector<std::string>* FindModuleNames(const std::string& normalisedPath) const;
  // Adds name (upper case) under key (upper case) once, keeping the names sorted.
  void AddToTable(std::unordered_map<std::string, std::vector<std::string>>& table, const std::string& key,
                  const std::string& name);

  // Held from creation on, so the logging core outlives this logger at exit.
  boost::log::core_ptr m_core;
  std::mutex m_mutex;
  ICipherLocker* m_cipher = nullptr;
  std::unique_ptr<ModuleLoader<ICipherLocker>> m_cipherLoader;
  std::atomic<bool> m_EncryptLog{false};
  std::atomic<bool> m_OutputDebug{true};
  std::atomic<bool> m_OutputInfo{true};
  std::atomic<bool> m_OutputWarn{true};
  std::atomic<bool> m_OutputError{true};
  // False until a sink exists: with no sink at all, the logging core would print to the console.
  std::atomic<bool> m_hasSink{false};
  std::unordered_map<std::string, std::vector<std::string>> m_ModuleMap;
  std::unordered_map<std::string, std::vector<std::string>> m_LogPathMap;
  // Guards the two tables for one lookup or one insertion at a time, never while a sink is
  // added or a record is written.
  mutable std::shared_mutex m_tableLock;
  // Bumped by every change of the tables.
  std::atomic<std::uint64_t> m_generation{0};
  bool m_consoleAdded = false;
};

}  // namespace IO
}  // namespace SystemTool
