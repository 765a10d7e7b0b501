#pragma once
// The calendar store over a real file: a fresh database folder, the user data folder's
// config.json, the plug-in's log file, and the sqlite3 program to read back what was written.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "tests/support/StaleStore.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace calendartest {

inline const char* const kLogName = "SystemLog_Calendar.log";
inline const char* const kDeviceId = "calendar-test-device-0001";

inline std::string LogFolder() {
  return SystemTool::CommonTool::GetUserDataDir() + "/tessary/log/sync_service_log/";
}

// Points the logger (when libLogKeep.dylib is built) at the calendar log, as the plug-in does.
inline void OpenLog() {
  if (pSysLog)
    pSysLog->Init(LogFolder(), kLogName, "PLUGINS/AGENDAWEAVE", "CALENDAR", 10485760ULL, 104857600ULL, 1, false);
}

inline std::string LogText() { return testsupport::ReadFile(LogFolder() + kLogName); }

// True once the calendar log holds piece (the logger writes on its own thread); false at once
// when no logger is built.
inline bool LogHas(const std::string& piece, int waitMs = 30000) {
  if (!pSysLog) return false;
  return WaitUntil([&] { return LogText().find(piece) != std::string::npos; }, waitMs);
}

// Fails unless the calendar log comes to hold piece (nothing to check without a logger).
inline void ExpectLogged(const std::string& piece) {
  if (!pSysLog) return;
  EXPECT_TRUE(LogHas(piece)) << piece << " not in:\n" << LogText();
}

using testsupport::Occurrences;

// How many lines of text hold both pieces.
inline int LinesWith(const std::string& text, const std::string& first, const std::string& second) {
  int n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.find(first) != std::string::npos && line.find(second) != std::string::npos) ++n;
  return n;
}

inline std::string ConfigJsonPath() { return SystemTool::CommonTool::GetUserDataDir() + "/tessary/config.json"; }

inline void WriteConfigJson(const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(ConfigJsonPath()).parent_path());
  testsupport::WriteFile(ConfigJsonPath(), text);
}

using testsupport::Md5Of;

// A database folder, a CalendarDb configured on it, config.json with a device id, and the log.
class CalendarStore : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sqlite3");
    OpenLog();
    WriteConfigJson(std::string("{\"deviceId\":\"") + kDeviceId + "\"}");
    folder = testsupport::MakeTempDir("calendar");
    db = std::make_unique<Calendar::CalendarDb>(testsupport::BinDir() + Calendar::CalendarDb::kModuleFileName);
    db->Config(folder);
  }

  std::string DbPath() const { return folder + "/" + Calendar::CalendarDb::kDbFileName; }

  // The store let go, copy put back over it and the store opened again in its write window, as
  // the plug-in's stop and next start do. Whatever holds db lets it go first.
  void ReopenOverCopy(const std::string& copy) {
    db->CloseWriteWindow();
    db.reset();
    ASSERT_TRUE(testsupport::PutStoreBack(copy, DbPath()));
    db = std::make_unique<Calendar::CalendarDb>(testsupport::BinDir() + Calendar::CalendarDb::kModuleFileName);
    db->Config(folder);
    db->OpenWriteWindow();
  }

  // What the sqlite3 program prints for sql on the store's file (cells split by '|').
  std::string Sql(const std::string& sql, const std::string& path = "") const {
    std::string out;
    testsupport::RunProgram(testsupport::SqliteArgs(path.empty() ? DbPath() : path), &out, sql);
    return out;
  }

  // The rows sqlite3 prints for sql, one vector of cells per line.
  std::vector<std::vector<std::string>> Rows(const std::string& sql) const {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(Sql(sql));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> cells;
      std::size_t start = 0;
      for (std::size_t bar = line.find('|'); bar != std::string::npos; bar = line.find('|', start)) {
        cells.push_back(line.substr(start, bar - start));
        start = bar + 1;
      }
      cells.push_back(line.substr(start));
      rows.push_back(cells);
    }
    return rows;
  }

  // The first line sqlite3 prints for sql ("" when none): one value, or cells joined by '|'.
  std::string Value(const std::string& sql) const {
    const std::string out = Sql(sql);
    return out.substr(0, out.find('\n'));
  }

  std::string folder;
  std::unique_ptr<Calendar::CalendarDb> db;
};

}  // namespace calendartest
