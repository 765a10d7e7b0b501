/*
 * Builds the JSON texts sent to the window in two shapes, a change notice and a reply. For a
 * notice, PushElement collects elements and ToString files each guid by status and kind, then puts
 * the result as text inside an outer object. For a reply, GetString and Formatting both end in
 * Reply, which hands the parts to HostMessage. The two shapes draw task ids from one shared
 * counter, so ids of different instances interleave. ToString does not read the exdata and
 * recordIdTable fields; those serve GetString alone.
 */
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"

#include <json/json.h>

#include <memory>
#include <sstream>

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "base/IO/JsonWrite.h"
#include "base/Sync/HostMessage.h"

namespace SyncService {

std::atomic<int32_t> SocketMsg::counter{1};

namespace {

// Null tells PushElementUI to drop the element before it creates any key in the caller's object.
const char* GroupKey(NoteElementType type) {
  switch (type) {
    case NoteElementType::Notebook: return "noteBooks";
    case NoteElementType::Note: return "notes";
    case NoteElementType::Tag: return "tags";
    case NoteElementType::Resource: return "resources";
    case NoteElementType::ToDo: return "todos";
    case NoteElementType::Document: return "documents";
    default: return nullptr;  // files are never announced to the window
  }
}

std::string Reply(int32_t moduleId, const std::string& cmd, const std::string& exdata,
                  const std::vector<std::string>& recordIds, const std::string& resMsg, int32_t resCode) {
  Json::Value ids(Json::arrayValue);
  for (const auto& id : recordIds) ids.append(id);
  return SystemTool::IO::WriteJson(
      SystemTool::HostMessage(moduleId, cmd, SocketMsg::NextTaskId(), ids, exdata, resMsg, resCode));
}

}  // namespace

int32_t SocketMsg::NextTaskId() {
  int32_t current = counter.load();
  for (;;) {
    int32_t next = current + 1;
    // From 2147483646 the next value would be 0x7FFFFFFF, so 1 is stored instead and 2147483646 is
    // returned. Never storing the maximum keeps current + 1 from overflowing.
    if (next == 0x7FFFFFFF || next <= 0) next = 1;
    // A failed exchange reloads current, so next is worked out again from the value another thread
    // stored and no id is handed out twice in one round.
    if (counter.compare_exchange_weak(current, next)) return current;
  }
}

SocketMsg::SocketMsg() = default;

SocketMsg::SocketMsg(const std::string& c, int64_t count) : cmd(c), lastUpdateCount(count) {}

void SocketMsg::PushElement(const std::shared_ptr<IElement>& element) {
  if (!element) return;
  hasElement = true;
  elements.emplace_back(element->type, element->guid, element->deleted);
}

void SocketMsg::PushElement(NoteElementType type, const std::string& guid, int32_t status) {
  hasElement = true;
  elements.emplace_back(type, guid, status);
}

void SocketMsg::PushElementUI(Json::Value& exdata, NoteElementType type, int32_t status, const std::string& guid) {
  const char* key = GroupKey(type);
  if (!key) return;
  if (!exdata.isNull() && !exdata.isObject()) return;  // not an object of ours: leave it alone
  Json::Value* group = nullptr;
  // A live note lands in exdata["notes"], a recycled one in exdata["remove"]["notes"] and one gone
  // for good in exdata["delete"]["notes"]. A status outside these three adds nothing.
  if (status == IElement::kDeletedLive) {
    group = &exdata[key];
  } else if (status == IElement::kDeletedRecycled || status == IElement::kDeletedGone) {
    Json::Value& holder = exdata[status == IElement::kDeletedRecycled ? "remove" : "delete"];
    if (!holder.isNull() && !holder.isObject()) return;
    group = &holder[key];
  } else {
    return;
  }
  // A group just created by the lookup is null and becomes an array on the first append; a value
  // of another type is left untouched.
  if (!group->isNull() && !group->isArray()) return;
  group->append(guid);
}

std::string SocketMsg::ToString(const std::string& progress) {
  Json::Value change;  // null until something is added
  for (const auto& e : elements) PushElementUI(change, e.type, e.status, e.guid);
  if (!progress.empty()) change["progress"] = progress;

  Json::Value msg(Json::objectValue);
  msg["cmd"] = cmd;
  // The change object is written to text first, so the receiver has to parse exdata a second time.
  // With no elements and no progress it is the text of a JSON null, not of an empty object.
  msg["exdata"] = SystemTool::IO::WriteJson(change);
  msg["progress"] = progress;
  msg["recordIdTable"] = Json::Value(Json::arrayValue);
  msg["resCode"] = resCode;
  msg["resMsg"] = resMsg;
  msg["taskId"] = NextTaskId();
  Json::Value root(Json::objectValue);
  root["lastUpdateCount"] = static_cast<Json::Int64>(lastUpdateCount);
  root["moduleId"] = moduleId;
  root["msg"] = msg;
  return SystemTool::IO::WriteJson(root);
}

void SocketMsg::Init(const std::string& c, const std::string& ex, const std::vector<std::string>& recordIds,
                     const std::string& msg, int32_t code) {
  cmd = c;
  exdata = ex;
  recordIdTable = recordIds;
  resMsg = msg;
  resCode = code;
  // Init puts the module id back to the default, so a caller that wants another one must set it
  // after Init and before GetString.
  moduleId = kNotesModuleId;
}

std::string SocketMsg::GetString() { return Reply(moduleId, cmd, exdata, recordIdTable, resMsg, resCode); }

std::string SocketMsg::Formatting(const std::string& cmd, const std::string& exdata,
                                  const std::vector<std::string>& recordIds, const std::string& resMsg,
                                  int32_t resCode) {
  return Reply(kNotesModuleId, cmd, exdata, recordIds, resMsg, resCode);
}

}  // namespace SyncService
