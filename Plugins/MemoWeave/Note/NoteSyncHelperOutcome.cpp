// The outcomes of the note conflict rules: a cloud copy written locally, one copy covering the
// other, both kept, and the tag rules they share.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"
#include "base/LogHeader.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

// The values Double gives a row under its new guid: a negative sequence number, a set dirty mark
// and row status 0, so the copy starts as one still to be sent.
constexpr std::int64_t kRekeyedUsn = -1;
constexpr std::int32_t kRekeyedDirty = 1;
constexpr std::int32_t kRekeyedRowStatus = 0;
const char* const kGoneValue = "-1";
const char* const kDirtyValue = "1";
const char* const kCleanValue = "0";

// A re-keyed resource becomes new, or abnormal when it was on its way out.
std::int32_t RekeyedStatus(std::int32_t status) {
  // A range test, so it depends on the order of the constants: a value from kStatusClean up to
  // kStatusUpdate becomes a create.
  if (status >= IElement::kStatusClean && status <= IElement::kStatusUpdate) return IElement::kStatusCreate;
  if (status == IElement::kStatusRemove || status == IElement::kStatusDelete) return IElement::kStatusAbnormal;
  return status;
}

// One second ahead of the current whole second, in milliseconds.
std::int64_t ConflictTime() {
  // Cut to whole seconds before the extra second is added: a clock at 12.7 s gives 12, then 12000
  // + 1000 = 13000.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return static_cast<std::int64_t>(seconds) * kMsPerSecond + kMsPerSecond;
}

// Merges rows read from the database into the list a pairing holds. With below set, statuses from
// limit upward are skipped; without it, only limit itself. A guid already held keeps its element
// in memory and takes only the stored id, so changes made in memory survive.
template <typename Element>
void JoinStored(std::list<std::shared_ptr<Element>>& held, const std::list<std::shared_ptr<Element>>& read,
                std::int32_t limit, bool below) {
  for (const auto& element : read) {
    if (!element) continue;
    if (below ? element->localDataStatus >= limit : element->localDataStatus == limit) continue;
    auto same = std::find_if(held.begin(), held.end(),
                             [&](const std::shared_ptr<Element>& h) { return h && h->guid == element->guid; });
    if (same != held.end())
      (*same)->id = element->id;
    else
      held.push_back(element);
  }
}

}  // namespace

// Returns true when there is nothing to write and also when the write fails; only a missing or
// stopped sync gives false. A failed write shows in the log and in the sequence number passed to
// HoldUsn.
bool NoteSyncHelperPrivate::CloudtoLocal(const std::shared_ptr<NoteObject>& pairing, SocketMsg& msg) {
  if (!pairing || !pairing->cloudNote || pairing->cloudState == NoteObject::kStateAbsent) return true;
  if (!controlInfo || !controlInfo->IsSync()) return false;
  const bool contentMissing = pairing->cloudNote->ex1 == NoteControlInfo::SyncFailure;
  std::shared_ptr<Note> stored;
  if (noteDB) {
    SQLOperatorType op = SQLOperatorType::Insert;
    // stored holds the cloud note, not the old row; later lines only test it to learn that a row
    // of this guid existed before the write.
    if (noteDB->Exists(pairing->cloudNote, op) && op == SQLOperatorType::Update) stored = pairing->cloudNote;
  }
  // A copy without its content never overwrites the row the user has; the next pass fetches it.
  if (contentMissing && stored) {
    OLOG_WARN("%s, cloud content not fetched, local row kept", pairing->guid);
    return true;
  }
  pairing->SetFileDBModule(fileDB.get());
  pairing->SetNoteDBModule(noteDB.get());
  pairing->CloudtoLocal();
  if (noteDB) {
    // The row is the cloud's copy now: nothing of it waits for an upload.
    if (pairing->NoteRowWritten()) {
      if (stored) noteDB->UpdateElementLocalVaule(pairing->cloudNote, kDirtyColumn, kCleanValue, false, std::string());
    } else {
      OLOG_ERROR("%s, cloud copy not written", pairing->guid);
      HoldUsn(pairing->cloudNote->updateSequenceNum);
    }
  }
  if (!contentMissing && stored && noteDB) noteDB->NoteSetEx1(pairing->guid, kContentFetched);
  for (const auto& notice : pairing->PopMsg()) msg.PushElement(notice.type, notice.guid, notice.status);
  return true;
}

// Reads only the kinds asked for. Tags leave out just the abnormal ones, while resources leave out
// every status from abnormal upward.
bool NoteSyncHelperPrivate::LocalNoteGetContentAndItem(const std::shared_ptr<NoteObject>& pairing, bool tags,
                                                       bool resources, bool note) {
  if (!pairing || !noteDB) return true;
  if (tags) {
    std::list<std::shared_ptr<Tag>> read;
    noteDB->GetTagByNoteGUID(pairing->guid, read);
    JoinStored(pairing->localTags, read, IElement::kStatusAbnormal, false);
  }
  if (resources) {
    std::list<std::shared_ptr<Resource>> read;
    noteDB->GetResourceByNoteGUID(pairing->guid, read);
    JoinStored(pairing->localResources, read, IElement::kStatusAbnormal, true);
  }
  if (note && pairing->localNote) noteDB->GetNoteByNoteGUID(pairing->guid, pairing->localNote);
  return true;
}

// The local note wins. Clean resources are first marked as updates so that they go up with the
// note, and the tags are settled before LocaltoCloud runs on the pairing.
bool NoteSyncHelperPrivate::LocalCoverCloud(const std::shared_ptr<NoteObject>& pairing, SocketMsg& msg) {
  for (const auto& resource : pairing->localResources)
    if (resource && resource->localDataStatus == IElement::kStatusClean) resource->localDataStatus = IElement::kStatusUpdate;
  WriteCloudTagtoLocal(pairing, msg, true);
  return LocaltoCloud(pairing);
}

// The cloud note wins. With local resources A, B and C, a cloud note that has A and local text
// that mentions B, A leaves the local list, B stays and C is marked deleted.
bool NoteSyncHelperPrivate::CloudCoverLocal(const std::shared_ptr<NoteObject>& pairing, SocketMsg& msg) {
  std::list<std::shared_ptr<Resource>> remaining = pairing->localResources;
  for (const auto& cloud : pairing->cloudResources) {
    if (!cloud) continue;
    remaining.remove_if([&](const std::shared_ptr<Resource>& r) { return r && r->guid == cloud->guid; });
    pairing->localResources.remove_if([&](const std::shared_ptr<Resource>& r) { return r && r->guid == cloud->guid; });
  }
  const std::string content = pairing->localNote ? pairing->localNote->contentNote : std::string();
  std::vector<std::string> sqls;
  for (const auto& resource : remaining) {
    if (!resource || content.find(resource->guid) != std::string::npos) continue;
    sqls.push_back(resource->GetSetSQL("deleted", kGoneValue, false, std::string()));
    // With the dirty mark cleared, the row does not wait for an upload of this deletion.
    sqls.push_back(resource->GetSetSQL("dirty", kCleanValue, false, std::string()));
    msg.PushElement(NoteElementType::Resource, resource->guid, IElement::kDeletedGone);
  }
  if (!sqls.empty() && (!noteDB || !noteDB->Transaction(sqls))) OLOG_ERROR("update attribute fail");
  WriteCloudTagtoLocal(pairing, msg, false);
  return CloudtoLocal(pairing, msg);
}

// Keeps both copies. The local note and its resources move to new guids, then CloudtoLocal writes
// the cloud note under the old guid and LocaltoCloud sends the moved copy as a new note. The
// re-keying must come first, or the cloud note would meet the local row under the same guid.
bool NoteSyncHelperPrivate::Double(const std::shared_ptr<NoteObject>& pairing, SocketMsg& msg) {
  const std::string oldGuid = pairing->guid;
  const std::string newGuid = Tool::GetGUID();
  OLOG_WARN("Replace the GUID. old:%s new:%s", oldGuid, newGuid);
  std::shared_ptr<Note> local = pairing->localNote;
  std::string content = local ? local->contentNote : std::string();
  // Every re-keying statement in one transaction, so a crash never leaves resources of a note
  // that is not there.
  std::vector<std::string> rekey;
  for (const auto& resource : pairing->localResources) {
    if (!resource) continue;
    const std::string oldResource = resource->guid;
    // Each move is announced as a pair: the old guid as gone here, the new one as changed below.
    msg.PushElement(NoteElementType::Resource, oldResource, IElement::kDeletedGone);
    const std::string newResource = Tool::GetGUID();
    Tool::ReplaceString(resource->name, oldResource, newResource);
    rekey.push_back(NoteDBModule::CleansResourceStatement(newResource, resource->name, kRekeyedUsn,
                                                          kRekeyedRowStatus, kRekeyedDirty, newGuid, oldResource));
    // The text refers to resources by guid, so each old one is replaced; the result goes to the
    // row through rekey and to local->contentNote further down.
    Tool::ReplaceString(content, oldResource, newResource);
    resource->guid = newResource;
    resource->noteGuid = newGuid;
    resource->localDataStatus = RekeyedStatus(resource->localDataStatus);
    msg.PushElement(NoteElementType::Resource, newResource, kNoticeChanged);
  }
  rekey.push_back(
      NoteDBModule::CleansNoteStatement(newGuid, kRekeyedUsn, kRekeyedRowStatus, kRekeyedDirty, content, oldGuid));
  if (!noteDB || !noteDB->Transaction(rekey)) OLOG_ERROR("replace note fail.");
  msg.PushElement(NoteElementType::Note, oldGuid, IElement::kDeletedGone);
  if (local) {
    local->contentNote = content;
    local->localDataStatus = IElement::kStatusCreate;
    local->guid = newGuid;
  }
  pairing->localState = IElement::kStatusCreate;
  const std::int64_t conflict = ConflictTime();
  const std::string conflictText = std::to_string(conflict);
  if (local) {
    local->ex3 = conflictText;
    local->createTime = conflict;
    local->updateTime = conflict;
    // Built after local->guid has changed, because the row now stands under the new guid.
    std::vector<std::string> times = {local->GetSetSQL("ex3", conflictText, true, std::string()),
                                      local->GetSetSQL("createTime", conflictText, false, std::string()),
                                      local->GetSetSQL("updateTime", conflictText, false, std::string())};
    if (!noteDB || !noteDB->Transaction(times)) OLOG_ERROR("replace note fail.");
  }
  msg.PushElement(NoteElementType::Note, newGuid, kNoticeChanged);
  CloudtoLocal(pairing, msg);
  LocaltoCloud(pairing);
  return true;
}

// Writes each cloud tag and drops the local one of the same guid, then cuts the note's live tags
// to tagCountMax. localWins decides how a cut tag's deletion is passed on: through localTags in
// this pass, or by a dirty mark in the row. Without cloud tags it returns at once and cuts
// nothing.
void NoteSyncHelperPrivate::WriteCloudTagtoLocal(const std::shared_ptr<NoteObject>& pairing, SocketMsg& msg,
                                                 bool localWins) {
  if (pairing->cloudTags.empty()) return;
  for (const auto& tag : pairing->cloudTags) {
    if (!tag) continue;
    OLOG_INFO("write cloud tag:%s", tag->guid);
    msg.PushElement(NoteElementType::Tag, tag->guid, tag->deleted);
    WriteCloudElement(tag);
    auto same = std::find_if(pairing->localTags.begin(), pairing->localTags.end(),
                             [&](const std::shared_ptr<Tag>& t) { return t && t->guid == tag->guid; });
    if (same != pairing->localTags.end()) {
      OLOG_INFO("cull int the local tag:%s", tag->guid);
      pairing->localTags.erase(same);
    }
  }
  pairing->cloudTags.clear();
  if (!noteDB) return;
  std::list<std::shared_ptr<Tag>> read;
  const std::string noteGuid = pairing->localNote ? pairing->localNote->guid : pairing->guid;
  // Read again after the writes above, so the count covers local and cloud tags together.
  noteDB->GetTagByNoteGUID(noteGuid, read);
  std::vector<std::shared_ptr<Tag>> live;
  for (const auto& tag : read)
    if (tag && tag->deleted == IElement::kDeletedLive) live.push_back(tag);
  const auto keep = static_cast<std::size_t>(NoteControlInfo::tagCountMax);
  if (live.size() <= keep) return;
  std::stable_sort(live.begin(), live.end(), Tag::CompareCreateTime);
  std::vector<std::string> sqls;
  // With a limit of 5 and 7 live tags, those at places 5 and 6 of the sorted list are deleted;
  // tags of equal rank keep the order they were read in.
  for (std::size_t i = keep; i < live.size(); ++i) {
    const auto& tag = live[i];
    OLOG_INFO("delete tag:%s name:%s", tag->guid, tag->name);
    sqls.push_back(tag->GetSetSQL("deleted", kGoneValue, false, std::string()));
    tag->deleted = IElement::kDeletedGone;
    tag->localDataStatus = IElement::kStatusDelete;
    msg.PushElement(NoteElementType::Tag, tag->guid, IElement::kDeletedGone);
    // CloudCoverLocal does not send the note up afterwards, so the deletion waits in the row as a
    // dirty change.
    if (!localWins) {
      sqls.push_back(tag->GetSetSQL("dirty", kDirtyValue, false, std::string()));
      continue;
    }
    auto held = std::find_if(pairing->localTags.begin(), pairing->localTags.end(),
                             [&](const std::shared_ptr<Tag>& t) { return t && t->guid == tag->guid; });
    // Cloud tags were taken out of localTags above, so a cut one has to be put back for
    // LocaltoCloud to find its deletion.
    if (held == pairing->localTags.end()) {
      pairing->localTags.push_back(tag);
      continue;
    }
    (*held)->deleted = IElement::kDeletedGone;
    (*held)->localDataStatus = IElement::kStatusDelete;
    // A tag without a positive sequence number has no cloud copy to delete: it loses its dirty
    // mark and leaves the list.
    if ((*held)->updateSequenceNum <= 0) {
      OLOG_WARN("don't need to upload, tag:%s", (*held)->guid);
      sqls.push_back(tag->GetSetSQL("dirty", kCleanValue, false, std::string()));
      pairing->localTags.erase(held);
    }
  }
  if (!noteDB->Transaction(sqls)) OLOG_ERROR("update tag fail");
}

}  // namespace SyncService
