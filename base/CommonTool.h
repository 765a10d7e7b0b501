#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class IReachability;
}

namespace SystemTool {

// Reachability of the default route (0.0.0.0).
class NetWork {
 public:
  // Uses the platform's reachability service.
  NetWork();
  // Uses the given target; nullptr stands for a target that could not be created.
  explicit NetWork(const platform::IReachability* target);
  virtual ~NetWork();
  NetWork(const NetWork&) = delete;
  NetWork& operator=(const NetWork&) = delete;

  bool IsConnectToNet() const;

 private:
  const platform::IReachability* m_target;
};

// Process, operating-system and text utilities; every member is static.
class CommonTool {
 public:
  // Process and thread.
  static int32_t GetCurProcessId();
  static uint32_t GetCurThreadID();
  // Runs the program at path (not looked up on PATH) with the argument list. With wait, blocks
  // until it ends; without, it runs on detached and is reaped by the system. False for an empty
  // path; a program that cannot be started throws std::system_error.
  static bool StartProcess(const std::string& path, const std::vector<std::string>& args, bool wait);
  static bool StopProcess(const std::string& name);
  // Runs the command (its text split into words, no shell; the first word is looked up on PATH
  // when it holds no "/") followed by the arguments unchanged; output gets its standard output
  // with the line ends removed.
  static bool GetCmdOutPut(const std::string& command, const std::vector<std::string>& args,
                           std::string& output);

  // Texts.
  static bool Split(const std::string& text, const std::string& separators, std::vector<std::string>& pieces);
  static std::string Replace(const std::string& text, const std::string& search, const std::string& replacement);
  static bool MakeUpper(std::string& text);
  static bool MakeUpper(std::wstring& text);
  static bool MakeLower(std::string& text);
  static bool MakeLower(std::wstring& text);

  // Sleeping; a signal does not cut the sleep short.
  static void sSleep(int seconds);
  static void msSleep(int milliseconds);
  static void usSleep(int microseconds);

  // System facts.
  static bool IsUserAsAdmin();
  static bool IsConnectToNet();
  static unsigned int GetSysCodePage();
  static bool IsGBKSys();
  static bool GetMacSystemDeviceId(std::string& id);
  static bool GetSysUniqueDeviceId(std::string& id);
  static std::string GetMainboardSN();
  static std::string GetUserDocumentDir();
  static std::string GetSysBootTime();
  static bool GetOsVersion(uint64_t& major, uint64_t& minor, uint64_t& patch);
  static std::string GetOSVersionString();
  static std::string GetExeFileName();
  static bool DefenseDllForSystem(const std::string& name, const std::string& value);

  // The machine settings file standing in for a registry (see MachineIniPath()).
  static bool ReadLocalMachineReg(const std::string& section, const std::string& key, std::string& value);
  static bool ReadLocalMachineReg(const std::string& section, const std::string& key, int& value);
  static bool WriteLocalMachineReg(const std::string& section, const std::string& key, const std::string& value);
  static bool WriteLocalMachineReg(const std::string& section, const std::string& key, int value);
  static bool ReadCurrentUserReg(const std::string& section, const std::string& key, std::string& value);
  static bool ReadCurrentUserReg(const std::string& section, const std::string& key, int& value);
  static bool WriteCurrentUserReg(const std::string& section, const std::string& key, const std::string& value);
  static bool WriteCurrentUserReg(const std::string& section, const std::string& key, int value);
  // The "AppData" folder of the machine settings file when it exists, else the home folder
  // followed by "/Library/Application Support".
  static std::string GetUserDataDir();

  // The words of a command text: split at blanks, double quotes keep blanks inside a word, and a
  // word wholly enclosed in double quotes loses them.
  static std::vector<std::string> SplitCommandLine(const std::string& line);
};

}  // namespace SystemTool
