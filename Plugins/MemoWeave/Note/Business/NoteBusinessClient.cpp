/*
 * Fetches one chunk of cloud changes and turns the JSON reply into notebook, note, tag and
 * resource elements. SyncGetSyncChunk posts the request and offers the response to the on-demand
 * scan; when that declines, the same text is read again as a jsoncpp tree, whose lists go through
 * GetSyncChunkFormat to the formatter of each kind. Both readings fill a private chunk, and the
 * caller's list and counters are touched only after the reply has passed its checks. Request
 * addresses come from one domain joined to a table of paths.
 */
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClient.h"

#include <json/json.h>

#include <string>
#include <unordered_set>

#include "Plugins/MemoWeave/Common/Foundation/CloudText.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClientPrivate.h"
#include "Plugins/MemoWeave/Note/Business/NoteReplyScan.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/SFormat.h"

namespace SyncService {

namespace {

// Entry i pairs with entry i of kListKinds, and the loops take their bound from this array alone,
// so a new list needs an entry in both at the same position.
const char* const kListNames[] = {"noteBooks", "notes", "tags", "resources"};
const NoteElementType kListKinds[] = {NoteElementType::Notebook, NoteElementType::Note, NoteElementType::Tag,
                                      NoteElementType::Resource};

void FillBase(const Json::Value& json, IElement& element) {
  Tool::GetStringJson(&json, "guid", element.guid);
  Tool::GetIntJson(&json, "deleted", element.deleted);
  Tool::GetInt64Json(&json, "updateSequenceNum", element.updateSequenceNum);
  Tool::GetInt64Json(&json, "createTime", element.createTime);
  Tool::GetInt64Json(&json, "updateTime", element.updateTime);
}

// The model version is chosen only here; the formatters find out by dynamic cast which versioned
// members the object has. A kind outside the four gives null.
std::shared_ptr<IElement> MakeElement(NoteElementType kind) {
  switch (kind) {
    case NoteElementType::Notebook: return NoteElementFactory::MakeNotebook(NoteControlInfo::NotebookVersion);
    case NoteElementType::Note: return NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
    case NoteElementType::Tag: return NoteElementFactory::MakeTag(NoteControlInfo::TagVersion);
    case NoteElementType::Resource: return NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion);
    default: return nullptr;
  }
}

bool FillElement(NoteElementType kind, const Json::Value& json, const std::shared_ptr<IElement>& element,
                 std::int32_t deleted) {
  switch (kind) {
    case NoteElementType::Notebook: return NoteBusinessClient::FormattingJsonNotebook(json, element, deleted);
    case NoteElementType::Note: return NoteBusinessClient::FormattingJsonNote(json, element, deleted);
    case NoteElementType::Tag: return NoteBusinessClient::FormattingJsonTag(json, element, deleted);
    case NoteElementType::Resource: return NoteBusinessClient::FormattingJsonResource(json, element, deleted);
    default: return false;
  }
}

// The jsoncpp reading of a chunk payload, for replies the on-demand reading leaves to it.
bool ReadChunkTree(NoteBusinessClient& client, Json::Value& data, NoteReplyScan::Chunk& chunk) {
  // A null payload passes and, having no lists, yields no entries; a string, number or array is
  // refused.
  if (!data.isNull() && !data.isObject()) {
    OLOG_ERROR("sync chunk payload is not an object");
    return false;
  }
  Tool::GetInt64Json(&data, "updateCount", chunk.updateCount);
  // Kept apart from the value because chunkHighUsn starts as the caller's number and so can't show
  // whether the reply held one.
  chunk.hasHigh = Tool::GetInt64Json(&data, "chunkHighUsn", chunk.chunkHighUsn);

  // Changes data in place, so it has to run before the lists are read below.
  for (const char* name : kListNames) CloudText::CleanChunk(data, name);
  bool hasLive = false;
  // Live lists come first, and the merge in SyncGetSyncChunk keeps the first element of a guid. A
  // guid found both in notes and under delete therefore stays live.
  for (std::size_t i = 0; i < sizeof(kListNames) / sizeof(kListNames[0]); ++i)
    chunk.entries +=
        client.GetSyncChunkFormat(data, kListNames[i], kListKinds[i], IElement::kDeletedLive, &chunk.elements, hasLive);
  // These entries sit one level deeper, as in {"delete": {"notes": [...]}}, under the same four
  // list names. The group they sit in decides the deleted state handed to the formatters.
  const std::pair<const char*, std::int32_t> groups[] = {{"remove", IElement::kDeletedRecycled}, {"delete", IElement::kDeletedGone}};
  for (const auto& group : groups) {
    const Json::Value* member = NoteJson::Member(data, group.first);
    if (!member || member->isNull()) continue;
    // A malformed group costs only its own entries; the rest of the chunk is still used.
    if (!member->isObject()) {
      OLOG_WARN("sync chunk member %s is not an object, skipped", group.first);
      continue;
    }
    for (std::size_t i = 0; i < sizeof(kListNames) / sizeof(kListNames[0]); ++i)
      chunk.entries += client.GetSyncChunkFormat(*member, kListNames[i], kListKinds[i], group.second, &chunk.elements, hasLive);
  }
  return true;
}

}  // namespace

// Position matters: UpdateDN builds urls[i] from row i, and callers pick an address by an index
// constant such as kGetSyncChunk. A dropped row would still compile, but would shift the later
// addresses and leave a null pointer at the end for UpdateDN to append.
const std::array<const char*, NoteBusinessClientPrivate::kUrlCount> NoteBusinessClientPrivate::kPaths = {
    "/tbusiness/migrate/submit",
    "/tbusiness/sync/getSyncState",
    "/tbusiness/sync/getSyncChunk",
    "/tbusiness/sync/createSync",
    "/tbusiness/sync/updateSync",
    "/tbusiness/sync/deleteSync",
    "/tbusiness/noteBook/getList",
    "/tbusiness/note/getAllNote",
    "/tbusiness/note/getIncludeItem",
    "/tbusiness/note/getContentAndItem",
    "/tbusiness/note/getTotalNum",
    "/tbusiness/note/getContent",
    "/tbusiness/noteBook/get",
    "/tbusiness/note/getNoteForNoteBook",
    "/tbusiness/note/get",
    "/tbusiness/resource/get",
    "/tbusiness/resource/getResourceStatus",
    "/tbusiness/tag/get",
    "/tbusiness/sync/combineSync",
    "/tbusiness/service/getRecentlyDeleted",
};

// Rebuilds the whole address table, and only when the host differs. The paths begin with a slash,
// so a host that ends in one would give a double slash.
void NoteBusinessClientPrivate::UpdateDN(const std::string& host) {
  if (host == domain) return;
  domain = host;
  for (std::size_t i = 0; i < kUrlCount; ++i) urls[i] = domain + kPaths[i];
}

namespace NoteJson {

// The type test comes first because jsoncpp's find accepts only objects and null. The pointer
// leads into value and lasts only as long as that tree is unchanged. A member that is present but
// JSON null still gives a non-null pointer, so callers test isNull themselves.
const Json::Value* Member(const Json::Value& value, const char* name) {
  if (!value.isObject()) return nullptr;
  return value.find(name, name + std::char_traits<char>::length(name));
}

// Null stands for both a missing member and one of another type, so callers treat the two alike.
const Json::Value* ArrayMember(const Json::Value& value, const char* name) {
  const Json::Value* member = Member(value, name);
  return member && member->isArray() ? member : nullptr;
}

// With withExt the body also carries ext, as the text "0" and not as a number.
std::string GuidBody(const std::string& guid, bool withExt) {
  Json::Value body(Json::objectValue);
  body["guid"] = guid;
  if (withExt) body["ext"] = "0";
  return SystemTool::IO::WriteJson(body);
}

}  // namespace NoteJson

// The domain is read once, at construction; a later change reaches this client's addresses only
// through another UpdateDN.
NoteBusinessClient::NoteBusinessClient() : p(std::make_unique<NoteBusinessClientPrivate>()) {
  p->UpdateDN(NoteControlInfo::GetInstance()->GetDomainName());
}

// Defined here, where NoteBusinessClientPrivate is complete, as the unique_ptr needs for deleting
// it.
NoteBusinessClient::~NoteBusinessClient() = default;

// updateCount and chunkHighUsn are both input and output: they seed the chunk and are overwritten
// only on success. Take afterUsn 100: three entries with chunkHighUsn 130 succeed, and the next
// page can start after 130. Three entries with chunkHighUsn 100, or none, fail. No entries with
// updateCount 140 succeed and set chunkHighUsn to 140.
bool NoteBusinessClient::SyncGetSyncChunk(SyncType type, std::int64_t afterUsn, std::int32_t maxEntries,
                                          std::int64_t& updateCount, std::int64_t& chunkHighUsn,
                                          std::list<std::shared_ptr<IElement>>* elements) {
  return OLMAR_GUARD(false, [&] {
    if (!elements) {
      OLOG_ERROR("no element list to fill");
      return false;
    }
    // Doubled braces are the format's escape for literal ones. The values are all numbers, so
    // nothing in the body needs JSON escaping.
    const std::string body = SFormat("{{ \"type\": {0}, \"afterUsn\": {1}, \"maxEntries\": {2}, \"syncProtocolVersion\": {3} }",
                                     static_cast<std::int32_t>(type), afterUsn, maxEntries,
                                     NoteControlInfo::syncProtocolVersion);
    const std::string& url = p->UrlAt(NoteBusinessClientPrivate::kGetSyncChunk);
    std::int32_t code = 0;
    std::string response;
    if (!PostText(url, body, code, response)) {
      OLOG_ERROR("%s code:%d", requestFailure, code);
      return false;
    }
    // Read into a chunk of its own, so a refused chunk leaves the caller's list as it was.
    NoteReplyScan::Chunk chunk;
    chunk.updateCount = updateCount;
    chunk.chunkHighUsn = chunkHighUsn;
    if (!p->scan.SyncChunk(response, chunk)) {
      // A declined scan may leave elements and counts behind; starting from an empty chunk keeps
      // the tree reading from adding to them.
      chunk = NoteReplyScan::Chunk{};
      chunk.updateCount = updateCount;
      chunk.chunkHighUsn = chunkHighUsn;
      std::string msg;
      Json::Value data;
      if (!ReadReply(url, response, code, msg, data)) {
        OLOG_ERROR("%s code:%d", requestFailure, code);
        return false;
      }
      if (!ReadChunkTree(*this, data, chunk)) return false;
    }
    const std::int64_t replyCount = chunk.updateCount;
    std::int64_t replyHigh = chunk.chunkHighUsn;
    const bool hasHigh = chunk.hasHigh;
    const std::int32_t entries = chunk.entries;

    // Entries are counted before repeats are dropped, so a chunk made up only of guids the caller
    // already has must still bring a usable chunkHighUsn.
    if (entries == 0) {
      // Nothing after afterUsn: the chunk reaches the cloud's update count.
      replyHigh = replyCount;
    } else if (!hasHigh || replyHigh <= afterUsn) {
      // Paging on from such a chunk would ask for the same chunk again.
      OLOG_ERROR("sync chunk with %d entries but no chunkHighUsn above %lld", entries,
                 static_cast<long long>(afterUsn));
      return false;
    }
    // The first-wins rule of PushElement, over the caller's list and within the chunk, with a set
    // in place of a scan of the whole list per element.
    std::unordered_set<std::string> listed;
    // With A in the caller's list and B, A, B in the chunk, only the first B is appended. An
    // element already in the list is kept as it is, not replaced by the newer copy.
    for (const auto& element : *elements)
      if (element) listed.insert(element->guid);
    for (const auto& element : chunk.elements)
      if (listed.insert(element->guid).second) elements->push_back(element);
    // Assigned last, so a false return leaves both numbers as the caller passed them.
    updateCount = replyCount;
    chunkHighUsn = replyHigh;
    return true;
  });
}

// Returns how many entries became elements. A missing list or one that isn't an array counts as 0
// and is no error, since a reply need not carry all four.
std::int32_t NoteBusinessClient::GetSyncChunkFormat(const Json::Value& data, const char* name, NoteElementType kind,
                                                    std::int32_t deleted,
                                                    std::list<std::shared_ptr<IElement>>* elements, bool& hasLive) {
  const Json::Value* array = NoteJson::ArrayMember(data, name);
  if (!array || !elements) return 0;
  // Set but never cleared, so one flag can gather the answer over several lists. It goes by the
  // array's size, before the entries themselves are checked.
  if (deleted == IElement::kDeletedLive && !array->empty()) hasLive = true;
  std::int32_t read = 0;
  for (const Json::Value& entry : *array) {
    if (!entry.isObject()) {
      OLOG_WARN("%s entry is not an object, skipped", name);
      continue;
    }
    std::shared_ptr<IElement> element = MakeElement(kind);
    // The kind is the same for the whole list, so the remaining entries would get no element
    // either.
    if (!element) return read;
    // Counted whatever FillElement returns, which keeps the number equal to the elements pushed.
    ++read;
    FillElement(kind, entry, element, deleted);
    // Repeated guids are dropped when the chunk joins the caller's list.
    elements->push_back(element);
  }
  return read;
}

// Like the other three formatters, returns false before writing anything when the element is of
// another class, and runs its Finish step last, once the members from the JSON are in place.
bool NoteBusinessClient::FormattingJsonNotebook(const Json::Value& json, const std::shared_ptr<IElement>& element,
                                                std::int32_t deleted) {
  auto notebook = std::dynamic_pointer_cast<Notebook>(element);
  if (!notebook) return false;
  FillBase(json, *notebook);
  Tool::GetStringJson(&json, "name", notebook->name);
  Tool::GetBoolJson(&json, "defaultNoteBook", notebook->defaultNoteBook);
  Tool::GetStringJson(&json, "iconColor", notebook->iconColor);
  // Succeeds only if MakeElement's version gave a class with these members; for an older notebook
  // they are left unread.
  if (auto notebook2 = std::dynamic_pointer_cast<Notebook2>(element)) {
    Tool::GetStringJson(&json, "nameNew", notebook2->nameNew);
    Tool::GetStringJson(&json, "parentGuid", notebook2->parentGuid);
    Tool::GetDoubleJson(&json, "sort", notebook2->sort);
    Tool::GetIntJson(&json, "type", notebook2->type);
  }
  NoteReplyScan::FinishNotebook(*notebook, deleted);
  return true;
}

bool NoteBusinessClient::FormattingJsonNote(const Json::Value& json, const std::shared_ptr<IElement>& element,
                                            std::int32_t deleted) {
  auto note = std::dynamic_pointer_cast<Note>(element);
  if (!note) return false;
  FillBase(json, *note);
  Tool::GetStringJson(&json, "title", note->title);
  Tool::GetStringJson(&json, "contentDigest", note->contentDigest);
  Tool::GetStringJson(&json, "thumbnail", note->thumbnail);
  Tool::GetIntJson(&json, "importantLevel", note->importantLevel);
  Tool::GetStringJson(&json, "bgColor", note->bgColor);
  Tool::GetInt64Json(&json, "alarmTime", note->alarmTime);
  Tool::GetIntJson(&json, "encryptType", note->encryptType);
  Tool::GetIntJson(&json, "type", note->type);
  Tool::GetIntJson(&json, "pictureMode", note->pictureMode);
  Tool::GetIntJson(&json, "stickTop", note->stickTop);
  Tool::GetInt64Json(&json, "stickTopTime", note->stickTopTime);
  Tool::GetStringJson(&json, "paperTexture", note->paperTexture);
  Tool::GetStringJson(&json, "pageMargins", note->pageMargins);
  Tool::GetStringJson(&json, "noteBookGuid", note->noteBookGuid);
  Tool::GetInt64Json(&json, "oldAlarmTime", note->oldAlarmTime);
  Tool::GetStringJson(&json, "symbolCnf", note->symbolCnf);
  // Not stored in the note directly but handed to FinishNote; it stays 0 for a note that is no
  // Note2.
  std::int64_t conflictTime = 0;
  if (auto note2 = std::dynamic_pointer_cast<Note2>(element)) {
    Tool::GetInt64Json(&json, "contentUpdateTime", note2->contentUpdateTime);
    Tool::GetInt64Json(&json, "attrUpdateTime", note2->attrUpdateTime);
    Tool::GetInt64Json(&json, "conflictTime", conflictTime);
  }
  if (auto note3 = std::dynamic_pointer_cast<Note3>(element))
    Tool::GetIntJson(&json, "syncProtocolVersion", note3->syncProtocolVersion);
  if (auto note4 = std::dynamic_pointer_cast<Note4>(element)) Tool::GetIntJson(&json, "isAiNote", note4->isAiNote);
  // Needs the times and the conflict time read above, so new members belong before this call.
  NoteReplyScan::FinishNote(*note, conflictTime, deleted);
  return true;
}

bool NoteBusinessClient::FormattingJsonTag(const Json::Value& json, const std::shared_ptr<IElement>& element,
                                           std::int32_t deleted) {
  auto tag = std::dynamic_pointer_cast<Tag>(element);
  if (!tag) return false;
  FillBase(json, *tag);
  Tool::GetStringJson(&json, "noteGuid", tag->noteGuid);
  Tool::GetStringJson(&json, "name", tag->name);
  Tool::GetStringJson(&json, "bgColor", tag->bgColor);
  Tool::GetIntJson(&json, "type", tag->type);
  NoteReplyScan::FinishTag(*tag, deleted);
  return true;
}

// The base members are read for each resource, while sort, syncProtocolVersion and category each
// depend on a cast of their own, so a failed cast skips just that member.
bool NoteBusinessClient::FormattingJsonResource(const Json::Value& json, const std::shared_ptr<IElement>& element,
                                                std::int32_t deleted) {
  auto resource = std::dynamic_pointer_cast<Resource>(element);
  if (!resource) return false;
  FillBase(json, *resource);
  Tool::GetStringJson(&json, "noteGuid", resource->noteGuid);
  Tool::GetStringJson(&json, "name", resource->name);
  Tool::GetStringJson(&json, "mime", resource->mime);
  Tool::GetStringJson(&json, "resourceKey", resource->resourceKey);
  Tool::GetStringJson(&json, "domainAddr", resource->domainAddr);
  Tool::GetInt64Json(&json, "resourceSize", resource->resourceSize);
  Tool::GetIntJson(&json, "resType", resource->resType);
  if (auto resource2 = std::dynamic_pointer_cast<Resource2>(element)) Tool::GetIntJson(&json, "sort", resource2->sort);
  if (auto resource3 = std::dynamic_pointer_cast<Resource3>(element))
    Tool::GetIntJson(&json, "syncProtocolVersion", resource3->syncProtocolVersion);
  if (auto resource4 = std::dynamic_pointer_cast<Resource4>(element))
    Tool::GetIntJson(&json, "category", resource4->category);
  NoteReplyScan::FinishResource(*resource, deleted);
  return true;
}

}  // namespace SyncService
