// Writing the cloud copy of a note locally: tags, resources with their cloud-disk files and
// handwriting packages, then the note itself.
#include <json/json.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/ElementFactory.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/NoteObjectPrivate.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/IO/Directory.h"
#include "base/IO/PathElement.h"
#include "base/IO/XmlText.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

namespace fs = std::filesystem;
// Cloud-given names, and names from an archive's info.json, used as one path element each.
using SystemTool::IO::IsSafePathElement;
using SystemTool::IO::XmlEscaped;

// Stored in the File row when the file's details or contents could not be fetched, so the failure
// stays on record beside the resource.
constexpr std::int32_t kFileFailed = 11;
// The thumbnail and the file each get this many tries.
constexpr int kTransferAttempts = 3;
// A folder path this short or shorter counts as unset.
constexpr std::size_t kUnsetFolderPathLength = 16;
const char* const kEx1 = "ex1";
const char* const kUnzipSuffix = "_unzip";
const char* const kInfoFile = "info.json";

// The comparison is strict: 16 characters count as unset, 17 as set.
bool FolderSet(const std::string& folder) { return folder.size() > kUnsetFolderPathLength; }

// The row, then its folder path when set, which is cleared: a later write of the element keeps
// the stored path.
void WriteWithFolderPath(CloudRowSink& sink, const std::shared_ptr<IElement>& element, std::string& folderPath) {
  // The row comes first because the folder path is a column of it; for a new element there would
  // be nothing to update yet.
  sink.WriteElement(element);
  if (FolderSet(folderPath)) {
    sink.SetFolderPath(element->type, element->guid, folderPath);
    folderPath.clear();
  }
}

// True when folder lies strictly below base (both read lexically, made absolute).
bool StrictlyInside(const std::string& folder, const std::string& base) {
  // Whole path elements are compared, not text. With base "/r/res/", the folder "/r/res/g1/k1" is
  // inside, while "/r/res2/g1" is not, and "/r/res/../x" becomes "/r/x" and fails as well.
  std::error_code ec;
  const fs::path f = fs::absolute(fs::path(folder), ec).lexically_normal();
  if (ec) return false;
  const fs::path b = fs::absolute(fs::path(base), ec).lexically_normal();
  if (ec) return false;
  auto fi = f.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi) {
    if (bi->empty()) continue;  // the trailing separator of the base
    if (fi == f.end() || *fi != *bi) return false;
    ++fi;
  }
  // All elements of the base matched; at least one more real element must follow, so the base
  // itself, with or without a trailing slash, gives false.
  for (; fi != f.end(); ++fi)
    if (!fi->empty()) return true;
  return false;
}

void DeleteOldFolder(const std::string& folder, const std::string& resourceFolder) {
  // The path comes from a stored row, and what it names is deleted, so a path that leads elsewhere
  // is logged and left alone.
  if (!StrictlyInside(folder, resourceFolder)) {
    OLOG_ERROR("old folder outside the resource folder left:%s", folder);
    return;
  }
  SystemTool::IO::Directory::Delete(Tool::GetRealPath(folder), true);
}

// The folders a save into base/guid/key would make: those of them not there yet, deepest first.
std::vector<std::string> FoldersToMake(const std::string& base, const std::string& guid, const std::string& key) {
  std::vector<std::string> missing;
  std::error_code ec;
  // The key folder is listed before the guid folder that holds it, since the parent can only
  // become empty once the child is gone. The guid is appended directly, so base must end with a
  // slash.
  for (const std::string& folder : {base + guid + "/" + key, base + guid})
    if (!fs::exists(fs::u8path(folder), ec)) missing.push_back(folder);
  return missing;
}

// After a failed save: removes the folders it made that are still empty.
void RemoveMadeFolders(const std::vector<std::string>& made) {
  for (const std::string& folder : made) {
    std::error_code ec;
    const fs::path path = fs::u8path(folder);
    // A folder that holds anything is kept. The error code overloads turn a file system failure
    // into a skipped folder instead of an exception.
    if (fs::is_directory(path, ec) && fs::is_empty(path, ec)) fs::remove(path, ec);
  }
}

std::unique_ptr<CloudDiskClientModule> MakeClient(bool registerStop) {
  auto client = std::make_unique<CloudDiskClientModule>(NoteControlInfo::GetInstance()->GetAccountHelper());
  client->Init(registerStop);
  return client;
}

}  // namespace

bool NoteObject::CloudtoLocal() {
  priv->owner = this;
  // The private part serves as the sink here, so rows go straight to the tables and the notices
  // wait for PopMsg.
  priv->noteRowWritten = WriteCloudNote(*this, *priv);
  return true;
}

bool NoteObject::NoteRowWritten() const { return priv->noteRowWritten; }

bool NoteObject::WriteResource(std::shared_ptr<Resource> resource) {
  priv->owner = this;
  // A client already made for this pairing is used again, including one that is tied to the stop
  // event.
  if (!cloudDiskClient) cloudDiskClient = MakeClient(false);
  return priv->WriteResource(resource);
}

std::string NoteObject::FormatNotehdwcontent(std::string& folder, std::shared_ptr<Note> note) {
  if (!note) return std::string();
  std::string text;
  Tool::ReadText(Tool::GetRealPath(folder) + kInfoFile, text);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // Empty text does not parse, so it also ends here with empty markup.
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
    OLOG_ERROR("error:%s value:%s", errors, text);
    return std::string();
  }
  const Json::Value* orientation = root.isObject() ? root.find("orientation", "orientation" + 11) : nullptr;
  // The orientation is required: without a whole number there is not even a title. A root that is
  // no JSON object ends here too.
  if (!orientation || !orientation->isInt()) {
    OLOG_ERROR("Nonexistent orientation");
    return std::string();
  }
  // The guid and title are escaped because they go into an attribute and into element text, where
  // a quote or angle bracket would break the markup.
  std::string markup = SFormat("<tnote-title guid=\"{0}\" tnotetype=\"100\" orientation=\"{1}\" >{2}</tnote-title>",
                               XmlEscaped(note->guid), orientation->asInt(), XmlEscaped(note->title));
  const Json::Value* pages = root.find("pages", "pages" + 5);
  // Without a page list the title alone is returned, so the result is not empty.
  if (!pages || !pages->isArray()) {
    OLOG_ERROR("Nonexistent pages");
    return markup;
  }
  for (const Json::Value& page : *pages) {
    // A page name that is no text names no picture.
    const std::string name = page.isString() ? page.asString() : std::string();
    // The name becomes part of a picture path below. A refused page is left out and the remaining
    // pages still follow.
    if (!IsSafePathElement(name)) {
      OLOG_ERROR("refused handwriting page name:%s", name);
      continue;
    }
    // The folder must end with a slash: "/r/g1/k1_unzip/" and page "p1" give
    // "/r/g1/k1_unzip/thumbnails/p1.webp".
    markup += SFormat("<tnote-hdw name=\"{0}\" src=\"{1}\"></tnote-hdw>", XmlEscaped(name),
                      XmlEscaped(SFormat("{0}thumbnails/{1}.webp", folder, name)));
  }
  return markup;
}

bool CloudRowSink::ReadFile(const std::string& fileID, std::shared_ptr<File>& file) {
  // Without a file table the answer is simply not found, and file is left untouched.
  return fileDB && fileDB->GetFileByFileGUID(fileID, file);
}

bool WriteCloudNote(NoteObject& pairing, CloudRowSink& sink) {
  // One resource that is not a table is enough to need a cloud-disk client; a note with tables
  // alone gets by without one.
  for (const auto& resource : pairing.cloudResources) {
    if (resource && resource->mime != kTableMime) {
      pairing.hasFileResources = true;
      break;
    }
  }
  // Registered with the stop event: switching sync off aborts the transfer.
  if (pairing.hasFileResources && !pairing.cloudDiskClient) pairing.cloudDiskClient = MakeClient(true);
  for (const auto& tag : pairing.cloudTags) {
    if (!tag) continue;
    sink.WriteElement(tag);
    sink.Notice(NoteElementType::Tag, tag->guid, tag->deleted);
  }
  // Resources go before the note because a handwriting package among them fills in the cloud
  // note's hdwContent, which is written further down.
  for (const auto& resource : pairing.cloudResources) {
    if (!resource) continue;
    // The result is not used: a failed file does not hold back the notice or the note, and shows
    // in the status of its File row.
    if (sink.Notes()) WriteCloudResource(&pairing, resource, sink);
    sink.Notice(NoteElementType::Resource, resource->guid, resource->deleted);
  }
  // The cast gives null for a missing note and for one of a class not derived from Note3. By then
  // the tags and resources have been written, and no notice is made for the note.
  auto note = std::dynamic_pointer_cast<Note3>(pairing.cloudNote);
  if (!note) {
    OLOG_ERROR("no cloud note to write:%s", pairing.guid);
    return false;
  }
  const bool written = sink.WriteElement(note);
  if (note->ex1 == NoteControlInfo::SyncFailure)
    sink.Run(note->GetSetSQL(kEx1, NoteControlInfo::SyncFailure, true, std::string()));
  // The markup is written after the note's row, so there is a row to update. Clearing the flag
  // keeps the next note written through the same sink from being taken for a handwriting note.
  if (sink.hdwContentPending) {
    if (NoteDBModule* notes = sink.Notes()) sink.Run(notes->NoteSethdwContent(note->guid, note->hdwContent));
    sink.hdwContentPending = false;
  }
  sink.Notice(NoteElementType::Note, note->guid, note->deleted);
  // This tells of the row write alone; the statements after it do not change the result.
  return written;
}

bool NoteObjectPrivate::WriteResource(std::shared_ptr<Resource> resource) {
  if (!resource || !noteDB) return false;
  return WriteCloudResource(owner, resource, *this);
}

bool NoteObjectPrivate::ReadStored(const std::string& guid, std::shared_ptr<Resource>& stored) {
  // noteDB must be set here: WriteResource and WriteCloudNote both check for the note tables
  // before they start on a resource.
  return noteDB->GetResourceByResourceGUID(guid, stored);
}

bool NoteObjectPrivate::WriteElement(const std::shared_ptr<IElement>& element) {
  // File rows live in a table of their own. The static cast trusts the type field, so an element
  // marked File must really be a File.
  if (element->type == NoteElementType::File) {
    if (!fileDB) {
      OLOG_ERROR("no file table for %s", element->guid);
      return false;
    }
    return fileDB->WriteCloudElementLocally(std::static_pointer_cast<File>(element));
  }
  return noteDB && noteDB->WriteCloudElementLocally(element);
}

void NoteObjectPrivate::Run(std::string sql) {
  if (noteDB) noteDB->Update(sql);
}

void NoteObjectPrivate::SetFolderPath(NoteElementType table, const std::string& guid, const std::string& folderPath) {
  // Any type other than File is handled as a resource row.
  if (table == NoteElementType::File) {
    if (fileDB) fileDB->SetFolderPath(guid, folderPath);
  } else if (noteDB) {
    noteDB->ResourceSetFolderPath(guid, folderPath);
  }
}

void NoteObjectPrivate::Notice(NoteElementType type, const std::string& guid, std::int32_t status) {
  notices.emplace_back(type, guid, status);
  OLOG_INFO("complete:%s", guid);
}

bool WriteCloudResource(NoteObject* owner, const std::shared_ptr<Resource>& resource, CloudRowSink& sink) {
  // A table has no file of its own, and a resource deleted for good needs none, so the row is the
  // whole job.
  if (resource->mime == kTableMime || resource->deleted == IElement::kDeletedGone) return sink.WriteElement(resource);
  // The guid, key and name become folder and file names, so they are checked before a path is
  // built from them. A refused record keeps its row but gets no file, and the result is false.
  if (!IsSafePathElement(resource->guid) || !IsSafePathElement(resource->resourceKey) ||
      !IsSafePathElement(resource->name)) {
    OLOG_ERROR("refused resource file name, row only. guid:%s key:%s name:%s", resource->guid, resource->resourceKey,
               resource->name);
    sink.WriteElement(resource);
    return false;
  }
  NoteControlInfo* control = NoteControlInfo::GetInstance();
  const std::string folder = control->GetResourceAssets();
  std::shared_ptr<File> file = ElementFactory::MakeNoteFile(NoteControlInfo::FileVersion);
  std::shared_ptr<Resource> stored = NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion);
  const bool known = sink.ReadStored(resource->guid, stored);
  const bool handwriting = resource->mime == kHandwritingMime;
  // With folder "/r/", guid "g1" and key "k1" this is "/r/g1/k1_unzip/", next to the folder
  // "/r/g1/k1" that holds the download.
  const std::string unzipFolder = SFormat("{0}{1}/{2}{3}/", folder, resource->guid, resource->resourceKey, kUnzipSuffix);
  auto cloudNote = std::dynamic_pointer_cast<Note3>(owner ? owner->cloudNote : nullptr);

  // An unchanged key means the file is the one already stored, so the row is refreshed without a
  // transfer.
  if (known && stored->resourceKey == resource->resourceKey) {
    OLOG_INFO("just refreshing resource(%s) info.", resource->guid);
    // The row keeps the file it has.
    if (resource->fileID.empty()) resource->fileID = stored->fileID;
    sink.WriteElement(resource);
    // The package was unpacked when this key was first fetched, so the markup is rebuilt from that
    // folder without unzipping again. WriteCloudNote stores it once the note's row is written.
    if (handwriting && cloudNote && cloudNote->type == kHandwritingNote) {
      std::string unzip = unzipFolder;
      cloudNote->hdwContent = NoteObject::FormatNotehdwcontent(unzip, cloudNote);
      sink.hdwContentPending = true;
    }
    return true;
  }
  // A resource with a new key keeps its File row and guid, and the row is brought up to date.
  // Without a stored file a new File is set up in the other branch.
  if (known && !stored->fileID.empty() && sink.ReadFile(stored->fileID, file)) {
    file->UpdateData(resource, folder);
    resource->fileID = file->guid;
  } else {
    // This is the guid folder without the key, which is stored as the resource's ex1 after its row
    // is written.
    resource->ex1 = folder + resource->guid;
    file->Init(resource, folder);
    resource->fileID = file->guid;
  }

  // Leaving here writes no row, so the old key stays stored and the same record will again be seen
  // as changed.
  if (!control->IsSync()) return false;
  // This must be worked out before any transfer. Afterwards the new folders would exist and be
  // taken for older ones, and a failed download would leave them behind.
  const std::vector<std::string> made = FoldersToMake(folder, resource->guid, resource->resourceKey);
  CloudDiskClientModule* client = owner ? owner->cloudDiskClient.get() : nullptr;
  if (!client || !client->GetFileInfo(file)) {
    OLOG_WARN("Get fileinfo fail,metaID:%s", file->metaId);
    // Both rows are still written, so the resource keeps its link to a File row that tells of the
    // failure.
    file->status = kFileFailed;
    WriteWithFolderPath(sink, resource, resource->ex1);
    WriteWithFolderPath(sink, file, file->folderPath);
    return false;
  }
  if (file->metaType == kMetaTypeImage || file->metaType == kMetaVideo) {
    file->ResetThumbWidthHeight();
    // A thumbnail that cannot be fetched is no reason to stop; the download is tried regardless.
    // The sync switch is read before each try, so turning it off ends the loop early.
    for (int attempt = 0; attempt < kTransferAttempts && control->IsSync(); ++attempt) {
      std::int32_t error = 0;
      if (client->GetThumb(file, error)) break;
    }
  }
  bool downloaded = false;
  for (int attempt = 0; attempt < kTransferAttempts && control->IsSync(); ++attempt) {
    std::int32_t error = 0;
    if (client->Download(file, error)) {
      downloaded = true;
      break;
    }
  }
  // This also covers sync being switched off before a try succeeded, which is recorded as a
  // failure in the same way.
  if (!downloaded) {
    OLOG_WARN("download file fail,metaID:%s", file->metaId);
    // Folders that were there before this call are not in the list, so the files of an earlier key
    // stay.
    RemoveMadeFolders(made);
    file->status = kFileFailed;
    WriteWithFolderPath(sink, file, file->folderPath);
    WriteWithFolderPath(sink, resource, resource->ex1);
    return false;
  }
  file->status = kFileDownloaded;
  if (handwriting) {
    if (cloudNote) {
      Tool::Unzip(file->path, unzipFolder);
      // The parser takes its folder by non-const reference, so it gets a copy. It reads info.json
      // from the unpacked package, which is why the unzip comes first.
      std::string unzip = unzipFolder;
      cloudNote->hdwContent = NoteObject::FormatNotehdwcontent(unzip, cloudNote);
      sink.hdwContentPending = true;
    } else {
      OLOG_ERROR("hdw did not find note");
    }
  }
  // The old folder goes only after the new file has arrived, so a failed download costs nothing.
  // An old path "/r/g1/k0" of a handwriting package also takes "/r/g1/k0_unzip" with it.
  if (FolderSet(file->folderPath)) {
    DeleteOldFolder(file->folderPath, folder);
    if (handwriting) DeleteOldFolder(file->folderPath + kUnzipSuffix, folder);
  }
  // The new path is set after the deletion, which would otherwise hit the folder just filled. It
  // has no trailing slash, so that the unzip suffix can be appended to it when this key is
  // replaced.
  file->folderPath = SFormat("{0}{1}/{2}", folder, resource->guid, resource->resourceKey);
  WriteWithFolderPath(sink, file, file->folderPath);
  WriteWithFolderPath(sink, resource, resource->ex1);
  return true;
}

}  // namespace SyncService
