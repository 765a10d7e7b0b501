// The combined upload of one packet of local changes.
#include <json/json.h>

#include <limits>

#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClient.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClientPrivate.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

// From this note version on, an upload entry carries isAiNote and the record has to be a Note4.
constexpr std::int32_t kAiNoteVersion = 4;
const char* const kNoNotebook = "0";
// The same names as ArrayName gives; a kind added there has to be added here too, or its elements
// would be uploaded but never marked clean.
const char* const kReplyArrays[] = {"noteBooks", "notes", "tags", "resources"};

// Null for any other kind, which makes the formatting skip the element.
const char* ArrayName(NoteElementType kind) {
  switch (kind) {
    case NoteElementType::Notebook: return "noteBooks";
    case NoteElementType::Note: return "notes";
    case NoteElementType::Tag: return "tags";
    case NoteElementType::Resource: return "resources";
    default: return nullptr;
  }
}

bool IsBlank(const std::string& text) { return text.empty() || text == Notebook2::kUnsetText; }

// The leading decimal number of text (an optional sign, then digits); 0 when there is none or it
// does not fit.
std::int64_t LeadingInteger(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  // The i++ steps over the sign in both cases; only a minus sets negative.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr int kBase = 10;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tested before multiplying, since signed overflow is undefined. 9223372036854775807 still
    // passes; with a final 8 the limit is 922337203685477579, the value so far is
    // 922337203685477580, and the result is 0.
    if (value > (kMax - digit) / kBase) return 0;
    value = value * kBase + digit;
  }
  return negative ? -value : value;
}

void BaseEntry(const IElement& element, Json::Value& entry) {
  entry["guid"] = element.guid;
  entry["createTime"] = static_cast<Json::Int64>(element.createTime);
  entry["updateTime"] = static_cast<Json::Int64>(element.updateTime);
  entry["deleted"] = element.deleted;
}

bool NotebookEntry(Json::Value& entry, const std::shared_ptr<IElement>& element) {
  // The cast also accepts types derived from Notebook2. A record that lacks these fields gives
  // null, and the caller leaves it out.
  auto notebook = std::dynamic_pointer_cast<Notebook2>(element);
  if (!notebook) return false;
  BaseEntry(*notebook, entry);
  entry["name"] = notebook->name;
  entry["defaultNoteBook"] = notebook->defaultNoteBook;
  entry["iconColor"] = notebook->iconColor;
  // A blank nameNew falls back to the plain name, and a blank parent to the top level, so neither
  // the unset marker nor an empty string is sent for them.
  entry["nameNew"] = IsBlank(notebook->nameNew) ? notebook->name : notebook->nameNew;
  entry["parentGuid"] = IsBlank(notebook->parentGuid) ? std::string(kTopLevelParent) : notebook->parentGuid;
  entry["sort"] = notebook->sort;
  entry["type"] = notebook->type;
  return true;
}

bool NoteEntry(Json::Value& entry, const std::shared_ptr<IElement>& element) {
  auto note = std::dynamic_pointer_cast<Note2>(element);
  if (!note) return false;
  auto note4 = std::dynamic_pointer_cast<Note4>(element);
  const bool withAiNote = NoteControlInfo::NoteVersion >= kAiNoteVersion;
  // Returns before anything is written to the entry, and guarantees that note4 is not null where
  // isAiNote is read below.
  if (withAiNote && !note4) return false;
  BaseEntry(*note, entry);
  if (note->noteBookGuid.empty()) {
    OLOG_WARN("noteBookGuid is empty");
    entry["noteBookGuid"] = kNoNotebook;
  } else {
    entry["noteBookGuid"] = note->noteBookGuid;
  }
  entry["importantLevel"] = note->importantLevel;
  entry["stickTop"] = note->stickTop;
  entry["stickTopTime"] = static_cast<Json::Int64>(note->stickTopTime);
  entry["attrUpdateTime"] = static_cast<Json::Int64>(note->attrUpdateTime);
  if (withAiNote) entry["isAiNote"] = note4->isAiNote;
  // A handwriting note sends only its notebook, importance, pinning and attribute time besides the
  // base fields; title, content and type stay out of its entry.
  if (note->type == kHandwritingNote) return true;
  entry["title"] = note->title;
  entry["contentDigest"] = note->contentDigest;
  entry["thumbnail"] = note->thumbnail;
  entry["bgColor"] = note->bgColor;
  entry["alarmTime"] = static_cast<Json::Int64>(note->alarmTime);
  entry["type"] = note->type;
  entry["pictureMode"] = note->pictureMode;
  entry["paperTexture"] = note->paperTexture;
  entry["oldAlarmTime"] = static_cast<Json::Int64>(note->oldAlarmTime);
  entry["pageMargins"] = note->pageMargins;
  entry["symbolCnf"] = note->symbolCnf;
  // ex3 is text, so only its leading number is sent: "1700abc" gives 1700, and an empty ex3 gives
  // 0.
  entry["conflictTime"] = static_cast<Json::Int64>(LeadingInteger(note->ex3));
  entry["contentUpdateTime"] = static_cast<Json::Int64>(note->contentUpdateTime);
  // A note marked as having no content sends the marker in "contentKey" and no "content" member,
  // so its contentNote is not uploaded as if it were the text.
  if (note->contentKey != kNoContent) {
    entry["content"] = note->contentNote;
  } else {
    OLOG_INFO("note(GUID:%s) empty content", note->guid);
    entry["contentKey"] = kNoContent;
  }
  return true;
}

bool TagEntry(Json::Value& entry, const std::shared_ptr<IElement>& element) {
  auto tag = std::dynamic_pointer_cast<Tag>(element);
  if (!tag) return false;
  BaseEntry(*tag, entry);
  entry["name"] = tag->name;
  entry["bgColor"] = tag->bgColor;
  entry["type"] = tag->type;
  entry["noteGuid"] = tag->noteGuid;
  return true;
}

bool ResourceEntry(Json::Value& entry, const std::shared_ptr<IElement>& element) {
  auto resource = std::dynamic_pointer_cast<Resource4>(element);
  if (!resource) return false;
  BaseEntry(*resource, entry);
  entry["name"] = resource->name;
  entry["mime"] = resource->mime;
  entry["resourceKey"] = resource->resourceKey;
  entry["domainAddr"] = resource->domainAddr;
  entry["resourceSize"] = static_cast<Json::Int64>(resource->resourceSize);
  entry["resType"] = resource->resType;
  entry["noteGuid"] = resource->noteGuid;
  entry["sort"] = resource->sort;
  entry["category"] = resource->category;
  return true;
}

bool FullEntry(Json::Value& entry, const std::shared_ptr<IElement>& element) {
  switch (element->type) {
    case NoteElementType::Notebook: return NotebookEntry(entry, element);
    case NoteElementType::Note: return NoteEntry(entry, element);
    case NoteElementType::Tag: return TagEntry(entry, element);
    case NoteElementType::Resource: return ResourceEntry(entry, element);
    default: return false;
  }
}

}  // namespace

// Sorts the packet by local status into create, update and delete groups, each split into one
// array per kind. The elements are only read; their status changes once the reply is in.
void NoteBusinessClient::SyncCombineSyncFormatting(std::int64_t lastUpdateCount,
                                                   std::list<std::shared_ptr<IElement>>* packet, std::string* body) {
  OLMAR_GUARD_VOID([&] {
    if (!body) return;
    Json::Value root(Json::objectValue);
    bool created = false, updated = false, deleted = false;
    if (packet) {
      for (const auto& element : *packet) {
        if (!element) continue;
        const char* array = ArrayName(element->type);
        if (!array) continue;
        switch (element->localDataStatus) {
          case IElement::kStatusCreate:
          case IElement::kStatusUpdate: {
            Json::Value entry(Json::objectValue);
            // The entry is built before root is touched, so an element that is left out creates no
            // empty group or array.
            if (!FullEntry(entry, element)) {
              OLOG_WARN("element %s of an older generation left out of the upload", element->guid);
              break;
            }
            const bool create = element->localDataStatus == IElement::kStatusCreate;
            // jsoncpp creates the missing members on the way, and append turns the new null member
            // into an array, so nothing has to be prepared beforehand.
            root[create ? kGroupCreate : kGroupUpdate][array].append(entry);
            (create ? created : updated) = true;
            break;
          }
          case IElement::kStatusRemove:
            if (element->type == NoteElementType::Note) OLOG_WARN("localDataStatus == 3!");
            // Removals and deletions need only the guid. They share one group but go under
            // different keys, "remove" and "delete".
            root[kGroupDelete]["remove"][array].append(element->guid);
            deleted = true;
            break;
          case IElement::kStatusDelete:
            root[kGroupDelete]["delete"][array].append(element->guid);
            deleted = true;
            break;
          default: break;
        }
      }
    }
    const Json::Int64 count = static_cast<Json::Int64>(lastUpdateCount);
    root["type"] = kNotesSyncType;
    root["lastUpdateCount"] = count;
    const std::pair<const char*, bool> groups[] = {{kGroupCreate, created}, {kGroupUpdate, updated},
                                                   {kGroupDelete, deleted}};
    for (const auto& group : groups) {
      // Indexing root with a group's name would create that group, so unused ones are skipped. A
      // packet with one updated note gives just the update group beside the two root members.
      if (!group.second) continue;
      root[group.first]["type"] = kNotesSyncType;
      root[group.first]["lastUpdateCount"] = count;
    }
    *body = SystemTool::IO::WriteJson(root) + "\n";
  });
}

// updateCount goes out as "lastUpdateCount" and is then replaced by the count in the reply. The
// packet's elements are changed only after the reply has passed its check, so after a failure they
// keep their status and can be sent again.
bool NoteBusinessClient::SyncCombineSync(std::int64_t& updateCount, std::list<std::shared_ptr<IElement>>* packet,
                                         std::int32_t& code, std::string& response) {
  return OLMAR_GUARD(false, [&] {
    std::string body;
    SyncCombineSyncFormatting(updateCount, packet, &body);
    if (!Exec(p->UrlAt(NoteBusinessClientPrivate::kCombineSync), body, code, response)) {
      OLOG_ERROR("%s code:%d body:%dB", requestFailure, code, body.size());
      return false;
    }
    Json::Value root;
    if (!CheckUploadReply(response, root, code)) return false;
    // The non-const operator[] adds a null "data" when the reply has none, so the pointer is valid
    // and ArrayMember finds no arrays.
    const Json::Value* data = &root["data"];
    Tool::GetInt64Json(data, "updateCount", updateCount);
    if (packet) {
      for (const char* name : kReplyArrays) {
        const Json::Value* array = NoteJson::ArrayMember(*data, name);
        if (!array) continue;
        for (const Json::Value& item : *array) {
          std::string guid;
          std::int64_t usn = 0;
          if (!Tool::GetStringJson(&item, "guid", guid) || !Tool::GetInt64Json(&item, "updateSequenceNum", usn))
            continue;
          for (const auto& element : *packet) {
            // Matching is by guid alone and stops at the first hit. A reply item with guid "a1"
            // and number 57 gives that element 57 and the clean status; elements the reply does
            // not name keep their pending status.
            if (!element || element->guid != guid) continue;
            element->updateSequenceNum = usn;
            element->localDataStatus = IElement::kStatusClean;
            break;
          }
        }
      }
    }
    // Replaces whatever the transfer left in code, so a successful upload always reports 0.
    code = 0;
    return true;
  });
}

}  // namespace SyncService
