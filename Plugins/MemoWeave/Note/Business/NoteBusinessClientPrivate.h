#pragma once
// The note client's URL table and the JSON helpers its three request groups share.
#include <json/json.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Plugins/MemoWeave/Note/Business/NoteReplyScan.h"

namespace SyncService {

class NoteBusinessClientPrivate {
 public:
  // Positions in the URL table, in the order of the note API paths.
  enum Url : std::size_t {
    kMigrateSubmit = 0,
    kGetSyncState,
    kGetSyncChunk,
    kCreateSync,
    kUpdateSync,
    kDeleteSync,
    kNotebookGetList,
    kNoteGetAllNote,
    kNoteGetIncludeItem,
    kNoteGetContentAndItem,
    kNoteGetTotalNum,
    kNoteGetContent,
    kNotebookGet,
    kNoteGetNoteForNoteBook,
    kNoteGet,
    kResourceGet,
    kResourceGetStatus,
    kTagGet,
    kCombineSync,
    kGetRecentlyDeleted,
    kUrlCount
  };

  static const std::array<const char*, kUrlCount> kPaths;

  // Rebuilt only when the host text differs from the one the table came from.
  void UpdateDN(const std::string& host);
  const std::string& UrlAt(Url which) const { return urls[which]; }

  std::string domain;
  std::array<std::string, kUrlCount> urls;
  // Kept across replies: its parser's buffers grow to the largest reply once.
  NoteReplyScan scan;
};

namespace NoteJson {

// The member when value is an object holding it, else null: never throws on other shapes.
const Json::Value* Member(const Json::Value& value, const char* name);
// The member when it is an array, else null.
const Json::Value* ArrayMember(const Json::Value& value, const char* name);
// {"guid": guid} and, with ext, "ext": "0".
std::string GuidBody(const std::string& guid, bool withExt);

}  // namespace NoteJson

}  // namespace SyncService
