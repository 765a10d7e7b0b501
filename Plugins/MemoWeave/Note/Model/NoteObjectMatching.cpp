// Filing local rows and cloud records into the pass's list of note pairings.
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/NoteObjectPrivate.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/LogHeader.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

using PairingList = std::list<std::shared_ptr<NoteObject>>;

// Here the value is the status of a stored row that is kept out of pairing, not the state of a
// missing side as in NoteObject::kStateAbsent.
constexpr std::int32_t kStateAbnormal = 10;
const char* const kHandwritingPictureMime = "hdwPic";

// The first pairing from the front with this guid; with cloudOnly, only one holding a cloud copy.
std::shared_ptr<NoteObject> FindNotePairing(PairingList& list, const std::string& guid, bool cloudOnly) {
  for (const auto& pairing : list) {
    if (!pairing || pairing->guid != guid) continue;
    // Skips pairings with just a local side, and those whose cloud note came with an unknown
    // deleted value.
    if (cloudOnly && pairing->cloudState == NoteObject::kStateAbsent) continue;
    return pairing;
  }
  return nullptr;
}

// The pairing of a local tag's or resource's note: found in the list, or made from the note row
// and sent as an update. Null when the row is not there.
std::shared_ptr<NoteObject> LocalOwner(PairingList& list, const std::string& noteGuid, const char* kind,
                                       NoteDBModule* noteDB, FileDBModule* fileDB) {
  if (auto pairing = FindNotePairing(list, noteGuid, false)) return pairing;
  OLOG_WARN("%s did not find note(%s)", kind, noteGuid);
  // The lookup gets a record of the current note generation to fill.
  std::shared_ptr<Note> note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
  // A row that comes back without a guid counts as not found, since a pairing is looked up by its
  // guid.
  if (!noteDB || !noteDB->GetNoteByNoteGUID(noteGuid, note) || note->guid.empty()) {
    OLOG_ERROR("no note was found locally, %s.noteGUID:%s", kind, noteGuid);
    return nullptr;
  }
  auto pairing = std::make_shared<NoteObject>();
  pairing->InitLocal(note, noteDB, fileDB);
  note->localDataStatus = kStateUpdate;
  // InitLocal has copied the row's own status into localState, so the update state is set after
  // it. A clean note with a changed tag would otherwise enter the list with state 0.
  pairing->localState = kStateUpdate;
  list.push_back(pairing);
  return pairing;
}

}  // namespace

void NoteObject::MatchingLocalNote(std::shared_ptr<Note> note, PairingList& list, NoteDBModule* noteDB,
                                   FileDBModule* fileDB) {
  if (!note) return;
  OLOG_SENSITIVE("%s", note->DisPlayInfo());
  // Two kinds of row get no pairing: those already marked abnormal, and notes that were created
  // locally and deleted for good while still in the create state. The second kind is marked
  // abnormal in the table too, so the next pass stops at the first test.
  if (note->localDataStatus == kStateAbnormal ||
      (note->localDataStatus == kStateCreate && note->deleted == IElement::kDeletedGone)) {
    OLOG_WARN("set note(%s).dirty = 0!!!", note->guid);
    if (noteDB) noteDB->NoteSetLocalDataStatus(note->guid, kStateAbnormal);
    return;
  }
  // The pairing may already exist because a tag, a resource or the cloud note came first. The
  // local copy then joins it, and a later row with the same guid replaces the earlier one.
  if (auto pairing = FindNotePairing(list, note->guid, false)) {
    pairing->InitLocal(note, noteDB, fileDB);
    return;
  }
  auto pairing = std::make_shared<NoteObject>();
  pairing->InitLocal(note, noteDB, fileDB);
  list.push_back(pairing);
}

void NoteObject::MatchingLocalTag(std::shared_ptr<Tag> tag, PairingList& list, NoteDBModule* noteDB,
                                  FileDBModule* fileDB) {
  if (!tag) return;
  OLOG_INFO("%s", tag->DisPlayInfo());
  if (tag->localDataStatus == kStateAbnormal) {
    OLOG_WARN("set tag(%s).dirty = 0!!!", tag->guid);
    if (noteDB) noteDB->TagSetAbnormal(tag->guid);
    return;
  }
  // The owner lookup may add the note to the list as an update even when the note itself did not
  // change, so that the tag has a pairing to travel with. Without a note row the tag is left out
  // of the pass.
  if (auto pairing = LocalOwner(list, tag->noteGuid, "tag", noteDB, fileDB)) {
    pairing->localTags.push_back(tag);
    OLOG_INFO("%s <-> %s", tag->guid, pairing->guid);
  }
}

void NoteObject::MatchingLocalResource(std::shared_ptr<Resource> resource, PairingList& list, NoteDBModule* noteDB,
                                       FileDBModule* fileDB) {
  if (!resource) return;
  OLOG_INFO("%s", resource->DisPlayInfo());
  if (resource->mime == kHandwritingMime || resource->mime == kHandwritingPictureMime) {
    OLOG_WARN("the status of the stylus resource changes!");
    // Setting the status here makes the next test catch the resource, so handwriting packages and
    // their pictures are marked in the table and never reach a pairing's local list.
    resource->localDataStatus = kStateAbnormal;
  }
  if (resource->localDataStatus == kStateAbnormal) {
    OLOG_WARN("set resource(%s).dirty = 0!!!", resource->guid);
    if (noteDB) noteDB->ResourceSetAbnormal(resource->guid);
    return;
  }
  if (auto pairing = LocalOwner(list, resource->noteGuid, "resource", noteDB, fileDB)) {
    pairing->localResources.push_back(resource);
    OLOG_INFO("%s <-> %s", resource->guid, pairing->guid);
  }
}

void NoteObject::MatchingCloudNote(std::shared_ptr<Note> note, PairingList& list, NoteDBModule* noteDB,
                                   FileDBModule* fileDB) {
  if (!note) return;
  OLOG_SENSITIVE("%s", note->DisPlayInfo());
  // This is where both sides meet: a local pairing with the same guid gains its cloud copy, and a
  // note known just to the cloud gets a new pairing.
  if (auto pairing = FindNotePairing(list, note->guid, false)) {
    // The result is not used. After an unknown deleted value the pairing stays in the list with an
    // absent cloud state, and cloud tags and resources will not find it.
    pairing->InitCloud(note, noteDB, fileDB);
    return;
  }
  auto pairing = std::make_shared<NoteObject>();
  pairing->InitCloud(note, noteDB, fileDB);
  list.push_back(pairing);
}

bool NoteObject::MatchingCloudTag(std::shared_ptr<Tag> tag, PairingList& list, NoteDBModule*, FileDBModule*) {
  if (!tag) return false;
  OLOG_INFO("%s", tag->DisPlayInfo());
  // The note must have been filed from the cloud before its tags. A pairing with a local side
  // alone does not count, and false tells the caller that the tag was not taken.
  auto pairing = FindNotePairing(list, tag->noteGuid, true);
  if (!pairing) return false;
  pairing->cloudTags.push_back(tag);
  return true;
}

bool NoteObject::MatchingCloudResource(std::shared_ptr<Resource> resource, PairingList& list, NoteDBModule* noteDB,
                                       FileDBModule* fileDB) {
  if (!resource) return false;
  OLOG_INFO("%s", resource->DisPlayInfo());
  if (resource->deleted != IElement::kDeletedGone) {
    if (auto pairing = FindNotePairing(list, resource->noteGuid, true)) {
      pairing->cloudResources.push_back(resource);
      return true;
    }
    OLOG_WARN("resource(%s) did not find Note", resource->guid);
    // No cloud note came along for this resource, so it is written at once through a short-lived
    // pairing that has just the tables. That pairing holds no cloud note, so a handwriting package
    // cannot rebuild any markup. The result is false even when the write works, because no pairing
    // in the list took the resource.
    NoteObject temporary;
    temporary.SetNoteDBModule(noteDB);
    temporary.SetFileDBModule(fileDB);
    temporary.WriteResource(resource);
    return false;
  }
  // For a resource deleted for good, the owner is taken from the stored row, not from the noteGuid
  // of the cloud record.
  std::shared_ptr<Resource> stored = NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion);
  if (noteDB) noteDB->GetResourceByResourceGUID(resource->guid, stored);
  for (const auto& pairing : list) {
    // The cloud note is tested as well as the state, because its guid is read on the next line.
    if (!pairing || pairing->cloudState == NoteObject::kStateAbsent || !pairing->cloudNote) continue;
    if (pairing->cloudNote->guid != stored->noteGuid) continue;
    pairing->cloudResources.push_back(resource);
    OLOG_INFO("resource(%s)[deleted == -1] <-> note(%s)", resource->guid, pairing->guid);
    return true;
  }
  // With no owner in this pass the deletion is written straight to the row; there is no file to
  // fetch.
  if (noteDB) noteDB->WriteCloudElementLocally(resource);
  return false;
}

}  // namespace SyncService
