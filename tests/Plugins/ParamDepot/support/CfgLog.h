#pragma once
// The configuration plug-in's log file, opened as the plug-in opens it and read back record by
// record. The logger writes on the caller's thread, so a record is in the file when the call that
// wrote it returns.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "Plugins/ParamDepot/Common/data/ServiceConfigDefine.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "tests/support/TestEnv.h"

namespace cfgtest {

// Level letters of the log file: 0 T, 1 Debug, 2 Info, 3 Warn, 4 Error.
constexpr char kTrace = 'T';
constexpr char kInfo = 'I';
constexpr char kWarn = 'W';
constexpr char kError = 'E';

struct Record {
  char level;
  std::string text;
};

inline std::string CfgLogPath() {
  return SystemTool::CommonTool::GetUserDataDir() + ServiceConfigNS::kLogFolderSuffix + ServiceConfigNS::kLogFileName;
}

// Registers the plug-in's log file with the plug-in's settings (once per process is enough; again
// does no harm).
inline void OpenCfgLog() {
  ASSERT_NE(pSysLog, nullptr) << "libLogKeep.dylib is not beside the test binary";
  pSysLog->Init(SystemTool::CommonTool::GetUserDataDir() + ServiceConfigNS::kLogFolderSuffix,
                ServiceConfigNS::kLogFileName, ServiceConfigNS::kLogModuleKey, ServiceConfigNS::kLogModuleName,
                10485760ULL, 104857600ULL, 1, false);
}

// The records written to the plug-in's log after construction: cases that share a process (and
// so a log file) see only their own.
class LogWindow {
 public:
  LogWindow() {
    OpenCfgLog();
    m_start = testsupport::ReadFile(CfgLogPath()).size();
  }

  std::vector<Record> Records() const {
    const std::string all = testsupport::ReadFile(CfgLogPath());
    std::vector<Record> records;
    std::string raw;
    auto flush = [&] {
      if (!raw.empty()) records.push_back(Split(raw));
      raw.clear();
    };
    // A file shorter than at the start was rotated meanwhile: all of it is new.
    std::size_t at = all.size() < m_start ? 0 : m_start;
    while (at < all.size()) {
      std::size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(at, end - at);
      // A record starts with its time stamp; a message holding line breaks goes on below it.
      if (line.size() > 2 && line[0] == '[' && line[1] >= '0' && line[1] <= '9') {
        flush();
        raw = line;
      } else {
        raw += "\n" + line;
      }
      at = end + 1;
    }
    flush();
    return records;
  }

  // Texts of the records of one level, in order.
  std::vector<std::string> At(char level) const {
    std::vector<std::string> texts;
    for (const Record& r : Records())
      if (r.level == level) texts.push_back(r.text);
    return texts;
  }

  // Warning and error records as "W text" / "E text", in order.
  std::vector<std::string> Problems() const {
    std::vector<std::string> texts;
    for (const Record& r : Records())
      if (r.level == kWarn || r.level == kError) texts.push_back(std::string(1, r.level) + " " + r.text);
    return texts;
  }

  // Does a record of that level hold piece?
  bool Has(char level, const std::string& piece) const {
    for (const std::string& text : At(level))
      if (text.find(piece) != std::string::npos) return true;
    return false;
  }

 private:
  // "[time][pid][tid][level][system][module][file][line][function][message]"
  static Record Split(const std::string& raw) {
    constexpr int kFieldsBeforeMessage = 9;
    constexpr int kLevelField = 3;
    Record record{'?', raw};
    std::size_t at = 0;
    for (int field = 0; field < kFieldsBeforeMessage; ++field) {
      std::size_t close = raw.find(']', at);
      if (close == std::string::npos) return record;
      if (field == kLevelField) record.level = raw[at + 1];
      at = close + 1;
    }
    // What is left is "[message]".
    if (raw.size() >= at + 2) record.text = raw.substr(at + 1, raw.size() - at - 2);
    return record;
  }

  std::size_t m_start = 0;
};

}  // namespace cfgtest
