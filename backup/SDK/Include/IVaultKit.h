#pragma once
// The album backup library's interface (libVaultKit.dylib), shared with its hosts. The order of the
// operations is part of the library's outside interface: never reorder, never insert.
#include <string>

// Receives every message of the library: "msg:" followed by a compact JSON object.
typedef void (*HostCallback)(std::string);

class IVaultKit {
 public:
  virtual ~IVaultKit() {}
  virtual void InitLog(const std::string& logDir) = 0;
  virtual bool Configure(const std::string& deviceName, const std::string& phoneIp, int phonePort,
                         const std::string& savePath, bool autoBackup, HostCallback callback, int connectMode) = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual void StartJob(const std::string& moduleName, const std::string& unused) = 0;
  virtual void CancelJob(const std::string& moduleName, const std::string& unused) = 0;
  virtual bool GetBackupProcess(const std::string& moduleName, const std::string& unused) = 0;
  virtual bool GetBackupReport(const std::string& moduleName, const std::string& unused) = 0;
  virtual void ChangeConfigure(const std::string& moduleName, std::string& deviceName, const std::string& savePath,
                               bool autoBackup, std::string phoneIp, int phonePort, int connectMode) = 0;
};
