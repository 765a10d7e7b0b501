#pragma once
// The login record the plug-in entry hands to the sync engine and the transfer scheduler.
#include <string>

struct stLoginInfo {
  std::string token;
  std::string openId;
  std::string storageDir;
  int albumSyncOn = 0;
  bool isTourist = true;
  std::string serverUrl;

  // One line for the log; never holds the token.
  std::string ToString() const;
};
