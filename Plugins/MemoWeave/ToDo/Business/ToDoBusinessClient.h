#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "Plugins/MemoWeave/Common/Business/BusinessClientModule.h"
#include "Plugins/MemoWeave/ToDo/Model/ToDo.h"

namespace Json {
class Value;
}

namespace SyncService {

class ToDoBusinessClientPrivate;

// The to-do calls of the business server: pages of cloud changes (getSyncChunk) and packets of
// local changes (combineSync).
class ToDoBusinessClient : public BusinessClientModule {
 public:
  // Kinds of a reply list, written into each record's `deleted`.
  static constexpr std::int32_t kKindLive = 1;
  static constexpr std::int32_t kKindRemove = 0;
  static constexpr std::int32_t kKindDelete = -1;

  ToDoBusinessClient();
  ~ToDoBusinessClient() override;

  // One page of cloud changes after afterUsn, appended to list (a guid already there is kept).
  bool SyncGetSyncChunk(std::int32_t type, std::int64_t afterUsn, std::int32_t maxEntries, std::int64_t& updateCount,
                        std::int64_t& chunkHighUsn, ToDoList& list);
  // Appends the "toDos" array of object; sawItems is set when it held at least one item.
  static void GetSyncChunkFormat(const Json::Value& object, std::int32_t kind, ToDoList& list, bool& sawItems);
  // The same with the guids of list already at hand; a guid appended goes into held too.
  static void GetSyncChunkFormat(const Json::Value& object, std::int32_t kind, ToDoList& list, bool& sawItems,
                                 std::unordered_set<std::string>& held);
  static void FormattingJsonToDo(const Json::Value& item, std::int32_t kind, ToDo& record);
  // Sends one packet; confirmed records get status 0 and their new sequence number.
  bool SyncCombineSync(std::int64_t& lastUpdateCount, const ToDoList& packet, std::int32_t& code,
                       std::string& response);

 private:
  std::unique_ptr<ToDoBusinessClientPrivate> d;
};

}  // namespace SyncService
