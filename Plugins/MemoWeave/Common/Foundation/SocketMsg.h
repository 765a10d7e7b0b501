#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/IElement.h"

namespace Json {
class Value;
}

namespace SyncService {

// One changed element of a change notice.
struct HasNewData {
  HasNewData(NoteElementType t, const std::string& g, int32_t s) : type(t), guid(g), status(s) {}
  NoteElementType type;
  std::string guid;
  int32_t status;  // -1 deleted for good, 0 in the recycle bin, 1 new or changed
};

// Builds the JSON texts the notes plug-in sends to the window (compact, keys sorted, UTF-8 as is).
class SocketMsg {
 public:
  // Module ids towards the window: the notes plug-in's own, and the one of the single-module check.
  static constexpr int32_t kNotesModuleId = 2;
  static constexpr int32_t kSingleModuleCheckId = 4;
  // What a message without exdata or without a result text carries in their place, and the
  // result code of a message that reports no failure.
  static constexpr const char* kBlank = " ";
  static constexpr int32_t kResCodeOk = 0;

  SocketMsg();
  SocketMsg(const std::string& cmd, int64_t lastUpdateCount);

  void PushElement(const std::shared_ptr<IElement>& element);
  void PushElement(NoteElementType type, const std::string& guid, int32_t status);

  // Change notice of the pushed elements.
  std::string ToString(const std::string& progress);

  void Init(const std::string& cmd, const std::string& exdata, const std::vector<std::string>& recordIds,
            const std::string& resMsg, int32_t resCode);
  // Reply made of the values given to Init.
  std::string GetString();

  static std::string Formatting(const std::string& cmd, const std::string& exdata,
                                const std::vector<std::string>& recordIds, const std::string& resMsg,
                                int32_t resCode);
  // Files guid into the caller's object under the grouping rule of change notices.
  static void PushElementUI(Json::Value& exdata, NoteElementType type, int32_t status, const std::string& guid);

  // Takes the next task id: 1 ... 2147483646, then 1 again. Safe across threads.
  static int32_t NextTaskId();

  std::string cmd;
  std::vector<std::string> recordIdTable;
  std::string exdata;
  std::string resMsg;
  int64_t lastUpdateCount = 0;
  int32_t resCode = 0;
  bool hasElement = false;
  std::vector<HasNewData> elements;
  int32_t moduleId = kNotesModuleId;

  // The task id the next message takes.
  static std::atomic<int32_t> counter;
};

}  // namespace SyncService
