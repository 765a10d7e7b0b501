#pragma once
// The account configuration the business server keeps for the suite's window: the order of the
// home-page functions and a few note and to-do switches.
#include <cstdint>
#include <string>
#include <vector>

namespace SyncService {

class AccountConfig {
 public:
  AccountConfig();
  virtual ~AccountConfig();

  // Resets homeFunSort to "note", "calendar", "info", "album".
  void DefaultSort();
  // Reads a whole getConfig reply without throwing; true when it carried a readable config text.
  // The texts the window keeps on the server are taken too, so that a save writes them back.
  bool Format(const std::string& reply);
  // The saveConfig body.
  std::string ToString() const;

  std::vector<std::string> homeFunSort;
  std::string noteSkipOn = "0";
  std::string noteSortType = "0";
  std::int32_t defaultNoteSynced = 0;
  std::string noteIncomplete = "0";
  std::int32_t defaultTodoPopover = 0;
};

}  // namespace SyncService
