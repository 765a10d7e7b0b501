// The built-in default note: its picture paths, taking it over for the account, withdrawing it.
#include <json/json.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "Plugins/MemoWeave/Note/NoteAccountHelper.h"
#include "Plugins/MemoWeave/Note/NoteAccountHelperPrivate.h"
#include "base/IO/Directory.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/SqlText.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

// The update statements in ModifyDefaultNote spell this guid out again; both must change together.
const char* const kDefaultNoteGuid = "defaultnote";
const char* const kDefaultResourceFolder = "defaultResource";

// The shipped copy of a stored path: the file name from its last "/" on, in the shipped folder.
// A path without "/" names no file there and is kept.
std::string ShippedPath(const std::string& path) {
  // The slash stays with the file name and serves as the separator: "a/b/pic.png" becomes the
  // program directory, "defaultResource" and "/pic.png". Nothing is put between the directory and
  // the folder name, so the directory must bring its own separator.
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return SystemTool::IO::Directory::GetExcutableDirectory() + kDefaultResourceFolder + path.substr(slash);
}

// Adds the update count to the caller's object before writing it out, so exdata is changed on
// return. controlInfo is used unchecked and must not be null.
void SendDataChange(NoteControlInfo* controlInfo, Json::Value& exdata) {
  exdata[kLastUpdateCount] = 0;
  SocketMsg msg;
  const std::vector<std::string> noRecords;
  msg.Init(NoteNoteMsg::NOTE_DATA_CHANGE, SystemTool::IO::WriteJson(exdata), noRecords, SocketMsg::kBlank, SocketMsg::kResCodeOk);
  controlInfo->SendMsg(msg.GetString(), false);
}

}  // namespace

// Points the records of default files back to the shipped copies when the picture or its thumbnail
// is gone from disk.
void NoteAccountHelper::FixDefaultFileEncoding() {
  OLMAR_GUARD_VOID([&] {
    std::list<std::shared_ptr<File>> files;
    if (!d->fileDB->GetFileDefaultResource(files)) {
      OLOG_WARN("query fails");
      return;
    }
    for (const auto& file : files) {
      // The existence test needs the resolved path, while the reset further down works from the
      // stored one.
      const std::string path = Tool::GetRealPath(file->path);
      const std::string thumbPath = Tool::GetRealPath(file->thumbPath);
      if (SystemTool::IO::Directory::IsExisted(path) && SystemTool::IO::Directory::IsExisted(thumbPath)) continue;
      OLOG_WARN("file(/thumb) does not exist: %s", path);
      // Both paths are reset even if only one file is missing, so picture and thumbnail come from
      // the same folder.
      d->noteDB->FileResetPath(file->guid, ShippedPath(file->path), ShippedPath(file->thumbPath));
    }
  });
}

// Gives the default note a guid of the account's own by appending the open id, for example
// "defaultnote" and "42" to "defaultnote42", and marks the note, its resources and its tags dirty.
void NoteAccountHelperPrivate::ModifyDefaultNote() {
  const std::string openId = accountHelper ? accountHelper->GetOpenID() : std::string();
  const std::string newGuid = kDefaultNoteGuid + openId;
  // The literal brings its own quotes; the statements below add none around it.
  const std::string literal = SystemTool::SqlText::Literal(newGuid);
  // Resources and tags refer to the note by its guid, so all three tables change in one
  // transaction. Once the rows carry the account's guid, the conditions no longer match them, and
  // a later forced sync leaves them as they are.
  std::vector<std::string> sqls = {
      "update Note set guid = " + literal + ", updateSequenceNum = -1, dirty = 1 where guid = 'defaultnote';",
      "update Resource set noteGuid = " + literal + ", dirty = 1 where noteGuid = 'defaultnote';",
      "update Tag set noteGuid = " + literal + ", dirty = 1 where noteGuid = 'defaultnote';"};
  if (!noteDB->Transaction(sqls)) OLOG_ERROR("fail");
  OLOG_INFO("Notify the UI to Modify default notes");

  Json::Value exdata(Json::objectValue);
  // A changed guid is told to the UI as two notes: the old one gone, the new one live.
  SocketMsg::PushElementUI(exdata, NoteElementType::Note, IElement::kDeletedGone, kDefaultNoteGuid);
  SocketMsg::PushElementUI(exdata, NoteElementType::Note, IElement::kDeletedLive, newGuid);
  std::list<std::shared_ptr<Resource>> resources;
  // Looked up by the new guid, which the rows carry only after the transaction above.
  noteDB->GetResourceByNoteGUID(newGuid, resources);
  for (const auto& resource : resources) {
    SocketMsg::PushElementUI(exdata, NoteElementType::Resource, IElement::kDeletedLive, resource->guid);
    SocketMsg::PushElementUI(exdata, NoteElementType::Resource, IElement::kDeletedGone, resource->guid);
  }
  std::list<std::shared_ptr<Tag>> tags;
  noteDB->GetTagByNoteGUID(newGuid, tags);
  for (const auto& tag : tags) {
    SocketMsg::PushElementUI(exdata, NoteElementType::Tag, IElement::kDeletedLive, tag->guid);
    SocketMsg::PushElementUI(exdata, NoteElementType::Tag, IElement::kDeletedGone, tag->guid);
  }
  SendDataChange(controlInfo, exdata);
}

void NoteAccountHelperPrivate::DeleteDefaultNote() {
  auto note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
  // The lookup serves only as an existence test; the note it fills is not used. With no default
  // note stored, nothing is deleted and the UI gets no message, so repeated forced syncs stay
  // quiet.
  if (!note || !noteDB->GetDefaultNote(note)) return;
  noteDB->DeleteDefaultNote();
  OLOG_INFO("Notify the UI to delete default notes");
  Json::Value exdata(Json::objectValue);
  SocketMsg::PushElementUI(exdata, NoteElementType::Note, IElement::kDeletedGone, kDefaultNoteGuid);
  SendDataChange(controlInfo, exdata);
}

}  // namespace SyncService
