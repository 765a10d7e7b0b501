#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/ToDo/Model/ToDo.h"

namespace SyncService {

// The local and the cloud record of one guid within one pass, each with what the pass does with it.
class ToDoObject {
 public:
  // Not sent, or not written: the other side won.
  static constexpr std::int32_t kStatusLost = 0;
  // A cloud record to write: live, or deleted for good.
  static constexpr std::int32_t kCloudLive = 2;
  static constexpr std::int32_t kCloudGone = 4;
  // Nothing to do with this side (none, abnormal, or a cloud "remove" item).
  static constexpr std::int32_t kStatusNothing = 10;

  std::string guid;
  std::int32_t localStatus = kStatusNothing;
  std::shared_ptr<ToDo> localToDo;
  std::int32_t cloudStatus = kStatusNothing;
  std::shared_ptr<ToDo> cloudToDo;
};

}  // namespace SyncService
