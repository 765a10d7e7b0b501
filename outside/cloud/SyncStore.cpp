/*
 * Keeps one account's synced elements in memory and serves both sync directions from them. Put is
 * the one place that stores elements: it gives each the next number of its sync type and keeps the
 * side indexes in step, so Combine writes through it and the list readers need no scan. Combine
 * works in two passes, check and then apply; Chunk later hands the changes out in number order.
 * The indexes hold guids, which At resolves to elements. Nothing here locks, and AllNotes
 * refreshes a cache although it is const, so callers must keep their calls apart.
 */
#include "outside/cloud/SyncStore.h"

#include "outside/cloud/CloudJson.h"

#include <algorithm>
#include <set>

namespace standin {
namespace cloud {

namespace {

// Combine tells its groups apart by the address of these constants, so its loops must run over the
// constants themselves and not over equal literals.
const char* const kGroupCreate = "createSync";
const char* const kGroupUpdate = "updateSync";
const char* const kGroupDelete = "deleteSync";
const char* const kKindNotes = "notes";
const char* const kKindTags = "tags";
const char* const kKindResources = "resources";
const char* const kKindNotebooks = "noteBooks";

// A missing or non-integer "deleted" reads as live, the same default that Put writes.
int DeletedOf(const Json::Value& v) {
  return v.isMember("deleted") && v["deleted"].isInt() ? v["deleted"].asInt() : kDeletedLive;
}

int64_t UsnOf(const Json::Value& v) { return Int64Of(v, "updateSequenceNum", 0); }

// Tags and resources belong to a note through their "noteGuid".
bool IsNoteItem(const std::string& kind) { return kind == kKindTags || kind == kKindResources; }

}  // namespace

// The order inside a list matters: Combine applies a group in it, so notebooks created in a packet
// take lower numbers than its created notes, and notes lower ones than tags and resources. The
// vectors are static, so the references stay valid. An unknown type gets the empty one, which
// KnownSyncType relies on.
const std::vector<std::string>& KindsOf(int syncType) {
  static const std::vector<std::string> notes = {kKindNotebooks, kKindNotes, kKindTags, kKindResources};
  static const std::vector<std::string> todos = {"toDos"};
  static const std::vector<std::string> documents = {"documents"};
  static const std::vector<std::string> none;
  switch (syncType) {
    case kSyncNotes: return notes;
    case kSyncToDos: return todos;
    case kSyncDocuments: return documents;
    default: return none;
  }
}

bool KnownSyncType(int syncType) { return !KindsOf(syncType).empty(); }

// Replaces the stored element whole, so a caller that wants to keep old fields merges them in
// first, as Combine does. A guid is unique within its sync type, not within its kind: a tag stored
// under a note's guid takes the note's place.
int64_t SyncStore::Put(int syncType, const std::string& kind, Json::Value element) {
  const std::string guid = element["guid"].asString();
  const bool notesType = syncType == kSyncNotes;
  if (kind == kKindNotes && notesType) {
    // The text has to be taken out before the member is removed. A note stored without a text
    // "content" keeps the content it had.
    if (element.isMember("content") && element["content"].isString()) m_content[guid] = element["content"].asString();
    element.removeMember("content");
    element.removeMember("contentKey");
  }
  // The counter is raised before use, so the first element of a type gets 1 and 0 means that
  // nothing was stored yet.
  int64_t usn = ++m_usn[syncType];
  element["updateSequenceNum"] = static_cast<Json::Int64>(usn);
  if (!element.isMember("deleted") || !element["deleted"].isInt()) element["deleted"] = kDeletedLive;
  Elements& all = m_elements[syncType];
  UsnIndex& index = m_byUsn[syncType];
  auto old = all.find(guid);
  if (old != all.end()) {
    // An element stands in the index only at its latest change. With a at 1 and b at 2, storing a
    // again gives it 3 and leaves {2: b, 3: a}; if 1 stayed, Chunk would send a twice.
    index.erase(UsnOf(old->second.value));
    if (notesType) m_lists[ListKey(old->second.kind, DeletedOf(old->second.value))].erase(UsnOf(old->second.value));
    // The new version may name another note or be of another kind, so the guid leaves the set of
    // its old note first. A set that becomes empty is dropped with its key.
    if (notesType && IsNoteItem(old->second.kind)) {
      auto items = m_itemsOfNote.find(TextOf(old->second.value, "noteGuid"));
      if (items != m_itemsOfNote.end()) {
        items->second.erase(guid);
        if (items->second.empty()) m_itemsOfNote.erase(items);
      }
    }
  }
  if (notesType && IsNoteItem(kind)) m_itemsOfNote[TextOf(element, "noteGuid")].insert(guid);
  if (notesType) {
    m_lists[ListKey(kind, DeletedOf(element))][usn] = guid;
    // Only marks the page cache; AllNotes rebuilds it when next asked, so a run of Puts costs one
    // rebuild.
    m_liveNotesStale = true;
  }
  // Has to come after the clean-up above: old points at this same entry, and overwriting it sooner
  // would lose the previous number, kind and deleted state.
  all[guid] = Element{kind, element};
  index[usn] = guid;
  return usn;
}

int64_t SyncStore::UpdateCount(int syncType) const {
  auto it = m_usn.find(syncType);
  return it == m_usn.end() ? 0 : it->second;
}

// Null until the first Put of the type, so callers test it before use.
const SyncStore::Elements* SyncStore::Of(int syncType) const {
  auto it = m_elements.find(syncType);
  return it == m_elements.end() ? nullptr : &it->second;
}

const SyncStore::UsnIndex& SyncStore::IndexOf(int syncType) const {
  static const UsnIndex none;
  auto it = m_byUsn.find(syncType);
  return it == m_byUsn.end() ? none : it->second;
}

const SyncStore::Element* SyncStore::At(int syncType, const std::string& guid) const {
  const Elements* all = Of(syncType);
  if (!all) return nullptr;
  auto it = all->find(guid);
  return it == all->end() ? nullptr : &it->second;
}

Json::Value SyncStore::Published(const Element& e) const { return e.value; }

// Walks the number index from just past afterUsn. With changes at 4, 6, 9 and 12, afterUsn 5 and
// maxEntries 2, it returns 6 and 9 with "chunkHighUsn" 9; asking again after 9 returns 12.
Json::Value SyncStore::Chunk(int syncType, int64_t afterUsn, int maxEntries) const {
  Json::Value data(Json::objectValue);
  const int64_t updateCount = UpdateCount(syncType);
  data["updateCount"] = static_cast<Json::Int64>(updateCount);
  data["type"] = syncType;
  Json::Value remove(Json::objectValue);
  Json::Value gone(Json::objectValue);
  for (const auto& kind : KindsOf(syncType)) {
    data[kind] = Json::Value(Json::arrayValue);
    remove[kind] = Json::Value(Json::arrayValue);
    gone[kind] = Json::Value(Json::arrayValue);
  }
  int64_t high = -1;
  int taken = 0;
  const UsnIndex& index = IndexOf(syncType);
  for (auto it = index.upper_bound(afterUsn); it != index.end(); ++it) {
    if (taken >= maxEntries) break;
    const Element* e = At(syncType, it->second);
    if (!e) continue;
    int64_t usn = it->first;
    int deleted = DeletedOf(e->value);
    // Live elements go to the top-level arrays, recycled ones under "remove" and the rest under
    // "delete", each in the array of its kind.
    Json::Value& target = deleted == kDeletedLive ? data : (deleted == kDeletedRecycled ? remove : gone);
    target[e->kind].append(Published(*e));
    high = usn;
    ++taken;
  }
  // Assigning a Json::Value copies it, so both objects are attached only once the loop has filled
  // them.
  data["remove"] = remove;
  data["delete"] = gone;
  // When nothing was taken there is no last number, and the type's counter stands in for it.
  data["chunkHighUsn"] = static_cast<Json::Int64>(taken > 0 ? high : updateCount);
  return data;
}

// The first pass only reads and returns at the first malformed or duplicate entry; the second
// merges and stores, and has no way to fail. On success code keeps its default 0 and data lists
// each stored guid with its new number.
CombineResult SyncStore::Combine(const Json::Value& packet,
                                 const std::function<bool(const std::string&)>& keyKnown) {
  CombineResult result;
  const int syncType = packet.isMember("type") && packet["type"].isInt() ? packet["type"].asInt() : -1;
  if (!KnownSyncType(syncType)) {
    result.code = kCodeBadRequest;
    result.msg = "unknown sync type";
    return result;
  }
  const auto& kinds = KindsOf(syncType);
  const Elements* existing = Of(syncType);
  // A null value iterates as empty, so a missing or misshapen group simply adds no entries. The
  // lambdas return references to it, so it must outlive them.
  const Json::Value none;
  auto groupArray = [&](const char* group, const std::string& kind) -> const Json::Value& {
    if (!packet.isMember(group) || !packet[group].isObject()) return none;
    const Json::Value& arr = packet[group][kind];
    return arr.isArray() ? arr : none;
  };
  auto deleteArray = [&](const char* which, const std::string& kind) -> const Json::Value& {
    if (!packet.isMember(kGroupDelete) || !packet[kGroupDelete].isObject()) return none;
    const Json::Value& sub = packet[kGroupDelete][which];
    if (!sub.isObject() || !sub[kind].isArray()) return none;
    return sub[kind];
  };

  // Everything is checked before anything is stored: a refused packet changes nothing.
  std::set<std::string> created;
  Json::Value unknownKeys(Json::arrayValue);
  for (const char* group : {kGroupCreate, kGroupUpdate}) {
    for (const auto& kind : kinds) {
      for (const auto& entry : groupArray(group, kind)) {
        if (!entry.isObject() || !entry["guid"].isString() || entry["guid"].asString().empty()) {
          result.code = kCodeBadRequest;
          result.msg = "entry without guid";
          return result;
        }
        const std::string guid = entry["guid"].asString();
        // The created set also catches a guid listed twice among the packet's creates, even under
        // two kinds, because the kinds of a type share one map.
        if (group == kGroupCreate) {
          // The cloud refuses to create a guid it holds and names it: a client whose answer was
          // lost repeats its creates, and turns the named one into an update for its next pass.
          bool held = (existing && existing->count(guid)) || !created.insert(guid).second;
          if (held) {
            result.code = kCodeDuplicateGuid;
            result.msg = "guid already exists";
            result.data = Json::Value(Json::objectValue);
            result.data["uniqueKey"] = guid;
            return result;
          }
        }
        // A resource with an empty or blank key passes unchecked. Unknown keys are collected
        // instead of refused one by one, so that the reply can name them together.
        if (kind == kKindResources && keyKnown) {
          std::string key = TextOf(entry, "resourceKey");
          if (key.find_first_not_of(' ') != std::string::npos && !keyKnown(key)) unknownKeys.append(key);
        }
      }
    }
  }
  for (const char* which : {"remove", "delete"})
    for (const auto& kind : kinds)
      for (const auto& g : deleteArray(which, kind))
        if (!g.isString()) {
          result.code = kCodeBadRequest;
          result.msg = "deletion without guid";
          return result;
        }
  if (!unknownKeys.empty()) {
    result.code = kCodeUnknownResourceKey;
    result.msg = "resourceKey not found";
    result.data = unknownKeys;
    return result;
  }

  Json::Value data(Json::objectValue);
  for (const auto& kind : kinds) data[kind] = Json::Value(Json::arrayValue);
  auto acknowledge = [&](const std::string& kind, const std::string& guid, int64_t usn) {
    Json::Value item(Json::objectValue);
    item["guid"] = guid;
    item["updateSequenceNum"] = static_cast<Json::Int64>(usn);
    data[kind].append(item);
  };
  // Creates are stored before updates. A packet that creates and also updates N, with the counter
  // at 7, stores it as 8 and then 9; both are acknowledged, and only 9 remains in the index.
  for (const char* group : {kGroupCreate, kGroupUpdate}) {
    for (const auto& kind : kinds) {
      for (const auto& entry : groupArray(group, kind)) {
        const std::string guid = entry["guid"].asString();
        Json::Value merged(Json::objectValue);
        // Looked up anew for each entry, because the first Put of a type is what creates its map.
        const Elements* all = Of(syncType);
        if (all) {
          auto it = all->find(guid);
          if (it != all->end()) merged = it->second.value;
        }
        // Only the members sent are overwritten, so a partial update keeps the others, "deleted"
        // included. An update of an unknown guid starts from an empty object and thereby creates
        // the element.
        for (const auto& name : entry.getMemberNames()) merged[name] = entry[name];
        acknowledge(kind, guid, Put(syncType, kind, merged));
      }
    }
  }
  for (const char* which : {"remove", "delete"}) {
    const int state = std::string(which) == "remove" ? kDeletedRecycled : kDeletedGone;
    for (const auto& kind : kinds) {
      for (const auto& g : deleteArray(which, kind)) {
        const std::string guid = g.asString();
        // A deletion of an unknown guid is stored too, as an element with little more than its
        // guid and state, so other clients get it in their chunks.
        Json::Value value(Json::objectValue);
        const Elements* all = Of(syncType);
        if (all) {
          auto it = all->find(guid);
          if (it != all->end()) value = it->second.value;
        }
        value["guid"] = guid;
        value["deleted"] = state;
        acknowledge(kind, guid, Put(syncType, kind, value));
      }
    }
  }
  // Read after the last Put, so the count includes the packet's own changes.
  data["updateCount"] = static_cast<Json::Int64>(UpdateCount(syncType));
  result.data = data;
  return result;
}

const SyncStore::UsnIndex& SyncStore::ListOf(const std::string& kind, int deleted) const {
  static const UsnIndex none;
  auto it = m_lists.find(ListKey(kind, deleted));
  return it == m_lists.end() ? none : it->second;
}

Json::Value SyncStore::NewestBelow(const char* kind, int deleted, int64_t beforeUsn, int maxEntries) const {
  Json::Value out(Json::arrayValue);
  const UsnIndex& index = ListOf(kind, deleted);
  // lower_bound finds the first number not below beforeUsn, and the loop steps back before it
  // reads, so beforeUsn itself is left out. With 3, 5 and 9 stored, a bound of 5 gives 3, and a
  // bound of 6 gives 5 and then 3.
  auto it = beforeUsn >= 0 ? index.lower_bound(beforeUsn) : index.end();
  while (it != index.begin() && static_cast<int>(out.size()) < maxEntries) {
    --it;
    if (const Element* e = At(kSyncNotes, it->second)) out.append(Published(*e));
  }
  return out;
}

Json::Value SyncStore::NotebookList(int64_t beforeUsn, int maxEntries) const {
  return NewestBelow(kKindNotebooks, kDeletedLive, beforeUsn, maxEntries);
}

Json::Value SyncStore::RecentlyDeleted(int64_t beforeUsn, int maxEntries) const {
  Json::Value data(Json::objectValue);
  data["notes"] = NewestBelow(kKindNotes, kDeletedRecycled, beforeUsn, maxEntries);
  return data;
}

// The per-note set is in guid order and mixes tags with resources, hence the filter by kind and
// the sort by number. The deleted state is not looked at, so recycled items are returned as well.
Json::Value SyncStore::ItemsOf(const std::string& kind, const std::string& noteGuid) const {
  Json::Value out(Json::arrayValue);
  auto items = m_itemsOfNote.find(noteGuid);
  if (items == m_itemsOfNote.end()) return out;
  std::vector<const Element*> found;
  for (const auto& guid : items->second) {
    const Element* e = At(kSyncNotes, guid);
    if (e && e->kind == kind) found.push_back(e);
  }
  std::sort(found.begin(), found.end(),
            [](const Element* a, const Element* b) { return UsnOf(a->value) < UsnOf(b->value); });
  for (const Element* e : found) out.append(Published(*e));
  return out;
}

Json::Value SyncStore::AllNotes(int pageNum, int maxEntries) const {
  // The cache holds guids only; the notes and their items are read fresh for each page.
  if (m_liveNotesStale) {
    const UsnIndex& live = ListOf(kKindNotes, kDeletedLive);
    m_liveNotes.clear();
    m_liveNotes.reserve(live.size());
    for (auto it = live.rbegin(); it != live.rend(); ++it) m_liveNotes.push_back(it->second);
    m_liveNotesStale = false;
  }
  Json::Value notes(Json::arrayValue);
  const std::size_t entries = static_cast<std::size_t>(std::max(maxEntries, 0));
  // Pages count from 1, and lower numbers are read as 1. Page 3 with 20 entries starts at index 40
  // and ends before 60; a page past the end comes back empty.
  const std::size_t first = static_cast<std::size_t>(std::max(pageNum, 1) - 1) * entries;
  for (std::size_t i = first; i < m_liveNotes.size() && i - first < entries; ++i) {
    const Element* e = At(kSyncNotes, m_liveNotes[i]);
    if (!e) continue;
    Json::Value note = Published(*e);
    note[kKindTags] = ItemsOf(kKindTags, m_liveNotes[i]);
    note[kKindResources] = ItemsOf(kKindResources, m_liveNotes[i]);
    notes.append(note);
  }
  Json::Value data(Json::objectValue);
  data["notes"] = notes;
  return data;
}

int SyncStore::LiveNoteCount() const { return static_cast<int>(ListOf(kKindNotes, kDeletedLive).size()); }

Json::Value SyncStore::Get(int syncType, const std::string& kind, const std::string& guid, bool withItems) const {
  const Elements* all = Of(syncType);
  if (!all) return Json::Value();
  auto it = all->find(guid);
  // An empty kind accepts whatever kind the guid has; otherwise a different kind counts as
  // unknown.
  if (it == all->end() || (!kind.empty() && it->second.kind != kind)) return Json::Value();
  Json::Value v = Published(it->second);
  if (withItems && it->second.kind == kKindNotes) {
    auto c = m_content.find(guid);
    if (c != m_content.end()) v["content"] = c->second;
    v[kKindTags] = ItemsOf(kKindTags, guid);
    v[kKindResources] = ItemsOf(kKindResources, guid);
  }
  return v;
}

// Tells a note stored with empty content from one that never had any; Content returns an empty
// string for both.
bool SyncStore::HasContent(const std::string& noteGuid) const { return m_content.count(noteGuid) != 0; }

std::string SyncStore::Content(const std::string& noteGuid) const {
  auto it = m_content.find(noteGuid);
  return it == m_content.end() ? std::string() : it->second;
}

// Each type that has had a Put appears under its number as text, with elements in change order;
// the note contents stand beside them under "content".
Json::Value SyncStore::Snapshot() const {
  Json::Value out(Json::objectValue);
  for (const auto& type : m_elements) {
    Json::Value t(Json::objectValue);
    t["updateCount"] = static_cast<Json::Int64>(UpdateCount(type.first));
    for (const auto& kind : KindsOf(type.first)) t[kind] = Json::Value(Json::arrayValue);
    for (const auto& kv : IndexOf(type.first))
      if (const Element* e = At(type.first, kv.second)) t[e->kind].append(e->value);
    out[std::to_string(type.first)] = t;
  }
  Json::Value content(Json::objectValue);
  for (const auto& kv : m_content) content[kv.first] = kv.second;
  out["content"] = content;
  return out;
}

}  // namespace cloud
}  // namespace standin
