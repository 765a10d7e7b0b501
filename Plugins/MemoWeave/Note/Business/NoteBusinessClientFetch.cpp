// The first-sync lists, the content fetches, the single refreshes and the migration notice.
#include <json/json.h>

#include <algorithm>
#include <mutex>

#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Common/Foundation/CloudText.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Note/Business/GuidListed.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClient.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClientPrivate.h"
#include "Plugins/MemoWeave/Note/Business/NoteReplyScan.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

using Private = NoteBusinessClientPrivate;

// Value of beforeUsn that asks for the newest page: both paged requests then leave the "beforeUsn"
// field out of the body.
constexpr std::int64_t kNoBound = -1;
// Stored as the content when a reply carries none, so contentNote holds an empty paragraph rather
// than an empty string.
const char* const kEmptyContent = "<p></p>";

// The state is read out of the JSON first because FormattingJsonTag gives the record whatever
// state it is passed, not the one in the JSON. Passing tag->deleted back in keeps the value just
// read.
std::shared_ptr<Tag> TagFrom(const Json::Value& json) {
  std::shared_ptr<Tag> tag = NoteElementFactory::MakeTag(NoteControlInfo::TagVersion);
  Tool::GetIntJson(&json, "deleted", tag->deleted);
  NoteBusinessClient::FormattingJsonTag(json, tag, tag->deleted);
  return tag;
}

// Works as TagFrom does: "deleted" is read first, then handed to the mapping, which would
// otherwise have no state to apply.
std::shared_ptr<Resource> ResourceFrom(const Json::Value& json) {
  std::shared_ptr<Resource> resource = NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion);
  Tool::GetIntJson(&json, "deleted", resource->deleted);
  NoteBusinessClient::FormattingJsonResource(json, resource, resource->deleted);
  return resource;
}

// Appends the tags and resources of a note object to the pairing; with unique, an element whose
// guid is listed already is not added again.
void AppendJsonItems(const Json::Value& item, NoteObject& pairing, bool withTags, bool withResources, bool unique) {
  if (withTags) {
    // A missing or non-array "tags" gives null and counts as no tags, not as an error.
    if (const Json::Value* tags = NoteJson::ArrayMember(item, "tags")) {
      for (const Json::Value& json : *tags) {
        if (!json.isObject()) {
          OLOG_WARN("tag entry is not an object, skipped");
          continue;
        }
        // The entries are const here, so the cleaning gets a copy, and the record has to be built
        // from that copy and not from json. An entry that the cleaning refuses is dropped alone;
        // the loop goes on with the next one.
        Json::Value clean = json;
        if (!CloudText::Clean(clean, "tag")) continue;
        std::shared_ptr<Tag> tag = TagFrom(clean);
        // The check runs against the list being filled, so with unique it catches a guid repeated
        // within this reply as well as one left by an earlier fetch.
        if (unique && GuidListed(pairing.cloudTags, tag->guid)) continue;
        pairing.cloudTags.push_back(tag);
      }
    }
  }
  if (withResources) {
    if (const Json::Value* resources = NoteJson::ArrayMember(item, "resources")) {
      for (const Json::Value& json : *resources) {
        if (!json.isObject()) {
          OLOG_WARN("resource entry is not an object, skipped");
          continue;
        }
        Json::Value clean = json;
        if (!CloudText::Clean(clean, "resource")) continue;
        std::shared_ptr<Resource> resource = ResourceFrom(clean);
        // Same rule as for the tags, against the pairing's own resource list.
        if (unique && GuidListed(pairing.cloudResources, resource->guid)) continue;
        pairing.cloudResources.push_back(resource);
      }
    }
  }
}

// The short-lived client of one static fetch. Loading and releasing the transfer module runs the
// module's static set-up and tear-down, so these are taken one thread at a time; the requests
// themselves run in parallel.
class OwnClient {
 public:
  // The lock covers both the construction and InitCurl. A failed load is only recorded in loaded,
  // so whoever uses the client has to test that before sending.
  OwnClient() {
    std::lock_guard<std::mutex> guard(LoadLock());
    client = std::make_unique<BusinessClientModule>();
    loaded = client->InitCurl(false);
  }
  ~OwnClient() {
    std::lock_guard<std::mutex> guard(LoadLock());
    // The reset has to be explicit. Members are destroyed after the destructor body, when guard
    // has already released the lock, so leaving it to the unique_ptr would run the tear-down
    // outside the lock.
    client.reset();
  }
  // Not copyable, so one load is paired with exactly one release.
  OwnClient(const OwnClient&) = delete;
  OwnClient& operator=(const OwnClient&) = delete;

  std::unique_ptr<BusinessClientModule> client;
  bool loaded = false;

 private:
  static std::mutex& LoadLock() {
    // A function-local static is initialised once even when several threads arrive together, so
    // every OwnClient shares this one mutex.
    static std::mutex lock;
    return lock;
  }
};

// Sets the note's deleted state from the reply, then refreshes it with that state.
void RefreshNote(const Json::Value& data, const std::shared_ptr<Note>& note) {
  Tool::GetIntJson(&data, "deleted", note->deleted);
  NoteBusinessClient::FormattingJsonNote(data, note, note->deleted);
}

// Reads the page of notes in the reply's "notes" into pairings and gives the page's size (0 without
// the member); a guid paired already is skipped with its items.
std::int32_t ReadNotesMember(const Json::Value& data, std::int32_t deleted, bool withItems, std::int64_t* lastUsn,
                             std::list<std::shared_ptr<NoteObject>>& list, NoteDBModule* noteDB) {
  const Json::Value* notes = NoteJson::ArrayMember(data, "notes");
  if (!notes) return 0;
  for (const Json::Value& item : *notes) {
    if (!item.isObject()) {
      OLOG_WARN("note entry is not an object, skipped");
      continue;
    }
    Json::Value clean = item;
    // The result is held back instead of acted on at once, because the note's sequence number is
    // still needed below even when the note is refused.
    const bool accepted = CloudText::Clean(clean, "note");
    std::shared_ptr<Note> note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
    NoteBusinessClient::FormattingJsonNote(clean, note, deleted);
    // A refused note still moves the page bound past it.
    if (lastUsn) *lastUsn = note->updateSequenceNum;
    if (!accepted) continue;
    // The search covers the whole list, so a note that moved between pages during the download is
    // not paired twice.
    bool paired = false;
    for (const auto& pairing : list)
      if (pairing && pairing->guid == note->guid) paired = true;
    if (paired) continue;
    auto pairing = std::make_shared<NoteObject>();
    pairing->InitCloud(note, noteDB, nullptr);
    list.push_back(pairing);
    // The pairing was created just above, so its items are appended without the guid check. The
    // list shares ownership of the same object, so adding them after push_back still reaches the
    // listed pairing.
    if (withItems) AppendJsonItems(clean, *pairing, true, true, false);
  }
  // Counts the raw entries, including those skipped above: a page of 50 with 3 skipped still gives
  // 50. Returning only the paired ones would make a full page look like a short one to a caller
  // that compares the count with maxEntries.
  return static_cast<std::int32_t>(notes->size());
}

}  // namespace

bool NoteBusinessClient::NoteGetTotalNum(std::int32_t& total) {
  return OLMAR_GUARD(false, [&] {
    // Cleared first, so a failed request or an unreadable reply does not leave an old total
    // behind.
    total = 0;
    std::int32_t code = 0;
    std::string response;
    if (!Exec(p->UrlAt(Private::kNoteGetTotalNum), std::string(), code, response)) {
      OLOG_ERROR("%s", requestFailure);
      return false;
    }
    Json::Value root;
    std::string errors;
    if (!CheckResJsonStrBody(response, root, errors)) return false;
    // A reply without a "code" is rejected here; the total itself is then read from the root,
    // where "data" is the number and not an object.
    const Json::Value* codeMember = NoteJson::Member(root, "code");
    if (!codeMember || codeMember->isNull()) {
      OLOG_ERROR("not code. %s", ReplyForLog(response));
      return false;
    }
    return Tool::GetIntJson(&root, "data", total);
  });
}

// beforeUsn is both input and output: it bounds this request and is lowered for the next one.
// hasMore is only ever cleared here, so the caller has to set it to true before the first page.
bool NoteBusinessClient::NoteBookGetList(std::int64_t& beforeUsn, std::int32_t maxEntries, bool& hasMore,
                                         std::list<std::shared_ptr<Notebook>>& list) {
  return OLMAR_GUARD(false, [&] {
    Json::Value body(Json::objectValue);
    body["maxEntries"] = maxEntries;
    if (beforeUsn != kNoBound) body["beforeUsn"] = static_cast<Json::Int64>(beforeUsn);
    Json::Value data;
    if (!PostBody(Private::kNotebookGetList, SystemTool::IO::WriteJson(body), data)) return false;
    // A "data" of another shape ends the paging but still counts as success, with nothing added to
    // the list.
    if (!data.isArray()) {
      OLOG_ERROR("data is not an array.");
      hasMore = false;
      return true;
    }
    // A page shorter than asked for is the last one: 30 entries for a maxEntries of 50 clears
    // hasMore, while exactly 50 leaves it set and costs one more request. The std::max keeps a
    // negative maxEntries from turning into a huge unsigned number.
    if (data.size() < static_cast<Json::ArrayIndex>(std::max(maxEntries, 0))) hasMore = false;
    for (Json::Value& item : data) {
      if (!item.isObject()) {
        OLOG_WARN("notebook entry is not an object, skipped");
        continue;
      }
      const bool accepted = CloudText::Clean(item, "notebook");
      std::shared_ptr<Notebook> notebook = NoteElementFactory::MakeNotebook(NoteControlInfo::NotebookVersion);
      FormattingJsonNotebook(item, notebook, IElement::kDeletedLive);
      // A refused notebook still moves the page bound past it.
      if (notebook->updateSequenceNum < beforeUsn) beforeUsn = notebook->updateSequenceNum;
      if (!accepted || GuidListed(list, notebook->guid)) continue;
      list.push_back(notebook);
    }
    return true;
  });
}

// Pages by number rather than by sequence number, which is why no bound is passed to either
// reader. count receives the size of the page, not the number of notes added.
bool NoteBusinessClient::NoteGetAllNote(std::int32_t maxEntries, std::int32_t pageNum, std::int32_t sortField,
                                        std::int32_t& count, std::list<std::shared_ptr<NoteObject>>& list,
                                        NoteDBModule* noteDB) {
  return OLMAR_GUARD(false, [&] {
    Json::Value body(Json::objectValue);
    body["maxEntries"] = maxEntries;
    body["pageNum"] = pageNum;
    body["sortField"] = sortField;
    body["syncProtocolVersion"] = NoteControlInfo::syncProtocolVersion;
    std::string response;
    if (!PostReply(Private::kNoteGetAllNote, SystemTool::IO::WriteJson(body), response)) return false;
    // The scan reads the reply text directly. When it does not take the reply, the same text goes
    // through the full jsoncpp reading below, which is why the request and the reading are
    // separate calls.
    if (p->scan.NotePage(response, IElement::kDeletedLive, true, nullptr, list, noteDB, count)) return true;
    Json::Value data;
    if (!ReadBody(Private::kNoteGetAllNote, response, data)) return false;
    count = ReadNotesMember(data, IElement::kDeletedLive, true, nullptr, list, noteDB);
    return true;
  });
}

// beforeUsn goes out as the bound and comes back moved by the page read, so the caller can pass it
// straight into the next call. A failed request leaves it unchanged.
bool NoteBusinessClient::GetRecentlyDeleted(std::int64_t& beforeUsn, std::int32_t maxEntries, std::int32_t& count,
                                            std::list<std::shared_ptr<NoteObject>>& list, NoteDBModule* noteDB) {
  return OLMAR_GUARD(false, [&] {
    Json::Value body(Json::objectValue);
    body["maxEntries"] = maxEntries;
    if (beforeUsn != kNoBound) body["beforeUsn"] = static_cast<Json::Int64>(beforeUsn);
    body["type"] = kNotesSyncType;
    body["syncProtocolVersion"] = NoteControlInfo::syncProtocolVersion;
    std::string response;
    if (!PostReply(Private::kGetRecentlyDeleted, SystemTool::IO::WriteJson(body), response)) return false;
    // Notes from this list get the recycled state, and their tags and resources are not read.
    if (p->scan.NotePage(response, IElement::kDeletedRecycled, false, &beforeUsn, list, noteDB, count)) return true;
    Json::Value data;
    if (!ReadBody(Private::kGetRecentlyDeleted, response, data)) return false;
    count = ReadNotesMember(data, IElement::kDeletedRecycled, false, &beforeUsn, list, noteDB);
    return true;
  });
}

// Apart from a null note and an exception, each failure also sets ex1 to SyncFailure, so the note
// itself shows that its content was not fetched.
bool NoteBusinessClient::AsyncNoteGetContent(std::shared_ptr<Note> note) {
  return OLMAR_GUARD(false, [&] {
    if (!note) return false;
    OwnClient own;
    BusinessClientModule& client = *own.client;
    const std::string url =
        NoteControlInfo::GetInstance()->GetDomainName() + Private::kPaths[Private::kNoteGetContent];
    std::int32_t code = 0;
    std::string response;
    // loaded is tested first, so Exec is not called on a client whose module failed to load.
    if (!own.loaded || !client.Exec(url, NoteJson::GuidBody(note->guid, false), code, response)) {
      OLOG_ERROR("HTTP request failed.");
      note->ex1 = NoteControlInfo::SyncFailure;
      return false;
    }
    std::string content;
    bool isText = false;
    // A temporary scanner is used because p->scan belongs to one client object, and this function
    // has none; parallel calls therefore share no parser.
    if (NoteReplyScan().ContentText(response, content, isText)) {
      note->contentNote = isText ? std::move(content) : std::string(kEmptyContent);
      return true;
    }
    Json::Value root;
    std::string errors;
    if (!client.CheckResJsonStrBody(response, root, errors)) {
      note->ex1 = NoteControlInfo::SyncFailure;
      return false;
    }
    std::string msg;
    if (!client.CheckResCode(root, code, msg)) {
      OLOG_ERROR("%d %s", code, msg);
      note->ex1 = NoteControlInfo::SyncFailure;
      return false;
    }
    const Json::Value* data = NoteJson::Member(root, "data");
    // Anything but a string in "data", null included, becomes the empty paragraph.
    note->contentNote = data && data->isString() ? data->asString() : std::string(kEmptyContent);
    const std::size_t length = note->contentNote.size();
    // std::remove only moves the kept characters forward; erase then cuts the tail. Content of 10
    // bytes with 2 NULs ends at 8, and the difference in length triggers the warning.
    note->contentNote.erase(std::remove(note->contentNote.begin(), note->contentNote.end(), '\0'),
                            note->contentNote.end());
    if (note->contentNote.size() != length) OLOG_WARN("note %s: NUL bytes removed from its content", note->guid);
    return true;
  });
}

// The pairing is a raw pointer that is written to after the request returns, so the caller has to
// keep it alive until then.
bool NoteBusinessClient::AsyncNoteGetContentAndItem(NoteObject* pairing) {
  return OLMAR_GUARD(false, [&] {
    if (!pairing || !pairing->cloudNote) {
      OLOG_ERROR("pairing without a cloud note");
      return false;
    }
    OwnClient own;
    BusinessClientModule& client = *own.client;
    const std::string url =
        NoteControlInfo::GetInstance()->GetDomainName() + Private::kPaths[Private::kNoteGetContentAndItem];
    std::int32_t code = 0;
    std::string response;
    if (!own.loaded || !client.PostText(url, NoteJson::GuidBody(pairing->guid, true), code, response)) {
      OLOG_ERROR("%s", client.requestFailure);
      return false;
    }
    const std::shared_ptr<Note>& note = pairing->cloudNote;
    std::string text;
    bool hasContent = false;
    if (NoteReplyScan().NoteAndContent(response, *note, text, hasContent, pairing, NoteReplyScan::ContentItems{})) {
      if (hasContent)
        note->contentNote = std::move(text);
      else if (note->type != kHandwritingNote)
        note->contentNote = kEmptyContent;
      return true;
    }
    std::string msg;
    Json::Value data;
    if (!client.ReadReply(url, response, code, msg, data)) {
      OLOG_ERROR("%s", client.requestFailure);
      return false;
    }
    if (!CloudText::Clean(data, "note")) return false;
    // The refresh comes before the type test below, so that test looks at the refreshed record.
    RefreshNote(data, note);
    const Json::Value* content = NoteJson::Member(data, "content");
    if (content && content->isString())
      note->contentNote = content->asString();
    else if (note->type != kHandwritingNote)
      note->contentNote = kEmptyContent;
    AppendJsonItems(data, *pairing, true, true, false);
    return true;
  });
}

// The member variant: it uses this client's own connection and p->scan, whose buffers are kept
// between replies, so calls on one client must not overlap. Unlike the static variant, it leaves
// contentNote as it is when the reply has no content, whatever the note's type.
bool NoteBusinessClient::CloudNoteGetContentAndItem(NoteObject* pairing, bool withTags, bool withResources) {
  return OLMAR_GUARD(false, [&] {
    if (!pairing || !pairing->cloudNote) {
      OLOG_ERROR("pairing without a cloud note");
      return false;
    }
    std::string response;
    if (!PostReply(Private::kNoteGetContentAndItem, NoteJson::GuidBody(pairing->guid, true), response)) return false;
    const std::shared_ptr<Note>& note = pairing->cloudNote;
    std::string text;
    bool hasContent = false;
    // The last flag asks for the guid check, matching the true passed to AppendJsonItems below, so
    // both ways of reading treat repeated items alike.
    const NoteReplyScan::ContentItems items{withTags, withResources, true};
    if (p->scan.NoteAndContent(response, *note, text, hasContent, pairing, items)) {
      if (hasContent) note->contentNote = std::move(text);
      return true;
    }
    Json::Value data;
    if (!ReadBody(Private::kNoteGetContentAndItem, response, data)) return false;
    if (!CloudText::Clean(data, "note")) return false;
    const Json::Value* content = NoteJson::Member(data, "content");
    if (content && content->isString()) note->contentNote = content->asString();
    RefreshNote(data, note);
    AppendJsonItems(data, *pairing, withTags, withResources, true);
    return true;
  });
}

bool NoteBusinessClient::PostBody(std::size_t url, const std::string& body, Json::Value& data) {
  std::string response;
  // The && keeps ReadBody from running on the text of a failed request.
  return PostReply(url, body, response) && ReadBody(url, response, data);
}

// The index is a plain size_t in the declaration because the header only forward-declares the
// class that holds the Url enum; it is cast back here.
bool NoteBusinessClient::PostReply(std::size_t url, const std::string& body, std::string& response) {
  std::int32_t code = 0;
  if (PostText(p->UrlAt(static_cast<Private::Url>(url)), body, code, response)) return true;
  OLOG_ERROR("%s", requestFailure);
  return false;
}

bool NoteBusinessClient::ReadBody(std::size_t url, const std::string& response, Json::Value& data) {
  std::int32_t code = 0;
  std::string msg;
  if (ReadReply(p->UrlAt(static_cast<Private::Url>(url)), response, code, msg, data)) return true;
  OLOG_ERROR("%s", requestFailure);
  return false;
}

// Refreshes a note that has no pairing, hence the null passed to the scan; the full reading
// ignores tags and resources too. Content missing from the reply leaves contentNote unchanged.
bool NoteBusinessClient::NoteGetContentandAttr(std::shared_ptr<Note> note) {
  return OLMAR_GUARD(false, [&] {
    if (!note) return false;
    std::string response;
    if (!PostReply(Private::kNoteGetContentAndItem, NoteJson::GuidBody(note->guid, true), response)) return false;
    std::string text;
    bool hasContent = false;
    if (p->scan.NoteAndContent(response, *note, text, hasContent, nullptr, NoteReplyScan::ContentItems{})) {
      if (hasContent) note->contentNote = std::move(text);
      return true;
    }
    Json::Value data;
    if (!ReadBody(Private::kNoteGetContentAndItem, response, data)) return false;
    if (!CloudText::Clean(data, "note")) return false;
    RefreshNote(data, note);
    const Json::Value* content = NoteJson::Member(data, "content");
    if (content && content->isString()) note->contentNote = content->asString();
    return true;
  });
}

// The body is defined in this file and not in the header, so it can only be instantiated here, by
// the three refreshes below. format is the static mapping that fits Record.
template <typename Record, typename Format>
bool NoteBusinessClient::RefreshElement(std::size_t url, bool withExt, const std::shared_ptr<Record>& element,
                                        Format format) {
  return OLMAR_GUARD(false, [&] {
    if (!element) return false;
    Json::Value data;
    if (!PostBody(url, NoteJson::GuidBody(element->guid, withExt), data)) return false;
    // A refused reply returns before the first write, so the element keeps its old state and
    // fields.
    if (!CloudText::Clean(data, "element")) return false;
    Tool::GetIntJson(&data, "deleted", element->deleted);
    format(data, element, element->deleted);
    return true;
  });
}

bool NoteBusinessClient::NotebookGet(std::shared_ptr<Notebook> notebook) {
  // Only the notebook request carries the "ext" member; the tag and resource requests send the
  // guid alone.
  return RefreshElement(Private::kNotebookGet, true, notebook, &NoteBusinessClient::FormattingJsonNotebook);
}

bool NoteBusinessClient::TagGet(std::shared_ptr<Tag> tag) {
  return RefreshElement(Private::kTagGet, false, tag, &NoteBusinessClient::FormattingJsonTag);
}

bool NoteBusinessClient::ResourceGet(std::shared_ptr<Resource> resource) {
  return RefreshElement(Private::kResourceGet, false, resource, &NoteBusinessClient::FormattingJsonResource);
}

// True means that a readable reply arrived, not that the submission was accepted: the caller has
// to look at code as well. If the reply cannot be parsed, code keeps the value the caller gave it.
bool NoteBusinessClient::MigrateSubmit(std::int32_t& code) {
  return OLMAR_GUARD(false, [&] {
    std::int32_t transferCode = 0;
    std::string response;
    if (!Exec(p->UrlAt(Private::kMigrateSubmit), std::string(), transferCode, response)) {
      // An error body may still say "code" 0: the submission did not go through all the same.
      OLOG_ERROR("%s", requestFailure);
      code = transferCode;
      return false;
    }
    Json::Value root;
    std::string errors;
    if (!CheckResJsonStrBody(response, root, errors)) return false;
    Tool::GetIntJson(&root, "code", code);
    return true;
  });
}

}  // namespace SyncService
