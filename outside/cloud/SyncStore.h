#pragma once
// One account's synced elements: notes (notebooks, notes, tags, resources), to-dos and documents,
// each sync type with its own update sequence number (USN) counter.
#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace standin {
namespace cloud {

constexpr int kSyncNotes = 0;
constexpr int kSyncToDos = 1;
constexpr int kSyncDocuments = 2;

constexpr int kDeletedLive = 1;
constexpr int kDeletedRecycled = 0;
constexpr int kDeletedGone = -1;

// The array names of a sync type ("noteBooks", "notes", "tags", "resources"; "toDos"; "documents").
const std::vector<std::string>& KindsOf(int syncType);
bool KnownSyncType(int syncType);

// A refusal of a combined upload: its code and the "data" of that code.
struct CombineResult {
  int code = 0;
  std::string msg;
  Json::Value data;
};

class SyncStore {
 public:
  // Stores element (an object with a text "guid") as one change: it takes the next USN of the
  // type, which is returned. A note's "content" is kept apart and never sent in a chunk.
  int64_t Put(int syncType, const std::string& kind, Json::Value element);
  int64_t UpdateCount(int syncType) const;

  // Changes after afterUsn in ascending USN order, at most maxEntries of them.
  Json::Value Chunk(int syncType, int64_t afterUsn, int maxEntries) const;
  // Applies a combineSync packet as one step or refuses it whole. keyKnown, when set, tells
  // whether a resource's "resourceKey" names a completed file.
  CombineResult Combine(const Json::Value& packet, const std::function<bool(const std::string&)>& keyKnown);

  // First-sync lists (descending USN below beforeUsn; beforeUsn < 0 means no bound).
  Json::Value NotebookList(int64_t beforeUsn, int maxEntries) const;
  Json::Value RecentlyDeleted(int64_t beforeUsn, int maxEntries) const;
  Json::Value AllNotes(int pageNum, int maxEntries) const;
  int LiveNoteCount() const;

  // One element with "deleted"; null when unknown. A note comes with its content, tags and
  // resources when withItems is set.
  Json::Value Get(int syncType, const std::string& kind, const std::string& guid, bool withItems) const;
  bool HasContent(const std::string& noteGuid) const;
  std::string Content(const std::string& noteGuid) const;
  Json::Value Snapshot() const;

 private:
  struct Element {
    std::string kind;
    Json::Value value;
  };
  using Elements = std::map<std::string, Element>;

  using UsnIndex = std::map<int64_t, std::string>;  // USN -> guid

  const Elements* Of(int syncType) const;
  // Empty for a type without elements.
  const UsnIndex& IndexOf(int syncType) const;
  const Element* At(int syncType, const std::string& guid) const;
  Json::Value ItemsOf(const std::string& kind, const std::string& noteGuid) const;
  // The newest elements of the notes type of that kind and deleted state below beforeUsn (all
  // when negative), newest first.
  Json::Value NewestBelow(const char* kind, int deleted, int64_t beforeUsn, int maxEntries) const;
  using ListKey = std::pair<std::string, int>;  // kind, deleted
  const UsnIndex& ListOf(const std::string& kind, int deleted) const;
  Json::Value Published(const Element& e) const;

  std::map<int, Elements> m_elements;
  std::map<int, int64_t> m_usn;
  std::map<std::string, std::string> m_content;  // note guid -> content
  // Kept with every Put, so that paging and per-note lookups never scan the whole store.
  std::map<int, UsnIndex> m_byUsn;
  std::map<std::string, std::set<std::string>> m_itemsOfNote;  // note guid -> tag and resource guids
  // The notes type by kind and deleted state, so that a list page starts where it is asked for.
  std::map<ListKey, UsnIndex> m_lists;
  // Live notes newest first, rebuilt after a change: a page by number is a slice of it.
  mutable std::vector<std::string> m_liveNotes;
  mutable bool m_liveNotesStale = true;
};

}  // namespace cloud
}  // namespace standin
