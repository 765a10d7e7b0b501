// Notebooks in a pass: which copy of each pairing wins, and numbering same-named notebooks.
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"
#include "Plugins/MemoWeave/Note/Model/NoteBookObject.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"
#include "base/LogHeader.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

const char* const kClean = "0";

// Where a parent's suffix goes into a descendant's stored name: before the character ahead of
// the last place its own display name stands, or before the last character when it is absent.
std::string InsertSuffix(const std::string& name, const std::string& nameNew, const std::string& suffix) {
  // With suffix 1, name A/B and nameNew B, the B is found at 2, so the suffix goes in at 1 and
  // gives A1/B. The last occurrence counts because a parent may carry the same text: B/B becomes
  // B1/B.
  const auto found = nameNew.empty() ? name.size() : name.rfind(nameNew);
  long long point = found == std::string::npos ? static_cast<long long>(name.size()) - 1
                                               : static_cast<long long>(found) - 1;
  // A display name found at 0, or an empty name, gives -1 in the signed type; it is raised to 0, a
  // position insert accepts.
  if (point < 0) point = 0;
  std::string out = name;
  out.insert(static_cast<std::size_t>(point), suffix);
  return out;
}

}  // namespace

// The copy with the later updateTime wins, and a tie goes to the local one: 1000 on both sides
// uploads the local notebook. Winning cloud copies are written at once, while local ones are
// gathered and sent together by PacketSync after the loop. Returns false only when the sync is
// stopped.
bool NoteSyncHelperPrivate::DiffNotebooks() {
  if (notebookObjects.empty()) {
    notebooksChanged = false;
    return true;
  }
  notebooksChanged = true;
  SocketMsg msg(NoteNoteMsg::NOTE_DATA_CHANGE, cloudUpdateCount);
  std::list<std::shared_ptr<IElement>> uploads;
  for (const auto& pairing : notebookObjects) {
    if (!controlInfo->IsSync()) return false;
    if (!pairing) continue;
    const bool local = pairing->localState != NoteBookObject::kStateAbsent && pairing->localNotebook;
    // A copy counts only with both a state and an object. GetCloudExistsData marks the cloud side
    // absent when the sequence numbers match, which leaves the local copy to be uploaded.
    const bool cloud = pairing->cloudState != NoteBookObject::kStateAbsent && pairing->cloudNotebook;
    if (!local && !cloud) continue;
    if (!cloud) {
      uploads.push_back(pairing->localNotebook);
      continue;
    }
    const auto& cloudBook = pairing->cloudNotebook;
    if (local) {
      const auto& localBook = pairing->localNotebook;
      if (cloudBook->updateTime <= localBook->updateTime) {
        OLOG_INFO("updateTime cloud(%lld) < local(%lld)", static_cast<long long>(cloudBook->updateTime),
                  static_cast<long long>(localBook->updateTime));
        uploads.push_back(localBook);
        continue;
      }
      OLOG_INFO("updateTime cloud(%lld) > local(%lld)", static_cast<long long>(cloudBook->updateTime),
                static_cast<long long>(localBook->updateTime));
    }
    msg.PushElement(cloudBook);
    WriteCloudElement(cloudBook);
    // The local edit lost, so its dirty mark is removed; otherwise the row would still look like a
    // change waiting for upload.
    if (local) noteDB->UpdateElementLocalVaule(cloudBook, kDirtyColumn, kClean, false, std::string());
    OLOG_INFO("complete:%s", cloudBook->guid);
  }
  if (msg.hasElement) controlInfo->SendMsg(msg.ToString(kNoProgress), false);
  PacketSync(uploads);
  return true;
}

// Takes the first notebook left, pulls out those that share its display name and parent, and
// repeats. The first one matches itself, so each round shortens the list and the loop ends.
bool NoteSyncHelperPrivate::MergeNotebooks() {
  if (!notebooksChanged) return true;
  std::list<std::shared_ptr<Notebook2>> notebooks;
  noteDB->GetAllNormalNotebook(notebooks);
  while (!notebooks.empty()) {
    const std::string nameNew = notebooks.front()->nameNew;
    const std::string parentGuid = notebooks.front()->parentGuid;
    std::list<std::shared_ptr<Notebook2>> group;
    for (auto it = notebooks.begin(); it != notebooks.end();) {
      if ((*it)->nameNew == nameNew && (*it)->parentGuid == parentGuid) {
        group.push_back(*it);
        it = notebooks.erase(it);
      } else {
        ++it;
      }
    }
    if (group.size() >= 2 && !nameNew.empty() && nameNew != Notebook2::kUnsetText) ReSetNotebook(group);
  }
  return true;
}

// Expects a group that is not empty. The oldest member keeps the name, or the first of them on
// equal createTime: with times 300, 100 and 200 the second keeps Work and the others become Work1
// and Work2 if those names are free.
bool NoteSyncHelperPrivate::ReSetNotebook(std::list<std::shared_ptr<Notebook2>>& group) {
  SocketMsg msg(NoteNoteMsg::NOTE_DATA_CHANGE, kNoUpdateCount);
  std::list<std::shared_ptr<IElement>> uploads;
  std::shared_ptr<Notebook2> keeper = group.front();
  for (const auto& member : group) {
    OLOG_SENSITIVE("%s", member->DisPlayInfo());
    if (member->createTime < keeper->createTime) keeper = member;
  }
  for (const auto& member : group) {
    if (member->guid == keeper->guid) continue;
    std::string suffix;
    for (long long n = 1;; ++n) {
      suffix = std::to_string(n);
      if (!noteDB->ExistsNotebook(member->nameNew + suffix, member->parentGuid)) break;
    }
    // The new name is written before the next member looks for a free number, so members of one
    // group do not end up with the same name.
    RenameNotebook(member, uploads, suffix, msg);
  }
  PacketSync(uploads);
  controlInfo->SendMsg(msg.ToString(kNoProgress), false);
  return true;
}

// Descendants get the suffix only inside their stored name, and their nameNew stays as it is. The
// notebook itself gets it at the end of both. Each changed notebook goes into uploads and msg,
// which ReSetNotebook sends once the group is done.
void NoteSyncHelperPrivate::RenameNotebook(const std::shared_ptr<Notebook2>& notebook,
                                           std::list<std::shared_ptr<IElement>>& uploads, const std::string& suffix,
                                           SocketMsg& msg) {
  auto renameDescendant = [&](const std::shared_ptr<Notebook2>& book, const char* label) {
    OLOG_SENSITIVE(std::string(label) + " %s", book->DisPlayInfo());
    book->name = InsertSuffix(book->name, book->nameNew, suffix);
    OLOG_SENSITIVE(std::string(label) + " %s", book->DisPlayInfo());
    noteDB->WriteCloudElementLocally(book);
    book->localDataStatus = IElement::kStatusUpdate;
    OLOG_INFO("complete:%s", book->guid);
    uploads.push_back(book);
    msg.PushElement(book);
  };
  std::list<std::shared_ptr<Notebook2>> children;
  noteDB->GetDescendantsNotebook(notebook->guid, children);
  for (const auto& child : children) {
    renameDescendant(child, "child");
    std::list<std::shared_ptr<Notebook2>> grandchildren;
    noteDB->GetDescendantsNotebook(child->guid, grandchildren);
    for (const auto& grandchild : grandchildren) renameDescendant(grandchild, "grandson");
  }
  notebook->nameNew += suffix;
  notebook->name += suffix;
  noteDB->WriteCloudElementLocally(notebook);
  notebook->localDataStatus = IElement::kStatusUpdate;
  OLOG_INFO("complete:%s", notebook->guid);
  uploads.push_back(notebook);
  msg.PushElement(notebook);
}

}  // namespace SyncService
