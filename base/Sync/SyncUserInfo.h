#pragma once
#include <cstdint>
#include <string>

// The user record the host fills through ISyncController::GetUserInfo. It crosses the module
// boundary by reference: field order and types are fixed for the host and every plug-in.
struct SyncUserInfo {
  std::string extra;          // host only
  std::string openId;
  std::string token;
  bool isTourist = true;      // true while no account is signed in
  std::string databaseDir;
  std::string storageDir;
  bool albumSyncOn = false;
  bool calendarSyncOn = false;
  bool infoSyncOn = false;
  bool noteSyncOn = false;
  bool reminderOn = false;
  std::int32_t extraNumber = 0;  // host only
};
