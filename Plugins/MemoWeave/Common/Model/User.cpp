/*
 * Holds one account's sync counters and settings, reads them from its row in table User and builds
 * the statement that saves part of them.
 */
#include "Plugins/MemoWeave/Common/Model/User.h"

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "base/CellParse.h"
#include "base/SFormat.h"
#include "base/SqlText.h"

namespace SyncService {

User::User() = default;

User::~User() = default;

// Clears userId too, so set the id after this call and before GetSelectSQL.
void User::Init() {
  userId.clear();
  noteUSN = todoUSN = documentUSN = 0;
  lastSyncTime = "2010-6-7 00:00:00.000";
  maxEntries = 50;
}

std::string User::GetSelectSQL() {
  return SFormat("select noteUSN, todoUSN, documentUSN, maxEntries, lastSyncTime from User where userId = {0};",
                 SystemTool::SqlText::Literal(userId));
}

// Cells follow the column order of GetSelectSQL; a shorter row changes nothing.
bool User::FormattingSelect(const std::vector<std::string>& row) {
  if (row.size() < 5) return false;
  noteUSN = SystemTool::CellParse::ToInt64(row[0]);
  todoUSN = SystemTool::CellParse::ToInt64(row[1]);
  documentUSN = SystemTool::CellParse::ToInt64(row[2]);
  maxEntries = SystemTool::CellParse::ToInt32(row[3]);
  lastSyncTime = row[4];
  return true;
}

std::string User::UpdateDocUSN() {
  return SFormat("update User set documentUSN = {0}, lastSyncTime = {1}, maxEntries = {2} where userId = {3};",
                 documentUSN, SystemTool::SqlText::Literal(lastSyncTime), maxEntries,
                 SystemTool::SqlText::Literal(userId));
}

}  // namespace SyncService
