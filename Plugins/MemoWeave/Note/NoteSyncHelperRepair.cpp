// Repairs of a packet the business server refused: the rows it named get a USN that makes the
// next pass send them in a form the server takes. Nothing is sent again in this pass.
#include "Plugins/MemoWeave/Note/NoteSyncHelperRepair.h"

#include <exception>
#include <memory>

#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "base/LogHeader.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

const char* const kUniqueKey = "uniqueKey";
const char* const kUsnColumn = "updateSequenceNum";
const char* const kKeyColumn = "resourceKey";
// From this USN on the server holds the element.
constexpr std::int64_t kFirstServerUsn = 1;
// Sent as a change of an element the server has.
const char* const kKnownUsn = "1";

// The reply's data member; null when the reply is not an object holding one.
const Json::Value* DataOf(const NoteSyncHelperPrivate::RefusedReply* reply) {
  if (!reply || !reply->root.isObject() || !reply->root.isMember(kDataKey)) return nullptr;
  return &reply->root[kDataKey];
}

}  // namespace

bool NoteSyncHelperPrivate::RefusedReply::Parse(const std::string& text) {
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const std::exception& e) {
    OLOG_ERROR("reply does not parse: %s", e.what());
    return false;
  }
}

bool NoteSyncHelperPrivate::Fix10004(std::list<std::shared_ptr<IElement>>* packet, const RefusedReply* reply) {
  const Json::Value* data = DataOf(reply);
  if (!data || !data->isArray() || !packet) return false;
  for (const auto& entry : *data) {
    if (!entry.isString()) continue;
    const std::string key = entry.asString();
    for (const auto& element : *packet) {
      if (!element || element->type != NoteElementType::Resource) continue;
      auto resource = std::dynamic_pointer_cast<Resource>(element);
      if (!resource || resource->resourceKey != key) continue;
      if (resource->updateSequenceNum >= kFirstServerUsn) {
        // The server has the resource but the cloud disk lost its file: sent as new it would
        // meet 50300, and as a change with this key 10004 again. Without a key the next pass
        // uploads the file again and sends the change with the new one.
        const bool done = StepWrite({resource->GetSetSQL(kKeyColumn, std::string(), true, std::string())},
                                    "failed to set the element. " + resource->guid);
        OLOG_INFO("update resource(%s):%s to upload its file again", resource->guid, done ? "succeed" : "failed");
        continue;
      }
      const bool done = StepWrite({NoteDBModule::ResourceSetNewSql(resource->guid)});
      OLOG_INFO("update resource(%s):%s to update the USN to 0", resource->guid, done ? "succeed" : "failed");
    }
  }
  return true;
}

bool NoteSyncHelperPrivate::Fix50300(std::list<std::shared_ptr<IElement>>* packet, const RefusedReply* reply) {
  const Json::Value* data = DataOf(reply);
  if (!data) return false;
  if (!data->isObject() || !data->isMember(kUniqueKey) || !(*data)[kUniqueKey].isString() || !packet) return true;
  const std::string guid = (*data)[kUniqueKey].asString();
  for (const auto& element : *packet) {
    if (!element || element->guid != guid) continue;
    StepWrite({element->GetSetSQL(kUsnColumn, kKnownUsn, false, std::string())},
              "failed to set the element. " + element->guid);
    break;
  }
  return true;
}

}  // namespace SyncService
