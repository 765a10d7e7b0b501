#pragma once
// The text the host callback receives: "msg:" and a compact JSON object with "msgId", "name" and
// "payload" (the payload is itself JSON, carried as a string).
#include <mutex>
#include <string>

namespace TBackup {

constexpr const char* kMsgAlbumBackupInfo = "AlbumBackupInfo";
constexpr const char* kMsgAlbumBackupReport = "AlbumBackupReport";

class WebsocketMsg {
 public:
  explicit WebsocketMsg(const std::string& msgName);

  std::string ToString(const std::string& payload) const;
  // The payload is a one-member object: key holding value as a string.
  std::string ToString(const std::string& key, const std::string& value) const;

  // The message-id prefix shared by all messages; replaced while other threads build messages.
  static void SetUuid(const std::string& prefix);
  static std::string GetUuid();

  std::string name;

 private:
  static std::mutex s_uuidLock;
  static std::string uuid;
};

}  // namespace TBackup
