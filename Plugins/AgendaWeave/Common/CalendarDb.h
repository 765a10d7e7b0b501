#pragma once
// The calendar plug-in's one path to "CalendarSync.db": the SQLite module loaded beside the host
// executable, the file in the host's database folder. Every failure is logged; the reporting
// forms also hand the caller code 102 and the failure text.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/ISqliteDatabase.h"
#include "base/ModuleLoader.h"
#include "base/SqlStatement.h"
#include "base/Store/TableSteps.h"
#include "base/Store/WriteWindow.h"

namespace Calendar {

class CalendarDb {
 public:
  // The one code every reporting form gives for a database failure.
  static constexpr int kDbErrorCode = 102;
  static const char* const kDbFileName;
  static const char* const kModuleFileName;

  // The process-wide instance. Its end may come among the exit handlers, when the module's own
  // statics and the logger's per-thread state are gone: it leaves the module and an open window
  // as they are, untouched. Release, while the plug-in goes, is what frees them.
  static CalendarDb& GetInstance();

  // An instance over the SQLite module at modulePath (GetInstance uses the host's folder); its end
  // frees the module, leaving an open window as it is.
  explicit CalendarDb(std::string modulePath);
  ~CalendarDb();
  CalendarDb(const CalendarDb&) = delete;
  CalendarDb& operator=(const CalendarDb&) = delete;

  void Config(const std::string& dbFolder);

  // While the plug-in runs the store commits in the write-ahead window; at rest it is one file in
  // its rollback journal. Opening twice keeps one window; a store that cannot switch goes on as
  // it was.
  bool OpenWriteWindow();
  void CloseWriteWindow();
  // The plug-in's end: the window closed (a reader's refusal retried once more) and the module
  // freed; a later Config loads it again.
  void Release();

  bool BatchExcute(std::vector<std::string>& sqls);
  bool BatchExcute(std::vector<std::string>& sqls, int& code, std::string& error);
  // One write transaction of statements with bound values.
  bool BatchExcute(std::vector<SystemTool::SqlStatement>& statements);
  bool BatchExcute(std::vector<SystemTool::SqlStatement>& statements, int& code, std::string& error);
  bool Excute(std::string sql);
  bool SearchRecord(const std::string& sql, std::vector<std::vector<std::string>>& rows);
  bool SearchRecord(const std::string& sql, std::vector<std::vector<std::string>>& rows, int& code,
                    std::string& error);

  // The kit's table set-up in one write transaction on this database; a failure also when the
  // database is not configured.
  SystemTool::Store::TableStepsResult RunTableSteps(const SystemTool::Store::TableSteps& steps);

 private:
  CalendarDb(std::string modulePath, bool processWide);
  bool ConfigDatabase(const std::string& fileName);
  // The module once Config named a folder it accepted; null before (operations then fail as
  // "sqlite uninitialized").
  ISqliteDatabase* Ready(int* code, std::string* error);
  bool Batch(std::vector<std::string>& sqls, int* code, std::string* error);
  bool Batch(std::vector<SystemTool::SqlStatement>& statements, int* code, std::string* error);
  bool Search(const std::string& sql, std::vector<std::vector<std::string>>& rows, int* code, std::string* error);

  const std::string m_modulePath;
  const bool m_processWide;
  std::mutex m_configLock;
  std::unique_ptr<SystemTool::ModuleLoader<ISqliteDatabase>> m_loader;
  std::string m_dbFolder;
  std::atomic<ISqliteDatabase*> m_ready{nullptr};
  SystemTool::Store::WriteWindow m_window{kDbFileName};
  // Whether the plug-in holds the window: Config opens it again once the module is configured.
  std::atomic<bool> m_windowWanted{false};
};

}  // namespace Calendar
