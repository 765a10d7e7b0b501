#include "Plugins/MemoWeave/ToDo/ToDoDBModule.h"

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "base/LogHeader.h"

namespace SyncService {

ToDoDBModule::ToDoDBModule() : m_db(NoteControlInfo::GetInstance()->GetDatabaseHelper()) {}

ToDoDBModule::~ToDoDBModule() = default;

std::int32_t ToDoDBModule::GetAllNumW688_10075() {
  int count = 0;
  // A null helper or a failed query is logged and gives 0, the same number as a table with no
  // matching row.
  if (!m_db || !m_db->Count("select count(guid) from ToDo where deleted = 1 and type in (0,1);", count)) {
    OLOG_ERROR("Database operation failure.");
    return 0;
  }
  return count;
}

std::int32_t ToDoDBModule::GetAlrNumW688_10075() {
  int count = 0;
  // Counts only type 1, a subset of the types 0 and 1 counted above, so on unchanged data this
  // number cannot exceed that one.
  if (!m_db || !m_db->Count("select count(guid) from ToDo where deleted = 1 and type = 1;", count)) {
    OLOG_ERROR("GetAlrNumW688_10075 fail");
    return 0;
  }
  return count;
}

}  // namespace SyncService
