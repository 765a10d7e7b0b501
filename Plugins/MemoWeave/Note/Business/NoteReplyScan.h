#pragma once
// The note API's large replies (sync chunks, note pages, contents) read with the on-demand reader
// straight into records. Each reading gives true with the records the jsoncpp mapping of the same
// reply gives, or false with nothing of the caller's changed, and the caller then reads the reply
// the jsoncpp way: malformed and odd replies keep their old records, log records and codes.
#include <cstdint>
#include <list>
#include <memory>
#include <string>


namespace SystemTool {
namespace IO {
class JsonScan;
}
}  // namespace SystemTool

namespace SyncService {

class IElement;
class Note;
class Notebook;
class Tag;
class Resource;
class NoteObject;
class NoteDBModule;

class NoteReplyScan {
 public:
  NoteReplyScan();
  ~NoteReplyScan();
  NoteReplyScan(const NoteReplyScan&) = delete;
  NoteReplyScan& operator=(const NoteReplyScan&) = delete;

  // What a sync chunk's payload gives; the counts start as the caller's.
  struct Chunk {
    std::int64_t updateCount = 0;
    std::int64_t chunkHighUsn = 0;
    bool hasHigh = false;
    std::int32_t entries = 0;  // object entries of every list
    // Live lists, then "remove", then "delete"; each as noteBooks, notes, tags, resources.
    std::list<std::shared_ptr<IElement>> elements;
  };

  // The content of a note with its attributes and items.
  struct ContentItems {
    bool withTags = true;
    bool withResources = true;
    bool unique = false;  // an item whose guid the pairing lists already is not added again
  };

  bool SyncChunk(const std::string& reply, Chunk& chunk);
  // A page of "notes" as pairings (a guid paired already is skipped, a refused note still moves
  // lastUsn); count is the size of the page.
  bool NotePage(const std::string& reply, std::int32_t deleted, bool withItems, std::int64_t* lastUsn,
                std::list<std::shared_ptr<NoteObject>>& list, NoteDBModule* noteDB, std::int32_t& count);
  // Refreshes note from the reply's attributes (its deleted state from the reply when there);
  // content is set when "content" is a text (hasContent says so); items go to pairing when given.
  bool NoteAndContent(const std::string& reply, Note& note, std::string& content, bool& hasContent,
                      NoteObject* pairing, const ContentItems& items);
  // A reply whose "data" is the content text itself; isText is false for another type.
  bool ContentText(const std::string& reply, std::string& content, bool& isText);

  // What the mappings do after reading the members, shared with the jsoncpp mappings.
  static void FinishNotebook(Notebook& notebook, std::int32_t deleted);
  static void FinishNote(Note& note, std::int64_t conflictTime, std::int32_t deleted);
  static void FinishTag(Tag& tag, std::int32_t deleted);
  static void FinishResource(Resource& resource, std::int32_t deleted);

 private:
  std::unique_ptr<SystemTool::IO::JsonScan> scan_;
};

}  // namespace SyncService
