/*
 * Holds both sides of one note and answers what a sync pass asks about them: which local rows and
 * disk files can go, and whether a resource's file must be uploaded. InitLocal and InitCloud each
 * hand in one copy with the borrowed tables and set the guid and state the rest relies on. The tag
 * and resource lists are filled separately, so they have to be complete before the clearing and
 * upload checks are asked. Change notices gather in the private part until PopMsg takes them.
 */
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"

#include <cctype>
#include <cstdlib>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Model/ElementFactory.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Note/Business/NoteCloudDiskTask.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteObjectPrivate.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

// A stored folder path this short is no folder of an unpacked package.
constexpr std::size_t kMinFolderPathLength = 3;

// The leading decimal digits of a text; 0 when it does not start with one.
std::int64_t LeadingNumber(const std::string& text) {
  // The cast matters because std::isdigit is undefined for a negative char, such as a byte of
  // UTF-8 text. The test also turns away a sign or leading blank that strtoll would accept, so
  // "-5" gives 0.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
  // Reading stops at the first character that is no digit: "1700abc" gives 1700.
  return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

NoteObject::NoteObject() : priv(std::make_unique<NoteObjectPrivate>()) {}

NoteObject::~NoteObject() {
  // Left to themselves the members would go in reverse order of declaration, priv first. These
  // resets let priv outlive the client, the task and the copies.
  cloudDiskClient.reset();
  cloudDiskTask.reset();
  cloudNote.reset();
  localNote.reset();
  cloudTags.clear();
  cloudResources.clear();
  priv.reset();
}

void NoteObject::DestoryTask() {
  cloudDiskClient.reset();
  cloudDiskTask.reset();
}

void NoteObject::SetNoteDBModule(NoteDBModule* noteDB) { priv->noteDB = noteDB; }

void NoteObject::SetFileDBModule(FileDBModule* fileDB) { priv->fileDB = fileDB; }

bool NoteObject::InitLocal(std::shared_ptr<Note> note, NoteDBModule* noteDB, FileDBModule* fileDB) {
  priv->owner = this;
  priv->noteDB = noteDB;
  priv->fileDB = fileDB;
  // A null note still leaves the tables set; guid, localNote and localState keep what they had.
  if (!note) {
    OLOG_ERROR("no local note");
    return true;
  }
  guid = note->guid;
  localNote = note;
  localState = note->localDataStatus;
  return true;
}

bool NoteObject::InitCloud(std::shared_ptr<Note> note, NoteDBModule* noteDB, FileDBModule* fileDB) {
  priv->owner = this;
  priv->noteDB = noteDB;
  priv->fileDB = fileDB;
  if (!note) {
    OLOG_ERROR("state exception(%s)", guid);
    cloudState = kStateAbsent;
    return false;
  }
  guid = note->guid;
  // The copy is kept before its deleted value is judged, so an unknown value leaves a pairing with
  // a cloud note but an absent state. Lookups that ask for a cloud side pass over such a pairing.
  cloudNote = note;
  switch (note->deleted) {
    case IElement::kDeletedLive: cloudState = kStateUpdate; return true;
    case IElement::kDeletedRecycled: cloudState = kStateRemove; return true;
    case IElement::kDeletedGone: cloudState = kStateDelete; return true;
    default:
      cloudState = kStateAbsent;
      OLOG_ERROR("state exception(%s)", guid);
      return false;
  }
}

std::list<HasNewData> NoteObject::PopMsg() {
  std::list<HasNewData> taken;
  // Splicing moves the list nodes over without copying a notice and leaves the queue empty.
  taken.splice(taken.end(), priv->notices);
  return taken;
}

bool NoteObject::IfNotDirtyClearIt(std::list<std::string>& folders, std::list<std::string>& files) {
  if (!localNote) {
    OLOG_WARN("no local copy:%s", guid);
    return true;
  }
  if (localNote->dirty == kDirty) {
    OLOG_INFO("(dirty)note:%s", localNote->guid);
    return true;
  }
  NoteDBModule* noteDB = priv->noteDB;
  FileDBModule* fileDB = priv->fileDB;
  if (!localTags.empty() && noteDB) noteDB->DeleteTagSync(localNote->guid);
  if (localResources.empty()) return true;
  // The rows can go before the loop because the loop works from the resources held in memory, not
  // from the table.
  if (noteDB) noteDB->DeleteResourceSync(localNote->guid);
  for (const auto& resource : localResources) {
    if (!resource || resource->mime == kTableMime || resource->fileID.empty()) continue;
    // A folder path takes in the whole unpacked package, so the single files are not looked up.
    // With an ex1 of two characters or fewer, the File row supplies the file and thumbnail paths
    // instead.
    if (resource->ex1.size() >= kMinFolderPathLength) {
      folders.push_back(resource->ex1);
    } else if (fileDB) {
      auto file = ElementFactory::MakeNoteFile(NoteControlInfo::FileVersion);
      if (file && fileDB->GetFileByFileGUID(resource->fileID, file)) {
        if (!file->path.empty()) files.push_back(file->path);
        if (!file->thumbPath.empty()) files.push_back(file->thumbPath);
      }
    }
    // This has to follow the lookup above, which reads the paths from the same row.
    if (fileDB) fileDB->DeleteFileRecord(resource->fileID);
  }
  return true;
}

std::string NoteObject::DisplayTime() {
  // A copy of a class without these times casts to null just like a missing one, so both cases
  // give the empty text.
  auto local = std::dynamic_pointer_cast<Note2>(localNote);
  auto cloud = std::dynamic_pointer_cast<Note2>(cloudNote);
  if (!local || !cloud) return std::string();
  return SFormat(
      "(local)contentUpdateTime:{0} attrUpdateTime:{1} updateTime:{2} (cloud)contentUpdateTime:{3} "
      "attrUpdateTime:{4} updateTime:{5} lastContentUpdateTime:{6}",
      local->contentUpdateTime, local->attrUpdateTime, local->updateTime, cloud->contentUpdateTime,
      cloud->attrUpdateTime, cloud->updateTime, LeadingNumber(local->ex2));
}

bool NoteObject::CheckLocalResourceUpload(std::shared_ptr<Resource> resource) {
  if (!resource || resource->mime == kTableMime) return false;
  for (const auto& twin : cloudResources) {
    if (!twin || twin->guid != resource->guid) continue;
    if (twin->deleted == IElement::kDeletedGone && resource->deleted != IElement::kDeletedGone) {
      // The change is made on the shared record itself, so whoever sends the resource later sees
      // it as an update.
      resource->localDataStatus = kStateUpdate;
      return true;
    }
    // The first cloud record with this guid decides; if it does not call for a resend, the
    // resource's own state does.
    break;
  }
  // A resource the server has whose file key it refused lost its key in the repair: its file
  // goes up again and the resource is sent as a change with the new key.
  if (resource->localDataStatus == kStateUpdate && resource->resourceKey.empty()) return true;
  // An updated resource that still has its key gives false: its file stays as it is in the cloud.
  return resource->localDataStatus == kStateCreate;
}

}  // namespace SyncService
