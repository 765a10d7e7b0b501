// Re-keying of NoteDBModule: one note with its tags and resources under new guids, all or nothing.
#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModulePrivate.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"

namespace SyncService {

namespace {

using GuidPairs = std::vector<std::pair<std::string, std::string>>;

// What a re-keyed row carries: unknown to the server, to be uploaded, no failure mark.
constexpr std::int64_t kRekeyedUsn = -1;
constexpr std::int32_t kRekeyedStatus = 0;
constexpr std::int32_t kRekeyedDirty = 1;

const char* const kNoDatabase = "Database operation failure.";

std::string RekeyTagSql(const std::string& guid, const std::string& noteGuid, const std::string& oldGuid) {
  return SFormat(
      "update Tag set guid = '{0}', updateSequenceNum = {1}, dirty = {2}, localDataStatus = {3}, noteGuid = '{4}' "
      "where guid = '{5}';",
      Tool::TransferredStrForSql(guid), kRekeyedUsn, kRekeyedDirty, kRekeyedStatus,
      Tool::TransferredStrForSql(noteGuid), Tool::TransferredStrForSql(oldGuid));
}

// The new guid paired with old; false when there is none or it is empty.
bool NewGuidOf(const GuidPairs& pairs, const std::string& old, std::string& newGuid) {
  auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == old; });
  if (it == pairs.end() || it->second.empty()) return false;
  newGuid = it->second;
  return true;
}

// Every occurrence of an old guid replaced by its new one, as plain text and in one pass over the
// text; where two old guids start at the same place the longer one wins.
std::string ReplaceGuids(const std::string& text, GuidPairs pairs) {
  pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first.empty(); }),
              pairs.end());
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto match = std::find_if(pairs.begin(), pairs.end(),
                              [&](const auto& p) { return text.compare(pos, p.first.size(), p.first) == 0; });
    if (match == pairs.end()) {
      out += text[pos++];
    } else {
      out += match->second;
      pos += match->first.size();
    }
  }
  return out;
}

}  // namespace

bool NoteDBModule::RekeyNote(const std::string& oldGuid, const std::string& newGuid, const GuidPairs& tagGuids,
                             const GuidPairs& resourceGuids) {
  if (newGuid.empty()) {
    OLOG_ERROR("no new guid for note:%s", oldGuid);
    return false;
  }
  std::shared_ptr<Note> note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
  std::list<std::shared_ptr<Tag>> tags;
  std::list<std::shared_ptr<Resource>> resources;
  if (!GetNoteByNoteGUID(oldGuid, note) || !GetTagByNoteGUID(oldGuid, tags) ||
      !GetResourceByNoteGUID(oldGuid, resources)) {
    OLOG_ERROR("note to re-key not read:%s", oldGuid);
    return false;
  }
  std::vector<std::string> sqls;
  for (const auto& tag : tags) {
    std::string tagGuid;
    if (!NewGuidOf(tagGuids, tag->guid, tagGuid)) {
      OLOG_ERROR("no new guid for tag:%s of note:%s", tag->guid, oldGuid);
      return false;
    }
    sqls.push_back(RekeyTagSql(tagGuid, newGuid, tag->guid));
  }
  GuidPairs replaced;
  for (const auto& resource : resources) {
    std::string resourceGuid;
    if (!NewGuidOf(resourceGuids, resource->guid, resourceGuid)) {
      OLOG_ERROR("no new guid for resource:%s of note:%s", resource->guid, oldGuid);
      return false;
    }
    replaced.emplace_back(resource->guid, resourceGuid);
    sqls.push_back(CleansResourceStatement(resourceGuid, ReplaceGuids(resource->name, {replaced.back()}), kRekeyedUsn,
                                           kRekeyedStatus, kRekeyedDirty, newGuid, resource->guid));
  }
  // The note row is found by its old guid until this last statement.
  sqls.push_back(CleansNoteStatement(newGuid, kRekeyedUsn, kRekeyedStatus, kRekeyedDirty,
                                     ReplaceGuids(note->contentNote, replaced), oldGuid));
  if (Transaction(sqls)) return true;
  OLOG_ERROR("%s", d->database ? d->database->failureText : kNoDatabase);
  return false;
}

}  // namespace SyncService
