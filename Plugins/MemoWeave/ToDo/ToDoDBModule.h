#pragma once
#include <cstdint>

namespace SyncService {

class DatabaseHelper;

// Table ToDo as the usage reports read it.
class ToDoDBModule {
 public:
  // Takes the plug-in's shared database helper from the control block.
  ToDoDBModule();
  virtual ~ToDoDBModule();
  ToDoDBModule(const ToDoDBModule&) = delete;
  ToDoDBModule& operator=(const ToDoDBModule&) = delete;

  std::int32_t GetAllNumW688_10075();
  std::int32_t GetAlrNumW688_10075();

 private:
  DatabaseHelper* m_db;
};

}  // namespace SyncService
