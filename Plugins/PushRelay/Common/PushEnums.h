#pragma once
#include <string>

// The sync module a notice or a sync switch is for; the same numbers are the module id of the
// host's message-to-module operation.
enum ModuleIdEnum {
  MODULE_ID_ALBUM = 0,
  MODULE_ID_CALLENDAR = 1,
  MODULE_ID_NOTE = 2,  // notes, to-do items and documents
  MODULE_ID_INFO = 3,
  MODULE_ID_FRAME = 4,  // no sync module
};

namespace SyncServiceTPush {

// The kind of a push-connection report.
enum BuriedPointType {
  BURIED_POINT_CONNECTED = 0,
  BURIED_POINT_ALL_FAILED = 1,
};

// The push program's port and the bridge's receiver both sit on this address.
extern const std::string UDP_SERVER_IP;
// Fixed by the push program: it listens on the first and sends to the second.
constexpr int kPushAppPort = 13601;
constexpr int kBridgePort = 13602;

}  // namespace SyncServiceTPush
