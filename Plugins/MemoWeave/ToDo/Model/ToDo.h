#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace SyncService {

// One to-do: a row of table ToDo, or one item as the cloud sends it. Shared between the client's
// list and the worker's pairing objects.
class ToDo {
 public:
  // What a pass has to do with the record.
  static constexpr std::int32_t kStatusClean = 0;
  static constexpr std::int32_t kStatusCreate = 1;
  static constexpr std::int32_t kStatusUpdate = 2;
  static constexpr std::int32_t kStatusRemove = 3;
  static constexpr std::int32_t kStatusDelete = 4;
  // Column values of 6 and more are never read as local changes.
  static constexpr std::int32_t kStatusFirstIgnored = 6;
  static constexpr std::int32_t kStatusAbnormal = 10;

  static constexpr std::int32_t kDeletedLive = 1;
  static constexpr std::int32_t kDeletedRecycled = 0;
  static constexpr std::int32_t kDeletedGone = -1;
  static constexpr std::int32_t kUnset = -1;

  std::int64_t id = -1;
  std::string guid;
  std::int32_t deleted = kDeletedLive;
  std::int64_t updateSequenceNum = 0;
  std::int64_t createTime = 0;
  std::int64_t updateTime = 0;
  std::int32_t localDataStatus = kStatusClean;
  std::string content;
  std::string bgColor;
  std::int32_t type = 0;
  double sort = 0;
  std::int64_t reminderTime = 0;
  std::int32_t symbolInfo = kUnset;
  std::int32_t noticeType = kUnset;
  std::int32_t dirty = 0;
};

using ToDoList = std::list<std::shared_ptr<ToDo>>;

}  // namespace SyncService
