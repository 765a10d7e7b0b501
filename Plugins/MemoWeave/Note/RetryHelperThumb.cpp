// Video thumbnails fetched again for every live video resource.
#include <json/json.h>

#include <list>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/ElementFactory.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/RetryHelper.h"
#include "Plugins/MemoWeave/Note/RetryHelperPrivate.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

const char* const kLastUpdateCountKey = "lastUpdateCount";

}  // namespace

// Works on the caller's thread and returns when every resource has been gone through. It sends a
// single notice at the end: with ten resources, four of them live videos and three thumbnails
// fetched, the notice lists those three.
void RetryHelper::UpdateVideoThumb() {
  OLMAR_GUARD_VOID([&] {
    if (!d->noteDB || !d->fileDB) {
      OLOG_ERROR("video thumbnails before Init");
      return;
    }
    std::list<std::shared_ptr<Resource>> resources;
    // Leaving here, on a failed read or an empty table, sends no notice and leaves the stored
    // client version as it was.
    if (!d->noteDB->GetAllResource(resources) || resources.empty()) return;
    // A client of this run, stopped with sync like the pass's transfers.
    CloudDiskClientModule client(d->accountHelper);
    if (!client.Init(true)) OLOG_ERROR("cloud disk client not ready");
    Json::Value exdata(Json::objectValue);
    exdata[kLastUpdateCountKey] = 0;
    for (const std::shared_ptr<Resource>& resource : resources) {
      // Deleted resources are passed over before their file row is looked up.
      if (!resource || resource->deleted != IElement::kDeletedLive) continue;
      std::shared_ptr<File> file = ElementFactory::MakeNoteFile(NoteControlInfo::FileVersion);
      if (!d->fileDB->GetFileByFileGUID(resource->fileID, file) || file->metaType != kMetaVideo) continue;
      // A blank thumbnail path would put the picture in the working folder.
      if (!RetryHelperPrivate::HasThumbPath(file->thumbPath)) continue;
      file->ResetThumbWidthHeight();
      // Up to three tries follow each other without a pause. If the first two fail and the third
      // succeeds, the resource is listed once; the break keeps a success from being fetched and
      // listed again. After three failures the resource is left out and the loop moves on to the
      // next.
      for (int attempt = 0; attempt < RetryHelperPrivate::kThumbAttempts; ++attempt) {
        std::int32_t code = 0;
        if (!client.GetThumb(file, code)) continue;
        SocketMsg::PushElementUI(exdata, NoteElementType::Resource, resource->deleted, resource->guid);
        OLOG_INFO("resource:%s thumbnail download successful", resource->guid);
        break;
      }
    }
    const std::string notice = SocketMsg::Formatting(NoteNoteMsg::NOTE_DATA_CHANGE, SystemTool::IO::WriteJson(exdata),
                                                     std::vector<std::string>(), SocketMsg::kBlank, SocketMsg::kResCodeOk);
    // Sent even if no thumbnail was fetched; the notice then carries just the zero count set
    // above.
    if (d->controlInfo) d->controlInfo->SendMsg(notice, false);
    if (d->accountHelper && !d->accountHelper->WriteClientVersion(NoteControlInfo::currentVersion))
      OLOG_ERROR("client version not stored");
  });
}

}  // namespace SyncService
