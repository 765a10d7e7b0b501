#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace SyncService {

class User;
class User2;
class UserDBModulePrivate;

// Creates and upgrades table User and reads and writes single values of one account's row.
class UserDBModule {
 public:
  UserDBModule();
  virtual ~UserDBModule();
  UserDBModule(const UserDBModule&) = delete;
  UserDBModule& operator=(const UserDBModule&) = delete;

  bool InitDB();
  bool InsertIfNotExist(const std::string& userId);
  bool ExistsUser(const std::string& userId);
  // column must be one of the table's own column names; a value written unquoted must be a
  // decimal number.
  bool SetValue(const std::string& userId, const std::string& column, const std::string& value, bool isString);
  bool ResetUser();
  bool WriteMigrateSubmitTime(const std::string& userId, const std::string& time);
  int64_t ReadNoteFirstSyncUSN(const std::string& userId);
  bool WriteNoteFirstSyncUSN(const std::string& userId, int64_t usn);
  int32_t ReadUserRequestProtocolVersion(const std::string& userId);
  bool WriteUserRequestProtocolVersion(const std::string& userId, int32_t version);
  int32_t ReadClientVersion(const std::string& userId);
  bool WriteClientVersion(const std::string& userId, int64_t version);
  bool SaveConfig(const std::string& userId, int32_t defaultNoteSynced, int32_t defaultTodoPopover, int32_t dirty);
  bool ReadUserUSNInfo(User& user);
  bool ReadUserConfigInfo(User2& user);

 private:
  std::unique_ptr<UserDBModulePrivate> d;
};

}  // namespace SyncService
