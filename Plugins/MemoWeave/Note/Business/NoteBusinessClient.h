#pragma once
// The note client of the business server: downloads changes in chunks, uploads a packet in one
// combined request, pages through the first-sync lists and fetches contents and single elements.
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Business/BusinessClientModule.h"
#include "Plugins/MemoWeave/Common/Model/IElement.h"

namespace Json {
class Value;
}

namespace SyncService {

class Note;
class Notebook;
class Tag;
class Resource;
class NoteObject;
class NoteDBModule;
class NoteBusinessClientPrivate;

class NoteBusinessClient : public BusinessClientModule {
 public:
  NoteBusinessClient();
  ~NoteBusinessClient() override;

  // Sync chunks.
  bool SyncGetSyncChunk(SyncType type, std::int64_t afterUsn, std::int32_t maxEntries, std::int64_t& updateCount,
                        std::int64_t& chunkHighUsn, std::list<std::shared_ptr<IElement>>* elements);
  // Turns one array member of a chunk payload into records; hasLive is set when a live array
  // held an element. Returns the number of entries that were objects.
  std::int32_t GetSyncChunkFormat(const Json::Value& data, const char* name, NoteElementType kind,
                                  std::int32_t deleted, std::list<std::shared_ptr<IElement>>* elements,
                                  bool& hasLive);

  // The mappings from one cloud JSON element into a record of the matching kind; deleted is the
  // state the record gets whatever the JSON says. False only when the record is of another kind.
  static bool FormattingJsonNotebook(const Json::Value& json, const std::shared_ptr<IElement>& element,
                                     std::int32_t deleted);
  static bool FormattingJsonNote(const Json::Value& json, const std::shared_ptr<IElement>& element,
                                 std::int32_t deleted);
  static bool FormattingJsonTag(const Json::Value& json, const std::shared_ptr<IElement>& element,
                                std::int32_t deleted);
  static bool FormattingJsonResource(const Json::Value& json, const std::shared_ptr<IElement>& element,
                                     std::int32_t deleted);

  // Combined upload.
  bool SyncCombineSync(std::int64_t& updateCount, std::list<std::shared_ptr<IElement>>* packet, std::int32_t& code,
                       std::string& response);
  void SyncCombineSyncFormatting(std::int64_t lastUpdateCount, std::list<std::shared_ptr<IElement>>* packet,
                                 std::string* body);

  // First-sync lists.
  bool NoteGetTotalNum(std::int32_t& total);
  bool NoteBookGetList(std::int64_t& beforeUsn, std::int32_t maxEntries, bool& hasMore,
                       std::list<std::shared_ptr<Notebook>>& list);
  bool NoteGetAllNote(std::int32_t maxEntries, std::int32_t pageNum, std::int32_t sortField, std::int32_t& count,
                      std::list<std::shared_ptr<NoteObject>>& list, NoteDBModule* noteDB);
  bool GetRecentlyDeleted(std::int64_t& beforeUsn, std::int32_t maxEntries, std::int32_t& count,
                          std::list<std::shared_ptr<NoteObject>>& list, NoteDBModule* noteDB);

  // Contents; the two static ones use a client of their own and may run on any thread.
  static bool AsyncNoteGetContent(std::shared_ptr<Note> note);
  static bool AsyncNoteGetContentAndItem(NoteObject* pairing);
  bool CloudNoteGetContentAndItem(NoteObject* pairing, bool withTags, bool withResources);
  bool NoteGetContentandAttr(std::shared_ptr<Note> note);

  // Single refreshes.
  bool NotebookGet(std::shared_ptr<Notebook> notebook);
  bool TagGet(std::shared_ptr<Tag> tag);
  bool ResourceGet(std::shared_ptr<Resource> resource);

  bool MigrateSubmit(std::int32_t& code);

 private:
  // One request of the URL table: the reply's data, or false with the failure logged.
  bool PostBody(std::size_t url, const std::string& body, Json::Value& data);
  // PostBody in its two halves: the reply text, then its jsoncpp reading.
  bool PostReply(std::size_t url, const std::string& body, std::string& response);
  bool ReadBody(std::size_t url, const std::string& response, Json::Value& data);
  // A single refresh: the element's deleted state and fields from the reply (defined where used).
  template <typename Record, typename Format>
  bool RefreshElement(std::size_t url, bool withExt, const std::shared_ptr<Record>& element, Format format);

  std::unique_ptr<NoteBusinessClientPrivate> p;
};

}  // namespace SyncService
