/*
 * Turns JSON replies into notebook, note, tag and resource objects. One table per record type ties
 * each JSON key to a value kind and a function that finds the member; ScanRecord walks an object
 * with it, and the Finish methods then set the local state and fill defaults. SyncChunk, NotePage,
 * NoteAndContent and ContentText read through the shared scan_ into local storage and hand over
 * the results after Envelope has returned Read::Set. When they return false, the caller's
 * arguments are unchanged.
 */
#include "Plugins/MemoWeave/Note/Business/NoteReplyScan.h"

#include <type_traits>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Note/Business/GuidListed.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/IO/JsonScan.h"
#include "base/LogHeader.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

using SystemTool::IO::JsonKeyTable;
using SystemTool::IO::JsonScan;
using Read = JsonScan::Read;
using Value = JsonScan::Value;
using simdjson::ondemand::json_type;

// An icon colour shorter than this is no colour.
constexpr std::size_t kMinIconColorLength = 2;

// Each value stands for one C++ type in KindOf, ReadKind and CopyKind; a new one has to be added
// to all three.
enum class Kind { Text, Int32, Int64, Real, Flag };

// Maps a member's C++ type to its Kind at compile time. A type without a Kind, such as float,
// stops the build at the static_assert instead of being written through a wrong cast later.
template <typename T>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<T, std::string>) return Kind::Text;
  else if constexpr (std::is_same_v<T, std::int32_t>) return Kind::Int32;
  else if constexpr (std::is_same_v<T, std::int64_t>) return Kind::Int64;
  else if constexpr (std::is_same_v<T, double>) return Kind::Real;
  else {
    static_assert(std::is_same_v<T, bool>, "no reading for this member type");
    return Kind::Flag;
  }
}

// Values a mapping reads that are no member of the record.
struct Scratch {
  // Starts at 0, so a Note2 whose JSON has no conflictTime ends with the text "0" in ex3.
  std::int64_t conflictTime = 0;
};

// One member of a record: its key, its type and where it goes; at gives null when the record's
// generation has no such member (the value is then only checked).
template <typename Record>
struct FieldEntry {
  const char* key;
  Kind kind;
  // A function and not an offset, because whether the member exists can depend on the object's
  // run-time type.
  void* (*at)(Record&, Scratch&);
};

// Splits a pointer-to-member type into its class and its value type. Owner is the class that
// declares the member: for &IElement::guid it is IElement, even when the record is a Note.
template <typename M>
struct MemberOf;
template <typename O, typename T>
struct MemberOf<T O::*> {
  using Owner = O;
  using Type = T;
};

template <typename Record, auto member>
void* At(Record& record, Scratch&) {
  using Owner = typename MemberOf<decltype(member)>::Owner;
  // A member of the record's own class or of a base is there in every object, so this branch
  // cannot give null.
  if constexpr (std::is_base_of_v<Owner, Record>) {
    return &(static_cast<Owner&>(record).*member);
  } else {
    // The member belongs to a later generation, which only the object itself can tell: a Notebook2
    // member gives null on a plain Notebook.
    auto* owner = dynamic_cast<Owner*>(&record);
    return owner ? &(owner->*member) : nullptr;
  }
}

// Kind and access function both come from the one member pointer, so they cannot disagree about
// the type that void* hides.
template <typename Record, auto member>
FieldEntry<Record> F(const char* key) {
  return {key, KindOf<typename MemberOf<decltype(member)>::Type>(), &At<Record, member>};
}

// Keeps fields and keys in step: position i reported for a key is index i in fields, which
// ScanRecord relies on.
template <typename Record>
struct RecordTable {
  explicit RecordTable(std::vector<FieldEntry<Record>> list) : fields(std::move(list)), keys(KeysOf(fields)) {}
  static std::vector<const char*> KeysOf(const std::vector<FieldEntry<Record>>& fields) {
    std::vector<const char*> out;
    for (const auto& field : fields) out.push_back(field.key);
    return out;
  }
  // Must stay declared before keys: members are initialised in declaration order, and keys is
  // built from the finished fields.
  std::vector<FieldEntry<Record>> fields;
  JsonKeyTable keys;
};

// The members every element has, as the jsoncpp mapping reads them.
template <typename Record>
std::vector<FieldEntry<Record>> WithBase(std::vector<FieldEntry<Record>> own) {
  // The base members take positions 0 to 4, so a type's own fields begin at 5; a note's title is
  // position 5.
  std::vector<FieldEntry<Record>> fields = {
      F<Record, &IElement::guid>("guid"),
      F<Record, &IElement::deleted>("deleted"),
      F<Record, &IElement::updateSequenceNum>("updateSequenceNum"),
      F<Record, &IElement::createTime>("createTime"),
      F<Record, &IElement::updateTime>("updateTime"),
  };
  fields.insert(fields.end(), own.begin(), own.end());
  return fields;
}

// The table is built at the first call and shared afterwards; the language makes that first
// construction thread-safe. The other three tables work the same way.
const RecordTable<Notebook>& NotebookTable() {
  static const RecordTable<Notebook> table(WithBase<Notebook>({
      F<Notebook, &Notebook::name>("name"),
      F<Notebook, &Notebook::defaultNoteBook>("defaultNoteBook"),
      F<Notebook, &Notebook::iconColor>("iconColor"),
      F<Notebook, &Notebook2::nameNew>("nameNew"),
      F<Notebook, &Notebook2::parentGuid>("parentGuid"),
      F<Notebook, &Notebook2::sort>("sort"),
      F<Notebook, &Notebook2::type>("type"),
  }));
  return table;
}

// Diverts the value to scratch, because FinishNote stores it in another form, as text in ex3.
// NoteAndContent recognises the entry by this function's address.
void* ConflictTimeSlot(Note&, Scratch& scratch) { return &scratch.conflictTime; }

// Holds 26 entries, which use bits 0 to 25 of the mask in ScanRecord. The mask has 64 bits, so a
// table must not grow past 64 entries.
const RecordTable<Note>& NoteTable() {
  static const RecordTable<Note> table(WithBase<Note>({
      F<Note, &Note::title>("title"),
      F<Note, &Note::contentDigest>("contentDigest"),
      F<Note, &Note::thumbnail>("thumbnail"),
      F<Note, &Note::importantLevel>("importantLevel"),
      F<Note, &Note::bgColor>("bgColor"),
      F<Note, &Note::alarmTime>("alarmTime"),
      F<Note, &Note::encryptType>("encryptType"),
      F<Note, &Note::type>("type"),
      F<Note, &Note::pictureMode>("pictureMode"),
      F<Note, &Note::stickTop>("stickTop"),
      F<Note, &Note::stickTopTime>("stickTopTime"),
      F<Note, &Note::paperTexture>("paperTexture"),
      F<Note, &Note::pageMargins>("pageMargins"),
      F<Note, &Note::noteBookGuid>("noteBookGuid"),
      F<Note, &Note::oldAlarmTime>("oldAlarmTime"),
      F<Note, &Note::symbolCnf>("symbolCnf"),
      F<Note, &Note2::contentUpdateTime>("contentUpdateTime"),
      F<Note, &Note2::attrUpdateTime>("attrUpdateTime"),
      FieldEntry<Note>{"conflictTime", Kind::Int64, &ConflictTimeSlot},
      F<Note, &Note3::syncProtocolVersion>("syncProtocolVersion"),
      F<Note, &Note4::isAiNote>("isAiNote"),
  }));
  return table;
}

const RecordTable<Tag>& TagTable() {
  static const RecordTable<Tag> table(WithBase<Tag>({
      F<Tag, &Tag::noteGuid>("noteGuid"),
      F<Tag, &Tag::name>("name"),
      F<Tag, &Tag::bgColor>("bgColor"),
      F<Tag, &Tag::type>("type"),
  }));
  return table;
}

const RecordTable<Resource>& ResourceTable() {
  static const RecordTable<Resource> table(WithBase<Resource>({
      F<Resource, &Resource::noteGuid>("noteGuid"),
      F<Resource, &Resource::name>("name"),
      F<Resource, &Resource::mime>("mime"),
      F<Resource, &Resource::resourceKey>("resourceKey"),
      F<Resource, &Resource::domainAddr>("domainAddr"),
      F<Resource, &Resource::resourceSize>("resourceSize"),
      F<Resource, &Resource::resType>("resType"),
      F<Resource, &Resource2::sort>("sort"),
      F<Resource, &Resource3::syncProtocolVersion>("syncProtocolVersion"),
      F<Resource, &Resource4::category>("category"),
  }));
  return table;
}

// The casts are unchecked: target must point to the type that kind stands for. ScanRecord takes
// both from the same FieldEntry.
Read ReadKind(Kind kind, Value& value, void* target) {
  switch (kind) {
    case Kind::Text: return JsonScan::String(value, *static_cast<std::string*>(target));
    case Kind::Int32: return JsonScan::Int32(value, *static_cast<std::int32_t*>(target));
    case Kind::Int64: return JsonScan::Int64(value, *static_cast<std::int64_t*>(target));
    case Kind::Real: return JsonScan::Double(value, *static_cast<double*>(target));
    case Kind::Flag: return JsonScan::Bool(value, *static_cast<bool*>(target));
  }
  // Reached only by a kind outside the enum; Unsure then makes the caller give up the reply.
  return Read::Unsure;
}

// Both pointers must have the type that kind stands for. Strings are copied, so the source stays
// whole.
void CopyKind(Kind kind, void* to, const void* from) {
  switch (kind) {
    case Kind::Text: *static_cast<std::string*>(to) = *static_cast<const std::string*>(from); break;
    case Kind::Int32: *static_cast<std::int32_t*>(to) = *static_cast<const std::int32_t*>(from); break;
    case Kind::Int64: *static_cast<std::int64_t*>(to) = *static_cast<const std::int64_t*>(from); break;
    case Kind::Real: *static_cast<double*>(to) = *static_cast<const double*>(from); break;
    case Kind::Flag: *static_cast<bool*>(to) = *static_cast<const bool*>(from); break;
  }
}

// The type is tested first, so a value of another type gives false without get_object being tried.
bool ObjectOf(Value& value, JsonScan::Object& object) {
  json_type type;
  return value.type().get(type) == simdjson::SUCCESS && type == json_type::object &&
         value.get_object().get(object) == simdjson::SUCCESS;
}

// Every entry of an array value, each an object; a value of another type is only checked and
// isArray tells so. An entry that is no object ends the reading (the jsoncpp one logs it).
template <typename OnEntry>
bool Entries(Value& value, bool& isArray, OnEntry&& onEntry) {
  json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  isArray = type == json_type::array;
  if (!isArray) return JsonScan::Check(value);
  JsonScan::Array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) return false;
  for (auto entry : array) {
    Value item;
    JsonScan::Object object;
    // The parser moves forward only: onEntry has to work through object before the loop goes on,
    // and must not keep it for later.
    if (std::move(entry).get(item) != simdjson::SUCCESS || !ObjectOf(item, object) || !onEntry(object)) return false;
  }
  return true;
}

// Reads the members of object into record; set gets the bit of every member stored, onOther
// sees the keys the table does not know.
template <typename Record, typename OnOther>
bool ScanRecord(JsonScan::Object& object, const RecordTable<Record>& table, Record& record, Scratch& scratch,
                std::uint64_t& set, OnOther&& onOther) {
  return JsonScan::Members(
      object, table.keys,
      [&](int position, Value& value) {
        const FieldEntry<Record>& field = table.fields[static_cast<std::size_t>(position)];
        void* target = field.at(record, scratch);
        // The object's generation lacks this member, so no bit is set and the scan goes on if the
        // value passes the check.
        if (!target) return JsonScan::Check(value);
        const Read read = ReadKind(field.kind, value, target);
        // The bit number is the table position: createTime at position 3 sets the value 8. A
        // result that is neither Set nor Unsure leaves the bit clear without ending the scan.
        if (read == Read::Set) set |= std::uint64_t{1} << position;
        return read != Read::Unsure;
      },
      onOther);
}

// For callers that fill a fresh object and need not know which members were stored. Unknown keys
// are checked and dropped.
template <typename Record>
bool ScanRecord(JsonScan::Object& object, const RecordTable<Record>& table, Record& record, Scratch& scratch) {
  std::uint64_t set = 0;
  return ScanRecord(object, table, record, scratch, set,
                    [](std::string_view, Value& value) { return JsonScan::Check(value); });
}

// The order must match listKeys and the last four keys in SyncChunk, where a key's position is
// turned directly into a kind.
enum ListKind { kNotebooks, kNotes, kTags, kResources, kListKindCount };

// Makes an object of the generation NoteControlInfo gives, fills it and finishes it. The deleted
// argument replaces whatever the JSON's own "deleted" gave. Null means the object could not be
// read, and the caller then ends the whole reading.
std::shared_ptr<IElement> ScanElement(int kind, JsonScan::Object& object, std::int32_t deleted) {
  Scratch scratch;
  switch (kind) {
    case kNotebooks: {
      auto notebook = NoteElementFactory::MakeNotebook(NoteControlInfo::NotebookVersion);
      if (!ScanRecord(object, NotebookTable(), *notebook, scratch)) return nullptr;
      NoteReplyScan::FinishNotebook(*notebook, deleted);
      return notebook;
    }
    case kNotes: {
      auto note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
      if (!ScanRecord(object, NoteTable(), *note, scratch)) return nullptr;
      NoteReplyScan::FinishNote(*note, scratch.conflictTime, deleted);
      return note;
    }
    case kTags: {
      auto tag = NoteElementFactory::MakeTag(NoteControlInfo::TagVersion);
      if (!ScanRecord(object, TagTable(), *tag, scratch)) return nullptr;
      NoteReplyScan::FinishTag(*tag, deleted);
      return tag;
    }
    // Stands for kResources, the one kind left.
    default: {
      auto resource = NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion);
      if (!ScanRecord(object, ResourceTable(), *resource, scratch)) return nullptr;
      NoteReplyScan::FinishResource(*resource, deleted);
      return resource;
    }
  }
}

// A note's tags and resources, each with the deleted state its JSON gives.
struct Items {
  std::list<std::shared_ptr<Tag>> tags;
  std::list<std::shared_ptr<Resource>> resources;
};

bool ScanTags(Value& value, std::list<std::shared_ptr<Tag>>& tags) {
  bool isArray = false;
  return Entries(value, isArray, [&](JsonScan::Object& object) {
    auto tag = NoteElementFactory::MakeTag(NoteControlInfo::TagVersion);
    Scratch scratch;
    if (!ScanRecord(object, TagTable(), *tag, scratch)) return false;
    // Handing back the value just read keeps it through the finish step; in ScanElement the
    // caller's value wins instead.
    NoteReplyScan::FinishTag(*tag, tag->deleted);
    tags.push_back(tag);
    return true;
  });
}

bool ScanResources(Value& value, std::list<std::shared_ptr<Resource>>& resources) {
  bool isArray = false;
  return Entries(value, isArray, [&](JsonScan::Object& object) {
    auto resource = NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion);
    Scratch scratch;
    if (!ScanRecord(object, ResourceTable(), *resource, scratch)) return false;
    NoteReplyScan::FinishResource(*resource, resource->deleted);
    resources.push_back(resource);
    return true;
  });
}

// The keys beside a note's own in the replies that carry its items and content.
enum ItemKey { kItemTags, kItemResources, kItemContent };
// Indexed by ItemKey, as is wanted_, so enum, array and constructor arguments must keep the same
// order.
const char* const kItemKeys[] = {"tags", "resources", "content"};

// Reads the item keys of a note object; which says which of them the reading wants.
class ItemReader {
 public:
  ItemReader(bool tags, bool resources, bool content) : wanted_{tags, resources, content} {}

  bool operator()(std::string_view key, Value& value) {
    for (int k = kItemTags; k <= kItemContent; ++k) {
      if (key != kItemKeys[k]) continue;
      // Comes before the wanted test: a key that First turns down ends the reading even if its
      // value would not be used.
      if (!seen_.First(static_cast<unsigned>(k))) return false;
      if (!wanted_[k]) return JsonScan::Check(value);
      switch (k) {
        case kItemTags: return ScanTags(value, items.tags);
        case kItemResources: return ScanResources(value, items.resources);
        default: {
          const Read read = JsonScan::String(value, content);
          // Stays false when the value was not stored as text; NoteAndContent then leaves the
          // caller's content alone.
          hasContent = read == Read::Set;
          return read != Read::Unsure;
        }
      }
    }
    // Reached by keys that are neither in the note table nor item keys.
    return JsonScan::Check(value);
  }

  Items items;
  std::string content;
  bool hasContent = false;

 private:
  bool wanted_[3];
  SystemTool::IO::JsonSeenKeys seen_;
};

// With unique set, each guid is looked up in the pairing's list as it grows, so an entry is also
// compared with those added from the same reply. Without it, all items of the wanted sorts are
// appended.
void AppendScannedItems(Items& items, NoteObject& pairing, bool withTags, bool withResources, bool unique) {
  if (withTags)
    for (auto& tag : items.tags)
      if (!unique || !GuidListed(pairing.cloudTags, tag->guid)) pairing.cloudTags.push_back(tag);
  if (withResources)
    for (auto& resource : items.resources)
      if (!unique || !GuidListed(pairing.cloudResources, resource->guid)) pairing.cloudResources.push_back(resource);
}

// A blank note of the same generation as note, so a reading sets the same members.
std::shared_ptr<Note> BlankLike(const Note& note) {
  // Tests the latest generation first. A cast to a base class also succeeds on classes derived
  // from it, so the reverse order could choose a blank that lacks the later members.
  if (dynamic_cast<const Note4*>(&note)) return std::make_shared<Note4>();
  if (dynamic_cast<const Note3*>(&note)) return std::make_shared<Note3>();
  if (dynamic_cast<const Note2*>(&note)) return std::make_shared<Note2>();
  return std::make_shared<Note>();
}

}  // namespace

NoteReplyScan::NoteReplyScan() : scan_(std::make_unique<JsonScan>()) {}

NoteReplyScan::~NoteReplyScan() = default;

void NoteReplyScan::FinishNotebook(Notebook& notebook, std::int32_t deleted) {
  // Catches an empty colour and also a single character such as "#".
  if (notebook.iconColor.size() < kMinIconColorLength) {
    OLOG_WARN("%s .iconColor is empty", notebook.guid);
    notebook.iconColor = kDefaultIconColor;
  }
  notebook.localDataStatus = IElement::kStatusClean;
  notebook.deleted = deleted;
  // A Notebook2 without a usable nameNew takes over name, so name must be filled before this runs.
  if (auto* notebook2 = dynamic_cast<Notebook2*>(&notebook))
    if (notebook2->nameNew.empty() || notebook2->nameNew == Notebook2::kUnsetText) notebook2->nameNew = notebook2->name;
}

void NoteReplyScan::FinishNote(Note& note, std::int64_t conflictTime, std::int32_t deleted) {
  note.localDataStatus = IElement::kStatusClean;
  note.deleted = deleted;
  // A conflictTime of 1700 is kept as "1700". An object that is no Note2 has no place for it, and
  // the value is dropped.
  if (auto* note2 = dynamic_cast<Note2*>(&note)) note2->ex3 = std::to_string(conflictTime);
}

void NoteReplyScan::FinishTag(Tag& tag, std::int32_t deleted) {
  tag.localDataStatus = IElement::kStatusClean;
  tag.deleted = deleted;
}

void NoteReplyScan::FinishResource(Resource& resource, std::int32_t deleted) {
  resource.deleted = deleted;
  resource.localDataStatus = IElement::kStatusClean;
  if (auto* resource4 = dynamic_cast<Resource4*>(&resource)) {
    // A negative category, say -1, becomes 0; other values stay as read.
    if (resource4->category < 0) {
      OLOG_WARN("category < 0, value:%d", resource4->category);
      resource4->category = 0;
    }
  }
}

// Reads the counters, the live lists at the top level, and the same four lists again inside
// "remove" and "delete". All of it goes into locals first, so a reply that fails halfway leaves no
// partial elements in chunk.
bool NoteReplyScan::SyncChunk(const std::string& reply, Chunk& chunk) {
  enum Key { kUpdateCount, kChunkHighUsn, kRemove, kDelete, kFirstList };
  static const JsonKeyTable keys{"updateCount", "chunkHighUsn", "remove", "delete",
                                 "noteBooks",   "notes",        "tags",   "resources"};
  static const JsonKeyTable listKeys{"noteBooks", "notes", "tags", "resources"};
  enum Group { kLive, kRecycled, kGone, kGroups };
  // Indexed by Group; ScanElement stamps the group's state on each of its elements.
  const std::int32_t groupDeleted[kGroups] = {IElement::kDeletedLive, IElement::kDeletedRecycled,
                                              IElement::kDeletedGone};

  std::list<std::shared_ptr<IElement>> lists[kGroups][kListKindCount];
  // Starting from the chunk's own values keeps them when the reply lacks the key.
  std::int64_t updateCount = chunk.updateCount;
  std::int64_t high = chunk.chunkHighUsn;
  bool hasHigh = false;
  std::int32_t entries = 0;

  auto readList = [&](Value& value, int group, int kind) {
    bool isArray = false;
    return Entries(value, isArray, [&](JsonScan::Object& object) {
      std::shared_ptr<IElement> element = ScanElement(kind, object, groupDeleted[group]);
      if (!element) return false;
      // Counts over all groups and kinds: two live notes and one deleted tag give 3.
      ++entries;
      lists[group][kind].push_back(std::move(element));
      return true;
    });
  };
  auto readGroup = [&](Value& value, int group) {
    json_type type;
    if (value.type().get(type) != simdjson::SUCCESS) return false;
    // null is passed over quietly; another type is logged by the jsoncpp reading.
    if (type == json_type::null) return JsonScan::Check(value);
    JsonScan::Object object;
    if (type != json_type::object || value.get_object().get(object) != simdjson::SUCCESS) return false;
    // Positions in listKeys run from 0 to 3 like ListKind, so a position serves as the kind
    // unchanged.
    return JsonScan::Members(object, listKeys, [&](int kind, Value& list) { return readList(list, group, kind); });
  };

  const Read read = scan_->Envelope(reply, [&](Value& data) {
    JsonScan::Object object;
    if (!ObjectOf(data, object)) return false;
    return JsonScan::Members(object, keys, [&](int position, Value& value) {
      switch (position) {
        case kUpdateCount: return JsonScan::Int64(value, updateCount) != Read::Unsure;
        case kChunkHighUsn: {
          const Read high64 = JsonScan::Int64(value, high);
          // Tells a value the reply held from the chunk's earlier one, which high still has when
          // nothing was stored.
          hasHigh = high64 == Read::Set;
          return high64 != Read::Unsure;
        }
        case kRemove: return readGroup(value, kRecycled);
        case kDelete: return readGroup(value, kGone);
        // Positions 4 to 7 are the live lists: "tags" is 6, and 6 - 4 gives 2, which is kTags.
        default: return readList(value, kLive, position - kFirstList);
      }
    });
  });
  if (read != Read::Set) return false;
  chunk.updateCount = updateCount;
  chunk.chunkHighUsn = high;
  chunk.hasHigh = hasHigh;
  chunk.entries = entries;
  // The elements come out live, recycled, then gone, and within each group as notebooks, notes,
  // tags, resources, whatever order the reply used. splice moves the nodes behind those chunk
  // already has.
  for (auto& group : lists)
    for (auto& list : group) chunk.elements.splice(chunk.elements.end(), list);
  return true;
}

// Works in two steps: the whole page is first staged in a local vector, and only a fully read
// reply then adds pairings to list. The deleted argument overrides the state in each note's JSON,
// while tags and resources keep their own.
bool NoteReplyScan::NotePage(const std::string& reply, std::int32_t deleted, bool withItems,
                                            std::int64_t* lastUsn, std::list<std::shared_ptr<NoteObject>>& list,
                                            NoteDBModule* noteDB, std::int32_t& count) {
  static const JsonKeyTable keys{"notes"};
  struct Staged {
    std::shared_ptr<Note> note;
    Items items;
  };
  std::vector<Staged> page;
  const Read read = scan_->Envelope(reply, [&](Value& data) {
    JsonScan::Object object;
    json_type type;
    if (data.type().get(type) != simdjson::SUCCESS) return false;
    // A payload of another shape holds no page.
    if (type != json_type::object) return JsonScan::Check(data);
    if (data.get_object().get(object) != simdjson::SUCCESS) return false;
    return JsonScan::Members(object, keys, [&](int, Value& notes) {
      bool isArray = false;
      return Entries(notes, isArray, [&](JsonScan::Object& entry) {
        Staged staged{NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion), Items{}};
        Scratch scratch;
        std::uint64_t set = 0;
        // A page never wants "content", so that key is only checked; without withItems the same
        // holds for tags and resources.
        ItemReader items(withItems, withItems, false);
        if (!ScanRecord(entry, NoteTable(), *staged.note, scratch, set, items)) return false;
        FinishNote(*staged.note, scratch.conflictTime, deleted);
        staged.items = std::move(items.items);
        page.push_back(std::move(staged));
        return true;
      });
    });
  });
  if (read != Read::Set) return false;
  for (Staged& staged : page) {
    // Set before the duplicate test, so it ends as the number of the page's last note even if that
    // note was already listed: 7, then 9 leaves 9. An empty page does not touch it.
    if (lastUsn) *lastUsn = staged.note->updateSequenceNum;
    // The list grows in this loop, so a note is compared with earlier ones of this page as well as
    // with those the caller passed in.
    if (GuidListed(list, staged.note->guid)) continue;
    auto pairing = std::make_shared<NoteObject>();
    pairing->InitCloud(staged.note, noteDB, nullptr);
    list.push_back(pairing);
    if (withItems) AppendScannedItems(staged.items, *pairing, true, true, false);
  }
  // Counts the notes read, not those added: three notes of which one was already listed give 3,
  // while list grows by 2.
  count = static_cast<std::int32_t>(page.size());
  return true;
}

// Updates an existing note from a reply that may hold only some of its members. The reply is read
// into a blank note, and the bits in set tell which members to carry over, so a failed reading
// never leaves note half changed.
bool NoteReplyScan::NoteAndContent(const std::string& reply, Note& note, std::string& content,
                                                  bool& hasContent, NoteObject* pairing, const ContentItems& items) {
  const RecordTable<Note>& table = NoteTable();
  std::shared_ptr<Note> read = BlankLike(note);
  Scratch scratch;
  std::uint64_t set = 0;
  // Without a pairing there is nowhere to put tags and resources, so they are only checked.
  ItemReader reader(pairing && items.withTags, pairing && items.withResources, true);
  const Read result = scan_->Envelope(reply, [&](Value& data) {
    JsonScan::Object object;
    return ObjectOf(data, object) && ScanRecord(object, table, *read, scratch, set, reader);
  });
  if (result != Read::Set) return false;
  // Only the members the reply held change: the others keep what the note had.
  Scratch unused;
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    // A reply with only "title" sets bit 5, and index 5 alone is copied. conflictTime is left out
    // because its value lies in scratch and reaches the note through FinishNote below.
    if (!(set & (std::uint64_t{1} << i)) || table.fields[i].at == &ConflictTimeSlot) continue;
    // Only the target needs a null test: a set bit proves that at found the member in the blank
    // note.
    void* to = table.fields[i].at(note, unused);
    if (to) CopyKind(table.fields[i].kind, to, table.fields[i].at(*read, scratch));
  }
  // Passing note.deleted back keeps the state, be it copied from the reply or the one the note
  // had.
  FinishNote(note, scratch.conflictTime, note.deleted);
  hasContent = reader.hasContent;
  if (hasContent) content = std::move(reader.content);
  if (pairing) AppendScannedItems(reader.items, *pairing, items.withTags, items.withResources, items.unique);
  return true;
}

// Handles a reply whose data is the content text itself. True with isText false means the reply
// was read but gave no text; content is then unchanged.
bool NoteReplyScan::ContentText(const std::string& reply, std::string& content, bool& isText) {
  std::string text;
  bool textRead = false;
  const Read read = scan_->Envelope(reply, [&](Value& data) {
    const Read got = JsonScan::String(data, text);
    textRead = got == Read::Set;
    return got != Read::Unsure;
  });
  if (read != Read::Set) return false;
  isText = textRead;
  if (isText) content = std::move(text);
  return true;
}

}  // namespace SyncService
