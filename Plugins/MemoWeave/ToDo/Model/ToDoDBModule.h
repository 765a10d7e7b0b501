#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/ToDo/Model/ToDo.h"

namespace SyncService {

class DatabaseHelper;

// The only reader and writer of table ToDo: the statements of the to-do sync and the two counts
// of the daily usage report.
class ToDoDBModule {
 public:
  // Takes the plug-in's shared database helper from the control block.
  ToDoDBModule();
  virtual ~ToDoDBModule();
  ToDoDBModule(const ToDoDBModule&) = delete;
  ToDoDBModule& operator=(const ToDoDBModule&) = delete;

  bool InitDB();
  bool ClearTableData();
  std::int32_t GetAllNumW688_10075();
  std::int32_t GetAlrNumW688_10075();
  bool SetValue(const std::string& guid, const std::string& column, const std::string& value, bool quoted);
  bool DeteleValue(const std::string& guid);
  bool ExistsValue(const std::string& guid);
  bool CheckDirtyDataExists();
  bool ClearFullSync();
  bool CleansTodo(std::int64_t id, const std::string& guid, std::int64_t updateSequenceNum, std::int32_t dirty);
  bool GetAllData(ToDoList& list);
  bool GetSyncData(ToDoList& list);
  bool CloudtoDB(const ToDo& record);
  // The cloud records of one pass in one transaction, each stored as CloudtoDB stores it.
  bool CloudtoDB(const ToDoList& records);
  bool LocaltoDB(const ToDo& record);
  bool FixDefaultCreateTimeisZero();

  static const char* const kTableStatement;
  static const char* const kIndexStatement;

 private:
  // The INSERT or UPDATE that stores one cloud record.
  std::string CloudStatement(const ToDo& record);

  DatabaseHelper* m_db;
};

}  // namespace SyncService
