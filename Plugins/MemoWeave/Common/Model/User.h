#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace SyncService {

// One account's row of table User in memory.
class User {
 public:
  // The user id of the guest account's row, used while no account is signed in.
  static constexpr const char* kVisitorId = "visitor";

  User();
  virtual ~User();
  virtual std::string GetSelectSQL();
  virtual bool FormattingSelect(const std::vector<std::string>& row);

  void Init();
  // Statement storing documentUSN, lastSyncTime and maxEntries of this account.
  std::string UpdateDocUSN();

  std::string userId;
  int64_t noteUSN = 0;
  int64_t todoUSN = 0;
  int64_t documentUSN = 0;
  std::string lastSyncTime;
  int32_t maxEntries = 50;
  std::string ex1;
  std::string ex2;
  std::string ex3;
};

class User2 : public User {
 public:
  int32_t defaultNoteSynced = 0;
  int32_t defaultTodoPopover = 0;
  int32_t dirty = 0;
};

class User3 : public User2 {
 public:
  int32_t clientVersion = 1000000;
};

}  // namespace SyncService
