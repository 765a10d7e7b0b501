// The upload half of a pass: a local winner's files go to the cloud disk, then its note, tags and
// resources go to the business server in packets, and the USNs the server returns are written back.
#include <json/json.h>

#include <string>
#include <utility>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/IUsageReport.h"
#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Model/ElementFactory.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClient.h"
#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperRepair.h"
#include "base/LogHeader.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

constexpr std::int32_t kCreatedLocally = 1;
// The usage event's kind of operation: a note made locally, or a change.
constexpr std::int32_t kReportCreated = 1;
constexpr std::int32_t kReportChanged = 2;
constexpr std::int32_t kFileUploadFailed = 2;
constexpr std::int32_t kResourceCloudFull = 13;
constexpr std::int32_t kResourceUploadFailed = 14;
constexpr std::int32_t kCodeCloudFull = 23000;
// Business codes start here; below are transport, HTTP and the client's own codes.
constexpr std::int32_t kFirstBusinessCode = 10000;
constexpr std::int32_t kCodeRefused = 10002;
constexpr std::int32_t kCodeUnknownResourceKey = 10004;
constexpr std::int32_t kCodeDuplicateGuid = 50300;

}  // namespace

// A resource the server has, whose file went up again: its row keeps the new key at once, so a
// refused packet does not take the file up once more; the write-back stores it again.
void NoteSyncHelperPrivate::KeepNewFileKey(const std::shared_ptr<Resource>& resource) {
  std::vector<std::string> sqls = {resource->GetSetSQL("resourceKey", resource->resourceKey, true, std::string()),
                                   resource->GetSetSQL("domainAddr", resource->domainAddr, true, std::string())};
  StepWrite(std::move(sqls), "new file key not kept,guid:" + resource->guid);
}

bool NoteSyncHelperPrivate::LocaltoCloud(const std::shared_ptr<NoteObject>& pairing) {
  if (!pairing || !pairing->localNote) return true;
  std::list<std::shared_ptr<IElement>> elements;
  for (const auto& tag : pairing->localTags) elements.push_back(tag);
  bool uploadFailed = false;
  for (const auto& resource : pairing->localResources) {
    if (!resource) continue;
    if (!pairing->CheckLocalResourceUpload(resource)) {
      elements.push_back(resource);
      continue;
    }
    std::shared_ptr<File> file = ElementFactory::MakeNoteFile(NoteControlInfo::FileVersion);
    if (!fileDB || !fileDB->GetFileByFileGUID(resource->fileID, file)) {
      OLOG_ERROR("No file record found in the database,guid:%s", resource->guid);
      continue;
    }
    file->name = resource->name;
    std::int32_t code = 0;
    if (UploadFile(file, resource, code)) {
      if (!fileDB->RefreshStatusandCloudDiskInformation(file)) OLOG_ERROR("update file fail,guid:%s", file->guid);
      if (resource->localDataStatus == IElement::kStatusUpdate) KeepNewFileKey(resource);
      elements.push_back(resource);
      continue;
    }
    OLOG_ERROR("UploadFile fail,guid:%s", file->guid);
    fileDB->FileSetStatus(file->guid, kFileUploadFailed);
    resource->localDataStatus = code == kCodeCloudFull ? kResourceCloudFull : kResourceUploadFailed;
    StepWrite({NoteDBModule::ResourceSetLocalDataStatusSql(resource->guid, resource->localDataStatus)});
    uploadFailed = true;
  }
  elements.push_back(pairing->localNote);

  SocketMsg msg(NoteNoteMsg::NOTE_STATUS_CHANGE, kNoUpdateCount);
  PacketSync(elements);
  if (uploadFailed) {
    AddtoBlacklist(pairing);
  } else {
    msg.PushElement(NoteElementType::Note, pairing->guid, kNoticeChanged);
    ClearUploadFailures(pairing->guid);
    if (reportWorker) {
      reportWorker->PushW688_11_12_12(pairing->localNote,
                                      pairing->localState == kCreatedLocally ? kReportCreated : kReportChanged);
    }
  }
  if (msg.hasElement) StepSend(msg.ToString(kNoProgress));
  return true;
}

void NoteSyncHelperPrivate::PacketSync(std::list<std::shared_ptr<IElement>>& elements) {
  std::int64_t running = cloudUpdateCount;
  const std::size_t limit =
      NoteControlInfo::noteElementNumber > 0 ? static_cast<std::size_t>(NoteControlInfo::noteElementNumber) : 1;
  while (!elements.empty()) {
    std::list<std::shared_ptr<IElement>> packet;
    for (std::size_t i = 0; i < limit && !elements.empty(); ++i) {
      packet.push_back(elements.front());
      elements.pop_front();
    }
    SyncWork(packet, running);
  }
  if (running > cloudUpdateCount) cloudUpdateCount = running;
}

void NoteSyncHelperPrivate::SyncWork(std::list<std::shared_ptr<IElement>>& packet, std::int64_t& updateCount) {
  if (!PushtoBusinessServer(&packet, updateCount)) return;
  // Each status on its own and before the write-back, so it holds even when the write-back fails.
  std::vector<std::string> sqls;
  for (const auto& element : packet) {
    if (!element || element->localDataStatus != IElement::kStatusClean) continue;
    OLOG_INFO("complete:%s", element->guid);
    sqls.push_back(element->GetReplaceSQL(SQLOperatorType::UploadWriteBack));
    sqls.push_back(element->GetReplaceSQL(SQLOperatorType::MarkDirtyIfNewer));
    if (element->type == NoteElementType::Note) {
      if (auto note = std::dynamic_pointer_cast<Note2>(element)) sqls.push_back(note->GetUpdateLastContentUpdateTime());
      StepWrite({NoteDBModule::NoteSetLocalDataStatusSql(element->guid, IElement::kStatusClean)});
    } else if (element->type == NoteElementType::Resource) {
      StepWrite({NoteDBModule::ResourceSetLocalDataStatusSql(element->guid, IElement::kStatusClean)});
    }
  }
  StepWrite(std::move(sqls), "Update local fail.");
}

bool NoteSyncHelperPrivate::PushtoBusinessServer(std::list<std::shared_ptr<IElement>>* packet,
                                                 std::int64_t& updateCount) {
  if (!businessClient || !packet) return false;
  // Elements the server may acknowledge: only those already acknowledged are not.
  std::vector<bool> waiting;
  for (const auto& element : *packet) waiting.push_back(element && element->localDataStatus != IElement::kStatusClean);
  std::int64_t count = updateCount;
  std::int32_t code = 0;
  std::string response;
  if (businessClient->SyncCombineSync(count, packet, code, response)) {
    std::int64_t confirmed = 0;
    std::size_t i = 0;
    for (const auto& element : *packet) {
      if (waiting[i++] && element && element->localDataStatus == IElement::kStatusClean) ++confirmed;
    }
    // A count that does not add up means another client committed in between: the pass keeps
    // its count so that the next pass pulls those changes.
    if (!uploadCountKept && count == updateCount + confirmed) {
      updateCount = count;
    } else if (!uploadCountKept) {
      OLOG_WARN("updateCount:%lld sent:%lld confirmed:%lld, count kept", static_cast<long long>(count),
                static_cast<long long>(updateCount), static_cast<long long>(confirmed));
      uploadCountKept = true;
    }
    return true;
  }
  if (code < kFirstBusinessCode) return false;
  RefusedReply reply;
  if (!reply.Parse(response)) return false;
  switch (code) {
    case kCodeDuplicateGuid: return Fix50300(packet, &reply);
    case kCodeUnknownResourceKey: return Fix10004(packet, &reply);
    case kCodeRefused: return false;
    default: return true;
  }
}

}  // namespace SyncService
